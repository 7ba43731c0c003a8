// Recurrence rules of calendar entries into the record's recurrence fields.
#include "toolkit/recurrence_reader.h"

#include <cstdlib>

#include "base/ascii.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::toolkit {
namespace {

// Turns a rule text into a series on the record. ParseRecurrenceRule clears the recurrence type,
// cuts the text to its limit and sends it down one of two paths, the RRULE or the letter code.
// Both paths find numbers and day codes by searching the text rather than by parsing it into a
// structure, and write to record.Fields as they go. Weekly rules end in AdvanceToMaskedWeekday,
// which needs the day mask and the until date settled first. The start date must be in the record
// beforehand, because a rule may leave the weekday or the day of the month to it.
constexpr int kMondayToFriday = 62;
constexpr int kEveryDay = 127;
constexpr int kLastOccurrence = 5;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

// The order matters: a code's index is the weekday number of weekdayOf (0 Sunday) and its bit in
// DaysOfWeek, so "TU" is 1 << 2 = 4.
const char *const kDayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The decimal number at `at` as atoi reads it (leading blanks, a sign);
// 0 when there is none.
int numberAt(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return 0;
    // The copy gives strtol the closing NUL that a string_view lacks. Reading stops at the first
    // character that is no digit, so "2TU" gives 2 and "10;COUNT" gives 10.
    const std::string piece(text.substr(at, 24));
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    // A number beyond a thousand million either way counts as no number, which also keeps the cast
    // to int in range.
    if (value > 1'000'000'000L || value < -1'000'000'000L)
        return 0;
    return static_cast<int>(value);
}

// The number after the first run of blanks, or `none` without blanks.
int numberAfterBlanks(std::string_view text, int none) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return none;
    // When nothing but blanks follows, the search gives npos, which numberAt takes as past the end
    // and answers with 0, not with `none`.
    return numberAt(text, text.find_first_not_of(' ', blank));
}

// The number after `key` (found in any case), or nothing.
bool numberAfterKey(std::string_view rule, std::string_view key, int &value) {
    const std::size_t at = findNoCase(rule, key);
    if (at == std::string_view::npos)
        return false;
    // A key without digits after it still counts as found, with the value 0.
    value = numberAt(rule, at + key.size());
    return true;
}

// The weekday (0 Sunday) of a FILETIME.
unsigned weekdayOf(std::uint64_t ticks) {
    // Whole days since 1601, less the days up to 1970, give the day number that weekdayFromDays
    // expects. The time of day is cut off by the division, so the caller chooses the clock by the
    // ticks it passes.
    return platform::weekdayFromDays(static_cast<std::int64_t>(ticks / platform::kTicksPerDay) - kDaysFrom1601To1970);
}

SYSTEMTIME calendarOf(const FILETIME &time) {
    SYSTEMTIME st{};
    // A time that cannot be converted becomes Monday, 1 January 1601, so callers get a usable
    // month and day.
    if (!platform::fileTimeToSystemTime(time, &st))
        st = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    return st;
}

// The position words of a vCalendar rule, later ones in this list winning;
// 0 when there is none. The second-to-last ("2-") is read as the third.
int positionOf(std::string_view rule) {
    static const struct {
        const char *word;
        int index;
    } kWords[] = {{"1+", 1}, {"2+", 2}, {"3+", 3}, {"4+", 4}, {"5+", 5}, {"1-", 5}, {"2-", 3}};
    int index = 0;
    for (const auto &entry : kWords)
        if (rule.find(entry.word) != std::string_view::npos)
            index = entry.index;
    return index;
}

// The day codes anywhere in the text, any case.
int dayCodesIn(std::string_view text) {
    int mask = 0;
    // Each code adds its bit, whatever the order or repetition in the text: "TU TH" gives 4 + 16 =
    // 20.
    for (int day = 0; day < 7; ++day)
        if (findNoCase(text, kDayCodes[day]) != std::string_view::npos)
            mask |= 1 << day;
    return mask;
}

// The vCalendar end date: the first "T" with a "Z" seven characters later
// ends a date-time; its date at 20:00 UTC. The blank before the date
// becomes ":". False when there is none or it gives no usable date.
bool vCalendarEndDate(std::string &rule, FILETIME &until, ZoneRuleBlock &zone, const ToolkitSettings &settings) {
    for (std::size_t i = 0; i + 7 < rule.size(); ++i) {
        if (rule[i] != 'T' || rule[i + 7] != 'Z')
            continue;
        // Eight characters of date must stand before the "T". The first match decides: if it fails
        // here or below, no later one is tried.
        if (i < 8)
            return false;
        // With the blank gone, numberAfterBlanks cannot take the date for a day or month: "MD1
        // 19991224T000000Z" then yields its default 1 instead of 19991224.
        if (i >= 9 && rule[i - 9] == ' ')
            rule[i - 9] = ':';
        std::string property = ":" + rule.substr(i - 8);
        FILETIME end{};
        ParseICalDateTime(property, end, zone, settings);
        // `end` began as zero, so a zero high half means that no date was read.
        if (end.dwHighDateTime == 0)
            return false;
        const SYSTEMTIME date = calendarOf(end);
        FILETIME at20{};
        com_Create_FileTime(date.wMonth, date.wDay, date.wYear, 20, 0, 0, &at20);
        if (com_DateIsNull(&at20))
            return false;
        until = at20;
        return true;
    }
    return false;
}

void parseVCalendarRule(std::string &rule, MessageRecord &record, ZoneRuleBlock &zone,
                        const ToolkitSettings &settings) {
    ItemFields &fields = record.Fields;
    const char kind = rule[0];
    // The letters count in upper case only. Reading rule[0] relies on the caller passing a rule
    // that is not empty.
    if (kind != 'D' && kind != 'W' && kind != 'M' && kind != 'Y')
        return;

    FILETIME until = fields.UntilDate;
    // This runs before the numbers are read because it may change the rule text. Without an end
    // date, `until` keeps the value the record already had.
    const bool hasEndDate = vCalendarEndDate(rule, until, zone, settings);
    if (hasEndDate)
        fields.UntilDate = until;
    const std::size_t hash = rule.find('#');
    const int count = hash == std::string::npos ? 0 : numberAt(rule, hash + 1);
    // An end date wins over a count, and "#0" or no "#" means no end. Thus "D2 #5" is every 2
    // days, ending after 5.
    fields.EndType = hasEndDate ? RecurEndAtDate : (count > 0 ? RecurEndAfterCount : RecurNoEnd);
    fields.Occurrences = count;

    switch (kind) {
    case 'D':
        fields.RecurType = RecurDaily;
        fields.Interval = numberAt(rule, 1);
        fields.DaysOfWeek = 0;
        break;
    case 'W': {
        fields.RecurType = RecurWeekly;
        int interval = numberAt(rule, 1);
        if (interval == 0) {
            com_Log("QP Error: zero interval found for rrule (%s)", rule.c_str());
            interval = 1;
        }
        fields.Interval = interval;
        // The mask must be set before the start is moved, as the move looks for a day in it.
        ParseWeekdayMask(rule, record);
        FILETIME start = fields.StartDate, end = fields.EndDate;
        AdvanceToMaskedWeekday(fields.DaysOfWeek, start, end, until, settings, zone);
        fields.StartDate = start;
        fields.EndDate = end;
        // The day is added only after the move, so the start is limited by the date itself and not
        // by the later one.
        com_OffsetFileTimeVal(&until, 1440);
        fields.UntilDate = until;
        break;
    }
    case 'M':
        if (rule.size() > 1 && rule[1] == 'D') {
            fields.RecurType = RecurMonthlyOnDate;
            fields.Interval = numberAt(rule, 2);
            fields.Day = numberAfterBlanks(rule, 1);
        } else {
            fields.RecurType = RecurMonthlyOnWeekday;
            // For "MP1 2+ TU" the interval is 1, the mask 4 and the index 2.
            fields.Interval = numberAt(rule, 2);
            ParseWeekdayMask(rule, record);
            fields.Index = positionOf(rule);
        }
        break;
    case 'Y':
        fields.RecurType = RecurYearlyOnDate;
        // The second letter is skipped unread: "YM1 6" gives interval 1 and month 6.
        fields.Interval = numberAt(rule, 2);
        fields.Month = numberAfterBlanks(rule, 1);
        fields.Day = calendarOf(fields.StartDate).wDay;
        if (rule.find("BYM=") != std::string::npos) {
            fields.RecurType = RecurYearlyOnWeekday;
            fields.DaysOfWeek = dayCodesIn(rule);
            fields.Index = positionOf(rule);
        }
        break;
    }
}

} // namespace

int ParseRecurrenceRule(std::string &rule, MessageRecord &record, ZoneRuleBlock &zone,
                        const ToolkitSettings &settings) {
    // Set first, because both readers return early on a rule they do not take and leave this value
    // standing.
    record.Fields.RecurType = RecurNone;
    if (rule.size() > kRecurrenceRuleLimit)
        rule.resize(kRecurrenceRuleLimit);
    // The test is for "FREQ" without "=", so such a text is not tried as a letter code even when
    // ParseICalRRule then finds nothing to read.
    if (findNoCase(rule, "FREQ") != std::string::npos)
        ParseICalRRule(rule, record, zone, settings);
    else if (!rule.empty())
        parseVCalendarRule(rule, record, zone, settings);
    return 0;
}

void ParseICalRRule(std::string_view rule, MessageRecord &record, ZoneRuleBlock &zone,
                    const ToolkitSettings &settings) {
    const std::size_t freq = findNoCase(rule, "FREQ=");
    if (freq == std::string_view::npos)
        return;
    ItemFields &fields = record.Fields;
    std::string_view frequency = rule.substr(freq + 5);
    frequency = frequency.substr(0, frequency.find(';'));
    while (!frequency.empty() && frequency.back() == ' ')
        frequency.remove_suffix(1);
    // Only these four frequencies are series the record can hold; an hourly
    // or minutely rule is not read as a daily or monthly one.
    int recurType = RecurNone;
    if (equalsNoCase(frequency, "DAILY"))
        recurType = RecurDaily;
    else if (equalsNoCase(frequency, "WEEKLY"))
        recurType = RecurWeekly;
    else if (equalsNoCase(frequency, "MONTHLY"))
        recurType = RecurMonthlyOnDate;
    else if (equalsNoCase(frequency, "YEARLY"))
        recurType = RecurYearlyOnDate;
    if (recurType == RecurNone)
        return;

    // The start's weekday and day of the month on the series' clock: its
    // own zone's when it names one, else the local clock.
    const SeriesClock clock = SeriesClockOf(record);
    const FILETIME localStart = SeriesLocalTime(clock, fields.StartDate, settings, zone);
    const SYSTEMTIME localDate = calendarOf(localStart);
    const int startWeekdayBit = 1 << weekdayOf(platform::toTicks(localStart));

    // Defaults for the parts a rule may leave out. An index of 0 means that no position was given,
    // which the choice between date and weekday series relies on.
    fields.EndType = RecurNoEnd;
    fields.Interval = 1;
    fields.Index = 0;
    fields.DaysOfWeek = 0;
    int value = 0;
    if (numberAfterKey(rule, "INTERVAL=", value))
        fields.Interval = value;
    if (numberAfterKey(rule, "COUNT=", value)) {
        fields.Occurrences = value;
        fields.EndType = RecurEndAfterCount;
    }
    if (numberAfterKey(rule, "BYSETPOS=", value))
        fields.Index = value < 0 || value > kLastOccurrence ? kLastOccurrence : value;
    // Read after COUNT so that its end type replaces the one set there.
    if (const std::size_t until = findNoCase(rule, "UNTIL="); until != std::string_view::npos) {
        std::string property = ":" + std::string(rule.substr(until + 6));
        FILETIME untilDate = fields.UntilDate;
        ParseSeriesDateTime(property, untilDate, fields.AllDay != 0, zone, settings);
        fields.UntilDate = untilDate;
        fields.EndType = RecurEndAtDate;
    }
    int month = 0, monthDay = 0;
    // The "=" in the key keeps "BYMONTH=" from matching "BYMONTHDAY=".
    const bool hasMonth = numberAfterKey(rule, "BYMONTH=", month);
    const bool hasMonthDay = numberAfterKey(rule, "BYMONTHDAY=", monthDay);
    if (const std::size_t byDay = findNoCase(rule, "BYDAY="); byDay != std::string_view::npos) {
        // Only a number right after "BYDAY=" is a position, and it replaces one from BYSETPOS.
        // "-1FR" gives -1 here, which becomes 5 near the end of the method.
        const int position = numberAt(rule, byDay + 6);
        if (position != 0)
            fields.Index = position;
        std::string_view days = rule.substr(byDay + 6);
        // Cut at the ";" so that day codes in later parts, such as "WKST=SU", do not enter the
        // mask.
        days = days.substr(0, days.find(';'));
        int mask = 0;
        for (int day = 0; day < 7; ++day)
            if (days.find(kDayCodes[day]) != std::string_view::npos)
                mask |= 1 << day;
        fields.DaysOfWeek = mask;
    }
    if (recurType == RecurDaily && fields.DaysOfWeek == kMondayToFriday)
        recurType = RecurEveryWeekday;

    switch (recurType) {
    case RecurWeekly: {
        if (fields.DaysOfWeek == 0)
            fields.DaysOfWeek = startWeekdayBit;
        FILETIME startDate = fields.StartDate, endDate = fields.EndDate;
        const FILETIME limit = fields.UntilDate;
        AdvanceToMaskedWeekday(fields.DaysOfWeek, startDate, endDate, limit, settings, zone, clock);
        fields.StartDate = startDate;
        fields.EndDate = endDate;
        break;
    }
    case RecurMonthlyOnDate:
    case RecurYearlyOnDate:
        // A position with days and no month day is an n-th weekday series:
        // monthly, or yearly in the month the rule names.
        if (fields.Index != 0 && !hasMonthDay && (recurType == RecurMonthlyOnDate || hasMonth)) {
            recurType = recurType == RecurMonthlyOnDate ? RecurMonthlyOnWeekday : RecurYearlyOnWeekday;
            if (fields.DaysOfWeek == 0 || fields.DaysOfWeek == kEveryDay)
                fields.DaysOfWeek = startWeekdayBit;
        } else if (recurType == RecurMonthlyOnDate) {
            fields.Index = 0;
            fields.Day = localDate.wDay;
        }
        // Both yearly kinds are tested because recurType may just have changed from the one to the
        // other.
        if (recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday) {
            fields.Day = hasMonthDay ? monthDay : localDate.wDay;
            fields.Month = hasMonth ? month : localDate.wMonth;
        }
        break;
    default: break;
    }
    if (fields.Index < 0)
        fields.Index = kLastOccurrence;
    fields.RecurType = static_cast<std::int16_t>(recurType);
}

void ParseWeekdayMask(std::string_view rule, MessageRecord &record) {
    int mask = dayCodesIn(rule);
    // The fallback leaves at least one bit set, so a weekly rule has a day to move to.
    if (mask == 0) {
        FILETIME local = record.Fields.StartDate;
        com_TimeToLocal(&local);
        mask = 1 << weekdayOf(platform::toTicks(local));
    }
    record.Fields.DaysOfWeek = mask;
}

void AdvanceToMaskedWeekday(int mask, FILETIME &start, FILETIME &end, const FILETIME &limit,
                            const ToolkitSettings &settings, ZoneRuleBlock &zone, const SeriesClock &clock) {
    // A zero high half of the start means no date, so there is nothing to move.
    if ((mask & kEveryDay) == 0 || start.dwHighDateTime == 0)
        return;
    const std::uint64_t day = platform::kTicksPerDay;
    const std::uint64_t startTicks = platform::toTicks(start);
    std::uint64_t local = platform::toTicks(SeriesLocalTime(clock, start, settings, zone));
    std::uint64_t movedTicks = startTicks;
    const bool limited = limit.dwHighDateTime != 0;
    // Seven looks cover the whole week. From a Friday with mask 20 (Tuesday and Thursday) the
    // start moves four days, to Tuesday.
    for (int step = 0; step < 7; ++step) {
        if (mask & (1 << weekdayOf(local)))
            break;
        // A day later on the series' clock: the same time of day on the
        // next date, across a daylight-saving change too.
        const std::uint64_t next =
            platform::toTicks(SeriesUtcTime(clock, platform::fromTicks(local + day), settings, zone));
        // Stopping here keeps the last day reached within the limit, even if its weekday is not in
        // the mask.
        if (limited && next > platform::toTicks(limit))
            break;
        movedTicks = next;
        local += day;
    }
    if (movedTicks == startTicks)
        return;
    // The end moves by the same span as the start, so the entry keeps its length; an end without a
    // date stays as it is.
    if (end.dwHighDateTime != 0)
        end = platform::fromTicks(platform::toTicks(end) + (movedTicks - startTicks));
    start = platform::fromTicks(movedTicks);
}

} // namespace qp::toolkit
