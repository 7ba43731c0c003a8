/*
 * Turns a recurrence rule into start times and writes each one as a single calendar entry.
 * ExpandWorldClientRecurrence works out the last start allowed, walkWorldClientSeries hands it the
 * starts in order, and WriteExpandedOccurrence puts those in the date range through the duplicate
 * test and the writer. The walk runs in local time and each occurrence is converted to UTC on its
 * own, so a series keeps its hour of day across a clock change. All occurrences share one record,
 * which is put back after each write.
 */
#include "connectors/imap/worldclient_recurrence.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_time.h"

namespace qp::imap {
namespace {

using platform::kTicksPerDay;

// Days from the FILETIME start in 1601 to 1970, where the platform's civil date functions begin to
// count.
constexpr std::int64_t kEpochDays = static_cast<std::int64_t>(platform::kUnixEpochTicks / kTicksPerDay);
// Dates past this year end a walk (FILETIME reaches far beyond it).
constexpr std::int64_t kLastYear = 9999;
// Stands for a date past kLastYear: emit ends the walk on it, and NthWeekdayOfMonth leaves its
// date alone.
constexpr std::uint64_t kNever = ~std::uint64_t{0};

// The division comes before the shift to 1970, so a time before 1970 still rounds down to its own
// day.
std::int64_t dayOf(std::uint64_t ticks) { return static_cast<std::int64_t>(ticks / kTicksPerDay) - kEpochDays; }
std::uint64_t timeOfDay(std::uint64_t ticks) { return ticks % kTicksPerDay; }
std::uint64_t ticksAt(std::int64_t day, std::uint64_t time) {
    // A day before 1601 becomes 0; as an unsigned value it would wrap to a far future date.
    if (day + kEpochDays < 0)
        return 0;
    return static_cast<std::uint64_t>(day + kEpochDays) * kTicksPerDay + time;
}

// The date `months` months on, on the same day of the month or, in a
// shorter month, its last day; kNever past the last year.
std::uint64_t addMonths(std::uint64_t ticks, std::int64_t months) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    platform::civilFromDays(dayOf(ticks), year, month, day);
    // Months are counted from year 0: 31 January 2023 plus 1 gives 2023 * 12 + 0 + 1 = 24277,
    // which is year 2023, remainder 1, so February, and the day 31 is cut to 28.
    const std::int64_t total = year * 12 + (month - 1) + months;
    const std::int64_t newYear = total / 12;
    if (newYear > kLastYear)
        return kNever;
    const auto newMonth = static_cast<unsigned>(total % 12 + 1);
    const unsigned newDay = std::min(day, platform::daysInMonth(newYear, newMonth));
    return ticksAt(platform::daysFromCivil(newYear, newMonth, newDay), timeOfDay(ticks));
}

bool isWeekend(std::uint64_t ticks) {
    const unsigned weekday = platform::weekdayFromDays(dayOf(ticks));
    return weekday == 0 || weekday == 6;
}

// Looks through the month `months` after that of `ticks` for the n-th day in the mask. For n = 2
// and Tuesday (mask 4) in May 2024, which begins on a Wednesday, the matches are i = 6 and i = 13,
// so the result is the 14th.
std::uint64_t nthWeekday(int n, int weekMask, std::int64_t months, std::uint64_t ticks) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    platform::civilFromDays(dayOf(ticks), year, month, day);
    const std::int64_t total = year * 12 + (month - 1) + months;
    const std::int64_t newYear = total / 12;
    if (newYear > kLastYear)
        return kNever;
    const auto newMonth = static_cast<unsigned>(total % 12 + 1);
    const std::int64_t first = platform::daysFromCivil(newYear, newMonth, 1);
    const unsigned length = platform::daysInMonth(newYear, newMonth);
    const int wanted = std::max(n, 1);
    int counted = 0;
    std::int64_t chosen = first, last = -1;
    bool found = false;
    for (unsigned i = 0; i < length; ++i) {
        if ((weekMask & (1 << platform::weekdayFromDays(first + i))) == 0)
            continue;
        last = i;
        // With 5 the loop never stops early, so `last` ends on the month's last match.
        if (++counted == wanted && wanted < 5) {
            chosen = first + i;
            found = true;
            break;
        }
    }
    if (!found && last >= 0)
        chosen = first + last;
    return ticksAt(chosen, timeOfDay(ticks));
}

} // namespace

void NthWeekdayOfMonth(int n, int weekMask, int months, FILETIME &date) {
    const std::uint64_t moved = nthWeekday(n, weekMask, months, platform::toTicks(date));
    if (moved != kNever)
        date = platform::fromTicks(moved);
}

void walkWorldClientSeries(const WorldClientSeries &series, std::uint64_t first, std::uint64_t last,
                           const std::function<bool(std::uint64_t)> &take) {
    // A step of 0 would hand out the same start for ever.
    const std::int64_t step = series.interval > 0 ? series.interval : 1;
    const long long limit = series.occurrences > 0 ? series.occurrences : LLONG_MAX;
    long long taken = 0;
    // Hands one occurrence on; false when the walk ends there.
    const auto emit = [&](std::uint64_t start) {
        if (start > last || start == kNever || !take(start))
            return false;
        // Each start that `take` accepts counts towards the limit, also one the caller passes over
        // as out of range.
        return ++taken < limit;
    };
    switch (series.type) {
    case 1:
        for (std::uint64_t start = first; emit(start);) {
            // Working days ignore the interval: Friday is followed by Monday. The first start is
            // handed on even when it falls on a weekend.
            if (series.subType == 1) {
                do
                    start += kTicksPerDay;
                while (isWeekend(start));
            } else {
                start += static_cast<std::uint64_t>(step) * kTicksPerDay;
            }
        }
        return;
    case 2: {
        const int mask = series.weekMask & 0x7F;
        if (mask == 0)
            return;
        const std::int64_t firstDay = dayOf(first);
        const std::uint64_t time = timeOfDay(first);
        // Weeks are stepped from the Sunday on or before the start. Starting on a Wednesday with
        // Monday and Wednesday masked (2 + 8 = 10) and interval 2, this gives that Wednesday,
        // skips the Monday before it, then gives Monday and Wednesday two weeks later.
        for (std::int64_t week = firstDay - platform::weekdayFromDays(firstDay);; week += 7 * step) {
            if (ticksAt(week, 0) > last)
                return;
            for (int weekday = 0; weekday < 7; ++weekday) {
                const std::int64_t day = week + weekday;
                if (day < firstDay || (mask & (1 << weekday)) == 0)
                    continue;
                if (!emit(ticksAt(day, time)))
                    return;
            }
        }
    }
    case 3:
    case 4: {
        const std::int64_t months = series.type == 3 ? step : step * 12;
        std::uint64_t start = first;
        // Dates by day of the month are reckoned from `first` each time, so 31 January goes to 28
        // February and then 31 March; stepping from the previous start would stay on the 28th.
        for (std::int64_t k = 1; emit(start); ++k)
            start = series.subType == 3 ? nthWeekday(series.instance, series.weekMask, months, start)
                                        : addMonths(first, k * months);
        return;
    }
    // A type outside 1 to 4 gives the entry's own start only.
    default: (void)emit(first); return;
    }
}

int WriteExpandedOccurrence(const ExpansionTarget &target, std::uint64_t start, std::uint64_t end) {
    MessageRecord &record = *target.record;
    // The dates, categories and whatever the calls below change must not reach the next
    // occurrence, so the whole record is kept and put back.
    const auto saved = std::make_unique<MessageRecord>(record);
    FILETIME utcStart = platform::fromTicks(start), utcEnd = platform::fromTicks(end);
    (void)com_OffsetFileTime(&utcStart);
    (void)com_OffsetFileTime(&utcEnd);
    record.Fields.StartDate = utcStart;
    record.Fields.EndDate = utcEnd;
    record.Fields.ObjectType = ObjectCalendar;
    if (record.Fields.Categories[0] == '\0')
        record::setText(record.Fields.Categories, target.categories);
    int result = kOccurrenceDuplicate;
    if (com_MsgIsDuplicate(&record, target.workDir.c_str(), DuplicateTest, target.folder.c_str()) == 0) {
        char empty[1] = "";
        result = target.writeMsg(&record, empty, const_cast<char *>(target.workDir.c_str()), 0);
        // Recorded only once the writer has taken it, so that a refused occurrence can be tried
        // again by a later run.
        if (result != WriteMsgItemFailed && result != WriteMsgStopFolder)
            (void)com_MsgIsDuplicate(&record, target.workDir.c_str(), DuplicateRecord, target.folder.c_str());
    }
    record = *saved;
    return result;
}

ExpansionOutcome ExpandWorldClientRecurrence(const WorldClientSeries &series, const ExpansionTarget &target) {
    ExpansionOutcome outcome;
    const ItemFields &fields = target.record->Fields;
    const std::uint64_t first = platform::toTicks(fields.StartDate);
    const std::uint64_t firstEnd = platform::toTicks(fields.EndDate);
    // An end before the start gives entries of no length instead of an unsigned wrap.
    const std::uint64_t duration = firstEnd > first ? firstEnd - first : 0;
    const std::uint64_t now = platform::clock().nowTicks();
    FILETIME localNow = platform::fromTicks(now);
    (void)com_TimeToLocal(&localNow);
    // A negative horizon counts as 0, and the upper bound keeps the product with kTicksPerDay
    // within 64 bits.
    const auto horizonDays = static_cast<std::uint64_t>(std::clamp(target.horizonDays, 0, 3'000'000));
    std::uint64_t last = platform::toTicks(localNow) + horizonDays * kTicksPerDay;
    const std::uint64_t seriesEnd = platform::toTicks(series.end);
    // The series ends with the day its end names.
    if (seriesEnd != 0)
        last = std::min(last, ticksAt(dayOf(seriesEnd), kTicksPerDay - 1));
    // A refusal does not end the walk; later occurrences are still tried.
    walkWorldClientSeries(series, first, last, [&](std::uint64_t start) {
        FILETIME utcStart = platform::fromTicks(start);
        (void)com_OffsetFileTime(&utcStart);
        const bool inRange =
            target.upcomingOnly ? platform::toTicks(utcStart) >= now : com_Check_MaxCalDate(&utcStart) != 0;
        if (!inRange)
            return true;
        const int result = WriteExpandedOccurrence(target, start, start + duration);
        if (result == WriteMsgItemFailed || result == WriteMsgStopFolder)
            ++outcome.refused;
        else if (result == kOccurrenceDuplicate)
            ++outcome.duplicates;
        else
            ++outcome.written;
        return true;
    });
    return outcome;
}

} // namespace qp::imap
