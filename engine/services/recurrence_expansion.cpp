// Expansion of a recurring calendar entry into single instances.
#include "engine/services/recurrence_expansion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/filetime.h"

namespace qp::engine {
namespace {

using Ticks = std::int64_t;

constexpr Ticks kMinute = static_cast<Ticks>(platform::kTicksPerMinute);
constexpr Ticks kDay = static_cast<Ticks>(platform::kTicksPerDay);
// Days from 1601-01-01 (FILETIME zero) to 1970-01-01 (the civil helpers' zero).
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
// The last year a FILETIME can be broken down in; instances stop before it.
constexpr std::int64_t kLastYear = 30000;
// Bounds of /D41, so that the horizon stays far inside the FILETIME range;
// no series looks further than twice this from its start (past any horizon).
constexpr long long kMaxHorizonDays = 3'000'000;

constexpr int kMondayToFriday = 2 | 4 | 8 | 16 | 32;
constexpr int kLastOccurrence = 5;

struct CivilDate {
    std::int64_t year = 1601;
    unsigned month = 1;
    unsigned day = 1;
    Ticks timeOfDay = 0;
    unsigned weekday = 1;
};

CivilDate civilOf(Ticks ticks) {
    Ticks days = ticks / kDay;
    Ticks rest = ticks % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    CivilDate date;
    platform::civilFromDays(days - kDaysFrom1601To1970, date.year, date.month, date.day);
    date.timeOfDay = rest;
    date.weekday = platform::weekdayFromDays(days - kDaysFrom1601To1970);
    return date;
}

std::optional<Ticks> ticksOf(std::int64_t year, unsigned month, unsigned day, Ticks timeOfDay) {
    if (year < 1601 || year > kLastYear)
        return std::nullopt;
    return (platform::daysFromCivil(year, month, day) + kDaysFrom1601To1970) * kDay + timeOfDay;
}

FILETIME fileTimeOf(Ticks ticks) { return platform::fromTicks(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks)); }
Ticks ticksOf(FILETIME time) { return static_cast<Ticks>(platform::toTicks(time) & 0x7fffffffffffffffULL); }

class Expansion {
public:
    Expansion(MessageRecord &record, WriteMsgProc writeMsg, bool futureOnly, int &count, const std::string &tempDir,
              const ExpansionEnvironment &environment)
        : record_(record), writeMsg_(writeMsg), futureOnly_(futureOnly), count_(count), tempDir_(tempDir),
          environment_(environment) {
        long long days = std::clamp(environment.horizonDays, -kMaxHorizonDays, kMaxHorizonDays);
        horizon_ = static_cast<Ticks>(environment.nowTicks) + days * kDay;
        workDir_.assign(tempDir.begin(), tempDir.end());
        workDir_.push_back('\0');
    }

    // Instead of handing instances on: collects the start (UTC) of every
    // instance from `from` to `through`, whatever the horizon, the date
    // range and the deleted breakouts. The steps before `from` are skipped
    // (counted where the series ends after a number of instances), so a
    // date far from the start costs no more than one near it.
    void collectInto(std::vector<std::uint64_t> &starts, Ticks from, Ticks through) {
        collected_ = &starts;
        from_ = from;
        horizon_ = through;
    }

    void run(int startWeekday) {
        ItemFields &fields = record_.Fields;
        const int recurType = fields.RecurType;
        fields.RecurType = 0;
        if (recurType < RecurYearlyOnDate || recurType > RecurEveryWeekday || fields.StartDate.dwHighDateTime == 0)
            return;

        interval_ = std::max(record::get(fields.Interval), 1);
        endType_ = fields.EndType;
        occurrences_ = fields.Occurrences;
        until_ = ticksOf(fields.UntilDate);
        allDay_ = record::get(fields.AllDay) != 0;
        start_ = toLocal(ticksOf(fields.StartDate));
        const FILETIME end = fields.EndDate;
        duration_ = end.dwHighDateTime != 0 ? toLocal(ticksOf(end)) - start_ : 0;
        first_ = civilOf(start_);

        snapshot_ = std::make_unique<MessageRecord>();
        std::memcpy(snapshot_.get(), &record_, sizeof(MessageRecord));
        saveTextBody();

        if (recurType == RecurWeekly || recurType == RecurEveryWeekday) {
            int weekday = startWeekday >= 0 && startWeekday <= 6 && !environment_.hasSeriesZone
                              ? startWeekday
                              : static_cast<int>(first_.weekday);
            int mask = recurType == RecurEveryWeekday ? kMondayToFriday : (fields.DaysOfWeek & 0x7f);
            if (mask == 0)
                mask = 1 << weekday;
            expandWeekly(recurType == RecurEveryWeekday ? 1 : interval_, mask, weekday);
        } else {
            expandByStep(recurType);
        }

        restoreRecord();
        record_.Fields.StartDate = fileTimeOf(nextStart_);
        record_.Fields.EndDate = fileTimeOf(nextEnd_);
    }

private:
    // UTC to the series' clock (its own zone's, else the machine's): the
    // bias, and the daylight bias when the time lies in daylight time.
    Ticks toLocal(Ticks utc) const {
        int minutes = bias();
        if (isDaylight(utc))
            minutes += daylightBias();
        return utc - minutes * kMinute;
    }
    // The series' clock to UTC: first read as daylight time; when that
    // instant is not in daylight time, the daylight bias is taken back off.
    // So a time in the hour skipped in spring is read as standard time, and
    // one in the hour repeated in autumn as daylight time (its first pass).
    Ticks toUtc(Ticks local) const {
        Ticks asDaylight = local + (bias() + daylightBias()) * kMinute;
        if (isDaylight(asDaylight))
            return asDaylight;
        return asDaylight - daylightBias() * kMinute;
    }
    int bias() const { return environment_.hasSeriesZone ? environment_.seriesBias : environment_.jobBias; }
    int daylightBias() const {
        return environment_.hasSeriesZone ? environment_.seriesDaylightBias : environment_.jobDaylightBias;
    }
    bool isDaylight(Ticks utc) const {
        const auto &test = environment_.hasSeriesZone ? environment_.seriesIsDaylight : environment_.isDaylight;
        return test && test(fileTimeOf(utc));
    }

    // The day of the index-th date in the month whose weekday is in the
    // mask (the last one for kLastOccurrence). A mask without days stands
    // for the series start's weekday, an index outside 1..5 for the start's
    // own position in its month.
    unsigned nthWeekday(std::int64_t year, unsigned month) const {
        const ItemFields &fields = record_.Fields;
        int mask = fields.DaysOfWeek & 0x7f;
        if (mask == 0)
            mask = 1 << first_.weekday;
        int index = fields.Index;
        if (index == -1)
            index = kLastOccurrence;
        if (index < 1 || index > kLastOccurrence)
            index = static_cast<int>((first_.day - 1) / 7 + 1);
        const unsigned length = platform::daysInMonth(year, month);
        const std::int64_t firstDay = platform::daysFromCivil(year, month, 1);
        unsigned found = 0, last = 1;
        int seen = 0;
        for (unsigned day = 1; day <= length; ++day) {
            if (!(mask & (1 << platform::weekdayFromDays(firstDay + day - 1))))
                continue;
            last = day;
            if (++seen == index) {
                found = day;
                break;
            }
        }
        return found != 0 ? found : last;
    }

    // The local start of the k-th instance (k >= 1) of a daily, monthly or
    // yearly series, always from the series start; none past the calendar.
    std::optional<Ticks> instanceStart(int recurType, std::int64_t k) const {
        const std::int64_t steps = k * interval_;
        switch (recurType) {
        case RecurDaily:
            if (steps > kMaxHorizonDays * 2)
                return std::nullopt;
            return start_ + steps * kDay;
        case RecurYearlyOnDate:
        case RecurYearlyOnWeekday: {
            const std::int64_t year = first_.year + steps;
            if (year > kLastYear)
                return std::nullopt;
            const unsigned day = recurType == RecurYearlyOnDate
                                     ? std::min(first_.day, platform::daysInMonth(year, first_.month))
                                     : nthWeekday(year, first_.month);
            return ticksOf(year, first_.month, day, first_.timeOfDay);
        }
        case RecurMonthlyOnDate:
        case RecurMonthlyOnWeekday: {
            const std::int64_t months = static_cast<std::int64_t>(first_.month - 1) + steps;
            const std::int64_t year = first_.year + months / 12;
            const unsigned month = static_cast<unsigned>(months % 12) + 1;
            if (year > kLastYear)
                return std::nullopt;
            const unsigned day = recurType == RecurMonthlyOnDate
                                     ? std::min(first_.day, platform::daysInMonth(year, month))
                                     : nthWeekday(year, month);
            return ticksOf(year, month, day, first_.timeOfDay);
        }
        }
        return std::nullopt;
    }

    // When collecting: the first step worth taking, two steps before the
    // one that reaches `from` on the local clock (steps of `stepDays` days,
    // or of months or years for a monthly or yearly series); 0 otherwise.
    std::int64_t stepsToSkip(int recurType, std::int64_t stepDays) const {
        if (!collected_ || from_ <= start_)
            return 0;
        const Ticks fromLocal = toLocal(from_);
        std::int64_t steps = 0;
        if (recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday || recurType == RecurMonthlyOnDate ||
            recurType == RecurMonthlyOnWeekday) {
            const CivilDate reached = civilOf(fromLocal);
            std::int64_t months = (reached.year - first_.year) * 12 + (std::int64_t(reached.month) - first_.month);
            if (recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday)
                months /= 12;
            steps = months / interval_;
        } else {
            steps = (fromLocal - start_) / (stepDays * kDay);
        }
        return std::clamp<std::int64_t>(steps - 2, 0, kMaxHorizonDays * 2);
    }

    void expandByStep(int recurType) {
        handOn(start_);
        // Every step is an instance: before step k, k instances were given.
        const std::int64_t skipped = stepsToSkip(recurType, interval_);
        int loopCount = static_cast<int>(1 + skipped);
        for (std::int64_t k = 1 + skipped;; ++k) {
            const std::optional<Ticks> local = instanceStart(recurType, k);
            if (!local)
                return;
            const Ticks start = toUtc(*local);
            nextStart_ = start;
            nextEnd_ = toUtc(*local + duration_);
            if (start > horizon_ || (endType_ == 0 && loopCount >= occurrences_) ||
                (endType_ == 1 && startsAfterUntil(start, *local)))
                return;
            handOn(*local);
            ++loopCount;
        }
    }

    // Week after week from the series start: the masked days of each week
    // (Sunday to Saturday around the start's weekday), in the first week
    // only those after the start. Every instance of the series counts
    // towards Occurrences, in the date range or not.
    void expandWeekly(int interval, int mask, int startWeekday) {
        handOn(start_);
        int counter = 1;
        // Skipped weeks: the start and the masked days after it in the first
        // week, then every masked day of each further week, were instances.
        const std::int64_t skipped = stepsToSkip(RecurWeekly, std::int64_t(interval) * 7);
        if (skipped > 0) {
            const int perWeek = std::popcount(static_cast<unsigned>(mask));
            const int firstWeek = std::popcount(static_cast<unsigned>(mask) >> (startWeekday + 1));
            counter = static_cast<int>(
                std::min<std::int64_t>(1 + firstWeek + (skipped - 1) * perWeek, std::numeric_limits<int>::max()));
        }
        for (std::int64_t week = skipped;; ++week) {
            const std::int64_t days = week * interval * 7;
            if (days > kMaxHorizonDays * 2)
                return;
            const Ticks weekStart = start_ + days * kDay;
            for (int day = 0; day < 7; ++day) {
                if (!(mask & (1 << day)) || (week == 0 && day <= startWeekday))
                    continue;
                const Ticks local = weekStart + (day - startWeekday) * kDay;
                const Ticks start = toUtc(local);
                nextStart_ = start;
                nextEnd_ = toUtc(local + duration_);
                if (start > horizon_ || (endType_ == 0 && counter >= occurrences_) ||
                    (endType_ == 1 && startsAfterUntil(start, local)))
                    return;
                handOn(local);
                ++counter;
            }
        }
    }

    // One instance at the local start `local`: left out before now (future
    // only) or outside the date range; else counted, and handed to the
    // writer unless a deleted breakout falls on its day.
    void handOn(Ticks local) {
        const Ticks start = toUtc(local);
        if (collected_) {
            if (start >= from_ && start <= horizon_)
                collected_->push_back(static_cast<std::uint64_t>(start));
            return;
        }
        const Ticks end = toUtc(local + duration_);
        nextStart_ = start;
        nextEnd_ = end;
        record_.Fields.StartDate = fileTimeOf(start);
        record_.Fields.EndDate = fileTimeOf(end);
        bool kept;
        if (futureOnly_)
            kept = start >= static_cast<Ticks>(environment_.nowTicks);
        else
            kept = !environment_.inDateRange || environment_.inDateRange(record_, fileTimeOf(start));
        if (kept && !deletedOn(start, local) && writeMsg_) {
            char emptyText[1] = {'\0'};
            (void)writeMsg_(&record_, emptyText, workDir_.data(), 0);
            restoreRecord();
            restoreTextBody();
        } else {
            restoreRecord();
        }
        if (kept)
            ++count_;
    }

    // Whether an instance starting at `start` (UTC; `local` on the local
    // clock) lies past the until date. No instance starts after it; an
    // all-day instance starts at the beginning of its date, so it is in
    // the series when its date is not after the until date's.
    bool startsAfterUntil(Ticks start, Ticks local) const {
        if (allDay_)
            return localDay(local) > localDay(toLocal(until_));
        return start > until_;
    }

    // Whether a deleted breakout removes the instance at `start` (UTC;
    // `local` on the local clock): one on the same day (UTC), or in an
    // all-day series one on the same date on the local clock, since
    // sources write an all-day date as noon UTC or as a local midnight,
    // which lie on different UTC days east of UTC.
    bool deletedOn(Ticks start, Ticks local) const {
        const int breakouts =
            std::clamp(record::get(record_.Fields.BreakoutCount), 0, static_cast<std::int32_t>(RecordBreakoutSlots));
        for (int i = 0; i < breakouts; ++i) {
            const BreakoutRecord *breakout = record_.Breakouts[i];
            if (!breakout || breakout->Deleted != 1)
                continue;
            const Ticks original = ticksOf(breakout->OriginalDate);
            if (allDay_ ? localDay(toLocal(original)) == localDay(local) : original / kDay == start / kDay)
                return true;
        }
        return false;
    }
    static Ticks localDay(Ticks local) { return local >= 0 ? local / kDay : (local - kDay + 1) / kDay; }

    // The first text body's part file is kept as "origtext.tmp" so that
    // what a writer does to it for one instance does not reach the next.
    void saveTextBody() {
        const ItemFields &fields = record_.Fields;
        const int parts = std::clamp(record::get(fields.PartCount), 0, static_cast<std::int32_t>(RecordMaxParts));
        for (int i = 0; i < parts; ++i) {
            const PartRecord *part = record_.Parts[i];
            if (part && part->Kind == PartText) {
                textBody_ = record::partFileName(tempDir_, fields.MessageNumber, i);
                savedText_ = tempDir_ + "origtext.tmp";
                if (environment_.copyFile)
                    environment_.copyFile(textBody_, savedText_);
                return;
            }
        }
    }
    void restoreTextBody() {
        if (!textBody_.empty() && environment_.copyFile)
            environment_.copyFile(savedText_, textBody_);
    }
    void restoreRecord() { std::memcpy(&record_, snapshot_.get(), sizeof(MessageRecord)); }

    MessageRecord &record_;
    WriteMsgProc writeMsg_;
    bool futureOnly_;
    int &count_;
    std::string tempDir_;
    std::vector<char> workDir_;
    const ExpansionEnvironment &environment_;
    Ticks horizon_ = 0;
    std::vector<std::uint64_t> *collected_ = nullptr;
    Ticks from_ = 0;

    int interval_ = 1;
    int endType_ = 2;
    int occurrences_ = 0;
    Ticks until_ = 0;
    bool allDay_ = false; // a series of dates: compared by local date
    Ticks start_ = 0;     // local clock
    Ticks duration_ = 0;  // local clock
    CivilDate first_;
    Ticks nextStart_ = 0; // UTC of the last instance looked at
    Ticks nextEnd_ = 0;

    std::unique_ptr<MessageRecord> snapshot_;
    std::string textBody_;
    std::string savedText_;
};

} // namespace

void expandRecurrence(MessageRecord &record, WriteMsgProc writeMsg, bool futureOnly, int &count, int startWeekday,
                      const std::string &tempDir, const ExpansionEnvironment &environment) {
    Expansion(record, writeMsg, futureOnly, count, tempDir, environment).run(startWeekday);
}

std::vector<std::uint64_t> seriesInstanceStarts(const MessageRecord &record, int startWeekday, std::uint64_t from,
                                                std::uint64_t through, const ExpansionEnvironment &environment) {
    auto copy = std::make_unique<MessageRecord>();
    std::memcpy(copy.get(), &record, sizeof(MessageRecord));
    ExpansionEnvironment quiet = environment;
    quiet.inDateRange = nullptr;
    quiet.copyFile = nullptr;
    std::vector<std::uint64_t> starts;
    int count = 0;
    Expansion expansion(*copy, nullptr, false, count, "", quiet);
    expansion.collectInto(starts, static_cast<Ticks>(from & 0x7fffffffffffffffULL),
                          static_cast<Ticks>(through & 0x7fffffffffffffffULL));
    expansion.run(startWeekday);
    return starts;
}

} // namespace qp::engine
