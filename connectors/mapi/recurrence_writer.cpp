// The recurrence structure and its companion properties.
#include "connectors/mapi/recurrence_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "connectors/mapi/calendar_named_property.h"
#include "connectors/mapi/time_zone_definition.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"

namespace qp::exh {

namespace {

constexpr std::int64_t kMinutesPerWeek = 10'080;
// The first Sunday after 1601-01-01 (a Monday), in minutes.
constexpr std::int64_t kFirstSunday = 8'640;
// Bit 0 stands for Sunday, so bits 1 to 5 give Monday to Friday. The weekday pattern is stored as
// a weekly one with this mask.
constexpr std::uint32_t kMondayToFriday = 0x3E;
// February always has 28 days here.
constexpr std::int64_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t kDaysPerMonthCycle = 365; // the twelve entries above
// The structure's fixed words.
constexpr std::uint16_t kReaderVersion = 0x3004, kWriterVersion = 0x3004;
constexpr std::uint32_t kReaderVersion2 = 0x3006, kWriterVersion2 = 0x3009;
// Each exception brings 30 bytes of zeros after the list, less 8 for each
// changed one (the reserved blocks of the extended exceptions).
constexpr std::size_t kTailPerBreakout = 30, kTailLessPerChange = 8;

// Named properties of the appointment form (PSETID_Appointment unless
// said) and of the task form (PSETID_Task).
constexpr LONG kClipEnd = 0x8236, kAppointmentDuration = 0x8213, kTimeZoneStructId = 0x8233, kAppointmentRecur = 0x8216,
               kRecurrencePattern = 0x8232, kTimeZoneDescriptionId = 0x8234, kClipStart = 0x8235,
               kRecurrenceType = 0x8231, kRecurring = 0x8223;
constexpr LONG kSideEffects = 0x8510; // PSETID_Common
constexpr LONG kSideEffectsValue = 0x171;
constexpr LONG kTaskRecurrence = 0x8116, kTaskFRecurring = 0x8126;

// 2099-12-31 08:00 UTC: the UntilDate of a series that has none.
FILETIME defaultUntilDate() {
    SYSTEMTIME st{};
    st.wYear = 2099;
    st.wMonth = 12;
    st.wDay = 31;
    st.wHour = 8;
    FILETIME time{};
    (void)platform::systemTimeToFileTime(st, &time);
    return time;
}

SYSTEMTIME brokenDown(FILETIME time) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(time, &st);
    return st;
}

// A growable little-endian byte list.
class Structure {
public:
    // Keeps the low 16 bits, low byte first; 0x200B is stored as 0B 20.
    void u16(std::uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The wide signed parameter lets callers pass minute values, counts and masks without a cast.
    // The low 32 bits are kept, so a negative value is stored in two's complement.
    void u32(std::int64_t v) {
        const auto word = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    std::size_t size() const { return bytes_.size(); }
    // Pads with zeros up to `length`, or cuts when `length` is smaller, and moves the bytes out.
    // Call it last, as the list is given up here.
    std::vector<std::uint8_t> take(std::size_t length) {
        bytes_.resize(length, 0);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// The two monthly and the two yearly RecurType values fall together here. BuildRecurrence tells
// them apart again through Index (monthly) or RecurType (yearly) when it picks the PatternType.
enum class Pattern { Daily, Weekday, Weekly, Monthly, Yearly };

// The default takes in whatever is not named above it, so BuildRecurrence rejects values outside
// the RecurType range before it calls this.
Pattern patternOf(int recurType) {
    switch (recurType) {
    case RecurDaily: return Pattern::Daily;
    case RecurEveryWeekday: return Pattern::Weekday;
    case RecurWeekly: return Pattern::Weekly;
    case RecurMonthlyOnDate:
    case RecurMonthlyOnWeekday: return Pattern::Monthly;
    default: return Pattern::Yearly;
    }
}

// A weekday series counts as daily (1) here, although its structure is laid out as a weekly
// pattern.
std::int32_t recurrenceTypeOf(Pattern pattern) {
    switch (pattern) {
    case Pattern::Yearly: return 4;
    case Pattern::Monthly: return 3;
    case Pattern::Weekly: return 2;
    case Pattern::Daily:
    case Pattern::Weekday: break;
    }
    return 1;
}

// A UTC time moved to the job's local wall clock: minus the bias, and
// minus the daylight bias when the moved time is in daylight time.
FILETIME toJobWallClock(FILETIME utc, const JobTimeBias &job) {
    // The daylight test looks at the time after the bias, not at the UTC time. With bias 300 and
    // daylight bias -60, 02:00 UTC becomes 21:00 of the day before, then 22:00 if that falls in
    // daylight time. A result with a zero high half, less than about seven minutes past the start
    // of 1601, skips the daylight step.
    FILETIME moved = movedByMinutes(utc, -job.bias);
    if (moved.dwHighDateTime != 0 && inDaylightTime(moved))
        moved = movedByMinutes(moved, -job.daylightBias);
    return moved;
}

// The local day of the `occurrences`-th day from Monday to Friday counted
// from the start's job-local day (the start day included when it is one).
std::int64_t lastWeekdayOf(FILETIME start, std::int64_t occurrences) {
    std::int64_t day = dayOf(jobLocal(start));
    // 1601-01-01 was a Monday: day number % 7 gives 0 Monday .. 6 Sunday.
    auto weekdayFromMonday = [](std::int64_t minutes) { return (minutes / kMinutesPerDay) % 7; };
    // Without a count the start day itself is returned, even when it is a Saturday or Sunday.
    if (occurrences <= 0)
        return day;
    // A weekend start moves on to Monday, which then is the first occurrence.
    while (weekdayFromMonday(day) >= 5)
        day += kMinutesPerDay;
    // Whole weeks are jumped at once, so the loop below has at most four weekdays left to walk
    // whatever the count. For 7 occurrences from a Monday, 6 are left: one week ahead, then one
    // day, which gives Tuesday of the second week.
    std::int64_t left = occurrences - 1;
    day += (left / 5) * kMinutesPerWeek;
    for (left %= 5; left > 0;) {
        day += kMinutesPerDay;
        if (weekdayFromMonday(day) < 5)
            --left;
    }
    return day;
}

// The Windows-local start advanced by month lengths of the month table,
// `steps` times from `month` (1 to 12, wrapping), in days.
std::int64_t monthTableDays(int month, std::int64_t steps) {
    // Full years are taken at once and the rest month by month. From November with 14 steps: 365
    // for the first twelve, then 30 and 31, together 426 days.
    std::int64_t days = (steps / 12) * kDaysPerMonthCycle;
    int current = month;
    for (std::int64_t i = 0; i < steps % 12; ++i) {
        days += kMonthDays[current - 1];
        current = current == 12 ? 1 : current + 1;
    }
    return days;
}

FILETIME withYearsAdded(FILETIME time, std::int64_t years) {
    SYSTEMTIME st = brokenDown(time);
    // Keeps the year inside the range that SYSTEMTIME and FILETIME conversions accept.
    const std::int64_t year = std::clamp<std::int64_t>(st.wYear + years, 1601, 30827);
    st.wYear = static_cast<std::uint16_t>(year);
    // 29 February has no counterpart in a non-leap year: 2024-02-29 plus one year becomes
    // 2025-02-28.
    if (st.wMonth == 2 && st.wDay == 29 && !platform::isLeapYear(year))
        st.wDay = 28;
    FILETIME moved = time;
    (void)platform::systemTimeToFileTime(st, &moved);
    return moved;
}

// What the date calculations read, taken after BuildRecurrence has put the record in order:
// `interval` is at least 1, so it can serve as a divisor, and `until` already holds the default
// date when `untilWasNull` is set.
struct SeriesInputs {
    Pattern pattern;
    std::int64_t interval;
    std::int64_t occurrences; // not below 0
    int endType;
    bool untilWasNull;
    FILETIME start;
    FILETIME until;
    std::uint32_t daysOfWeek;
};

// Finds the day for the structure's EndDate word. A series that ends at a date uses `until`; one
// that ends after a count uses `until` when the record gave one and otherwise works the day out
// from the start; the remaining end types get kNoEndDate.
std::int64_t endDateOf(const SeriesInputs &s) {
    const std::int64_t occurrencesLess1 = std::max<std::int64_t>(s.occurrences - 1, 0);
    if (s.endType == RecurEndAtDate) {
        if (s.pattern == Pattern::Daily || s.pattern == Pattern::Weekday)
            return dayOf(windowsLocal(s.until));
        return dayOf(s.until);
    }
    if (s.endType != RecurEndAfterCount)
        return kNoEndDate;
    // A given end date goes before the count, so the count is not turned into a day here. Yearly
    // series get a week on top, as they do in the calculation below.
    if (!s.untilWasNull) {
        switch (s.pattern) {
        case Pattern::Daily:
        case Pattern::Weekday: return dayOf(jobLocal(windowsLocal(s.until)));
        case Pattern::Weekly:
        case Pattern::Monthly: return dayOf(windowsLocal(s.until));
        case Pattern::Yearly: return dayOfMinutes(minutesOf(s.until) + 7 * kMinutesPerDay);
        }
    }
    switch (s.pattern) {
    case Pattern::Daily:
        // The first occurrence is the start itself, so 5 occurrences at an interval of 3 days end
        // 12 days after it.
        return dayOf(jobLocal(fileTimeOfMinutes(minutesOf(s.start) + occurrencesLess1 * s.interval * kMinutesPerDay)));
    case Pattern::Weekday: return lastWeekdayOf(s.start, s.occurrences);
    case Pattern::Weekly: {
        // Whole weeks enough to hold every occurrence: a count that is not a
        // multiple of the days per week still reaches its last occurrence.
        const std::int64_t perWeek = std::max(std::popcount(s.daysOfWeek & 0x7Fu), 1);
        // Rounds up to full weeks. Three days a week, 7 occurrences and an interval of 2 give (7 +
        // 2) / 3 = 3 weeks, so the end lies 3 * 2 * 7 - 1 = 41 days after the start. An empty day
        // mask counts as one day a week, which keeps the divisor above zero.
        const std::int64_t weeks = (std::max<std::int64_t>(s.occurrences, 1) + perWeek - 1) / perWeek;
        return dayOfMinutes(minutesOf(windowsLocal(s.start)) + weeks * s.interval * kMinutesPerWeek - kMinutesPerDay);
    }
    case Pattern::Monthly: {
        const int month = brokenDown(s.start).wMonth;
        // The month indexes the month table, so a value outside 1 to 12 is replaced by January. A
        // March start with 3 occurrences every 2 months takes 4 steps: 31 + 30 + 31 + 30 = 122
        // days, and 129 with the extra week.
        const std::int64_t days = monthTableDays(month >= 1 && month <= 12 ? month : 1, occurrencesLess1 * s.interval);
        return dayOfMinutes(minutesOf(windowsLocal(s.start)) + (days + 7) * kMinutesPerDay);
    }
    case Pattern::Yearly:
        // The interval plays no part: a yearly series steps one year per occurrence, in line with
        // the fixed period of 12 months in the structure.
        return dayOfMinutes(minutesOf(withYearsAdded(windowsLocal(s.start), occurrencesLess1)) + 7 * kMinutesPerDay);
    }
    return kNoEndDate;
}

// The record's count is written for series that end after a count and for yearly ones. Others get
// a fixed value: 10 when they end at a date, and without an end 10 for daily and monthly, 0 for
// weekday and weekly.
std::int64_t occurrenceCountOf(Pattern pattern, int endType, std::int64_t occurrences) {
    if (pattern == Pattern::Yearly || endType == RecurEndAfterCount)
        return occurrences;
    if (endType == RecurEndAtDate)
        return 10;
    return pattern == Pattern::Daily || pattern == Pattern::Monthly ? 10 : 0;
}

// An unknown end type gives 0 here, while endDateOf treats it like a series without end.
std::uint32_t endTypeCode(int endType) {
    switch (endType) {
    case RecurEndAfterCount: return 0x2022;
    case RecurEndAtDate: return 0x2021;
    case RecurNoEnd: return 0x2023;
    default: return 0;
    }
}

// Gives the FirstDateTime word: how far into its repeating period the series starts, in minutes.
// For yearly series it is the start of the month within a non-leap year, from which
// MonthFromMinutes gets the month back.
std::int64_t firstDateTimeOf(const SeriesInputs &s, std::int64_t startDay, int month) {
    switch (s.pattern) {
    // With an interval of 3, a start on day 10 since 1601 leaves remainder 1, stored as 1,440.
    case Pattern::Daily: return startDay % (s.interval * kMinutesPerDay);
    case Pattern::Weekday:
    case Pattern::Weekly: {
        const std::int64_t period = s.interval * kMinutesPerWeek;
        const std::int64_t r = startDay % period;
        if (r == 0)
            return kFirstSunday;
        // Steps back from the start day to the Sunday of its week. Up to six days (8,640 minutes)
        // come off, so a smaller remainder is first raised by one period to stay above zero.
        // Weekly from a Wednesday: 2,880 + 10,080 - 3 * 1,440 = 8,640.
        return (r < kFirstSunday ? r + period : r) - kMinutesPerDay * brokenDown(windowsLocal(s.start)).wDayOfWeek;
    }
    case Pattern::Monthly: {
        const SYSTEMTIME utc = brokenDown(s.start);
        const std::int64_t i = s.interval;
        // The months since January 1601, modulo the interval, with each factor reduced before the
        // product. March 2024 at an interval of 5: 423 % 5 = 3, 12 % 5 = 2, 3 * 2 % 5 = 1, plus 2
        // for March gives 3.
        const std::int64_t k = ((utc.wMonth - 1) + ((utc.wYear - 1601) % i) * (12 % i) % i) % i;
        std::int64_t days = 0;
        // Turns that remainder into days from January on, wrapping after December for intervals
        // above 12. A remainder of 3 gives 31 + 28 + 31 = 90 days, or 129,600 minutes.
        for (std::int64_t m = 0; m < k; ++m)
            days += kMonthDays[m % 12];
        return days * kMinutesPerDay;
    }
    case Pattern::Yearly: {
        std::int64_t days = 0;
        // The cap at 13 keeps the index inside the table, and a month below 2 adds nothing. March
        // gives 31 + 28 = 59 days, or 84,960 minutes.
        for (int m = 1; m < std::min(month, 13); ++m)
            days += kMonthDays[m - 1];
        return days * kMinutesPerDay;
    }
    }
    return 0;
}

std::string patternText(Pattern pattern, std::int64_t interval) {
    char text[64];
    switch (pattern) {
    case Pattern::Weekday: return "every weekday";
    case Pattern::Daily:
        if (interval == 1)
            return "every day";
        std::snprintf(text, sizeof text, "every %lld days", static_cast<long long>(interval));
        return text;
    case Pattern::Weekly:
        if (interval == 1)
            return "every week";
        std::snprintf(text, sizeof text, "every %lld weeks", static_cast<long long>(interval));
        return text;
    case Pattern::Monthly:
        if (interval == 1)
            return "every month";
        std::snprintf(text, sizeof text, "every %lld months", static_cast<long long>(interval));
        return text;
    case Pattern::Yearly: break;
    }
    return "yearly";
}

std::string rangeText(std::int32_t occurrences, FILETIME until) {
    char text[64] = "";
    // A count other than zero goes before the date. Without one the UTC date is shown as
    // month/day/year, and a year up to 1990 leaves the range text empty.
    if (occurrences != 0) {
        std::snprintf(text, sizeof text, " for %ld occurrences", static_cast<long>(occurrences));
    } else {
        const SYSTEMTIME st = brokenDown(until);
        if (st.wYear > 1990)
            std::snprintf(text, sizeof text, " until %d/%d/%d", st.wMonth, st.wDay, st.wYear);
    }
    return text;
}

} // namespace

// Compares instead of subtracting, because a difference of 64-bit tick values would not fit the
// int result. Both pointers must be set; BuildRecurrence drops empty slots before it sorts.
int CompareBreakoutDates(const BreakoutRecord *a, const BreakoutRecord *b) {
    const FILETIME left = a->OriginalDate, right = b->OriginalDate;
    const std::uint64_t x = platform::toTicks(left), y = platform::toTicks(right);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Builds the structure and the values that go with it, and changes the record on the way:
// breakouts are sorted and moved to local time, TimeZoneName is emptied, and missing Interval and
// UntilDate values are filled in. Call it once per record, since a second call would shift the
// breakout times by the bias again.
std::optional<RecurrenceValues> BuildRecurrence(MessageRecord &record, FILETIME start, const JobTimeBias &job) {
    ItemFields &f = record.Fields;
    const int recurType = f.RecurType;
    // Depends on the RecurType constants lying in one unbroken range between these two. The check
    // comes before the record is touched, so a rejected entry keeps its fields as they were.
    if (recurType < RecurYearlyOnDate || recurType > RecurEveryWeekday) {
        com_Log("QP Warning: RecurType %d is not a recurrence pattern; the entry is written without its recurrence",
                recurType);
        return std::nullopt;
    }
    const Pattern pattern = patternOf(recurType);

    // All-day series keep their exceptions too: the readers hand them on
    // with them, and dropping them would bring deleted days back.
    const int breakoutCount = std::clamp<int>(qp::record::get(f.BreakoutCount), 0, RecordBreakoutSlots);
    // Empty slots are passed over, so the list can be shorter than BreakoutCount. The structure's
    // counts come from this list, not from the field.
    std::vector<BreakoutRecord *> breakouts;
    for (int i = 0; i < breakoutCount; ++i)
        if (record.Breakouts[i])
            breakouts.push_back(record.Breakouts[i]);
    // Breakouts with the same original date keep their slot order.
    std::stable_sort(breakouts.begin(), breakouts.end(),
                     [](const BreakoutRecord *x, const BreakoutRecord *y) { return CompareBreakoutDates(x, y) < 0; });
    // The record keeps them in that order too (when every counted slot
    // holds one, so the slots stay a permutation of themselves).
    if (static_cast<int>(breakouts.size()) == breakoutCount)
        std::copy(breakouts.begin(), breakouts.end(), record.Breakouts);
    BreakoutRecord *const *first = breakouts.data();
    const std::size_t b = breakouts.size();
    if (f.EndType == RecurEndAtDate && f.Occurrences == 0)
        f.Occurrences = 1;
    const FILETIME givenUntil = qp::record::get(f.UntilDate);
    // Must be tested before the default is put in. Otherwise endDateOf would take 2099 for a date
    // the record gave and would not work out the end from the count.
    const bool untilWasNull = com_DateIsNull(&givenUntil) != 0;
    if (untilWasNull)
        f.UntilDate = defaultUntilDate();
    // `m` counts the changed instances, `b` the changed and deleted ones together. The loops that
    // write the modified dates and the exception entries use this same test on Deleted; if one of
    // them differed, the written counts would no longer match the lists.
    std::size_t m = 0;
    for (std::size_t i = 0; i < b; ++i)
        if (first[i]->Deleted != 1)
            ++m;

    RecurrenceValues values;
    values.timeZoneStruct = TimeZoneStruct();
    (void)qp::record::setText(f.TimeZoneName, "");
    values.timeZoneDescription = TimeZoneDescription();

    // The times are changed in the record's own breakouts, through the pointers. This has to come
    // before the lists are written, as they take days and minutes from these fields without any
    // further shift.
    for (std::size_t i = 0; i < b; ++i) {
        BreakoutRecord &breakout = *first[i];
        breakout.OriginalDate = toJobWallClock(breakout.OriginalDate, job);
        breakout.Start = toJobWallClock(breakout.Start, job);
        breakout.End = toJobWallClock(breakout.End, job);
    }
    const FILETIME startDate = qp::record::get(f.StartDate), endDate = qp::record::get(f.EndDate);
    values.duration = static_cast<std::int32_t>(minutesOf(endDate) - minutesOf(startDate));
    const SYSTEMTIME zoneStart = brokenDown(zoneLocal(start));
    // Minutes after local midnight: a start at 14:30 gives 870.
    values.startTimeOffset = static_cast<std::uint32_t>(zoneStart.wHour * 60 + zoneStart.wMinute);
    com_Log("debug2: altstartmins=%lu", static_cast<unsigned long>(values.startTimeOffset));
    // The series' first day in local time. With bias 300, 03:30 UTC outside daylight time is 22:30
    // of the day before, so that earlier day is stored.
    const std::int64_t startDay =
        dayOfMinutes(minutesOf(start) + (inDaylightTime(start) ? 60 : 0) - static_cast<std::int64_t>(job.bias));
    // Has to happen before `series` is filled: firstDateTimeOf divides by the interval for daily,
    // weekly and monthly patterns.
    if (f.Interval <= 0)
        f.Interval = 1;

    const SeriesInputs series{pattern,
                              f.Interval,
                              std::max<std::int64_t>(qp::record::get(f.Occurrences), 0),
                              f.EndType,
                              untilWasNull,
                              start,
                              qp::record::get(f.UntilDate),
                              static_cast<std::uint32_t>(static_cast<std::int32_t>(f.DaysOfWeek))};
    const std::int32_t index = f.Index, daysOfWeek = f.DaysOfWeek, dayOfMonth = f.Day;

    // The words must go in exactly this order, because a reader finds them by offset: layoutOf
    // looks for the PatternType at byte 6 and for the pattern's own words at byte 22.
    Structure s;
    s.u16(kReaderVersion);
    s.u16(kWriterVersion);
    // RecurFrequency, PatternType, Period and the pattern's own words. A
    // monthly series is laid out by its Index (the nth weekday when set,
    // the day of the month when not), and its PatternType says which, so
    // the words that follow are read where they were written.
    std::uint16_t frequency = 0x200D, patternType = 2;
    // These starting values are the yearly ones; the other patterns replace frequency and period,
    // and the yearly case sets just the type and its words.
    std::int64_t period = 12;
    std::vector<std::int64_t> specific;
    switch (pattern) {
    case Pattern::Daily:
        frequency = 0x200A;
        patternType = 0;
        // A daily period is in minutes, so every 3 days is 4,320. Weekly patterns count weeks
        // here, monthly and yearly ones months.
        period = series.interval * kMinutesPerDay;
        break;
    case Pattern::Weekday:
        frequency = 0x200A;
        patternType = 1;
        period = 1;
        specific = {kMondayToFriday};
        break;
    case Pattern::Weekly:
        frequency = 0x200B;
        patternType = 1;
        period = series.interval;
        specific = {daysOfWeek};
        break;
    case Pattern::Monthly:
        frequency = 0x200C;
        period = series.interval;
        patternType = index != 0 ? 3 : 2;
        specific = index != 0 ? std::vector<std::int64_t>{daysOfWeek, index} : std::vector<std::int64_t>{dayOfMonth};
        break;
    case Pattern::Yearly:
        // Yearly series choose their layout by RecurType, while monthly ones go by Index.
        patternType = recurType == RecurYearlyOnWeekday ? 3 : 2;
        specific = recurType == RecurYearlyOnWeekday ? std::vector<std::int64_t>{daysOfWeek, index}
                                                     : std::vector<std::int64_t>{dayOfMonth};
        break;
    }
    s.u16(frequency);
    s.u16(patternType);
    s.u16(0); // CalendarType
    s.u32(firstDateTimeOf(series, startDay, f.Month));
    s.u32(period);
    s.u32(0); // SlidingFlag
    // The number of words has to fit the PatternType: none for 0, one for 1 and 2, two for 3.
    // patternSpecificSize expects the same, and a mismatch would shift every field after this
    // point.
    for (std::int64_t word : specific)
        s.u32(word);
    s.u32(endTypeCode(series.endType));
    s.u32(occurrenceCountOf(pattern, series.endType, series.occurrences));
    s.u32(0); // FirstDOW
    // Changed instances are counted and listed here as well as among the modified dates below: the
    // original day is taken out, then the new one is added.
    s.u32(static_cast<std::int64_t>(b));
    // Each instance on its local day: the breakouts are in local time
    // already, so a late-evening or early-morning instance keeps its day.
    for (std::size_t i = 0; i < b; ++i)
        s.u32(dayOf(first[i]->OriginalDate));
    s.u32(static_cast<std::int64_t>(m));
    for (std::size_t i = 0; i < b; ++i)
        if (first[i]->Deleted != 1)
            s.u32(dayOf(first[i]->Start));
    s.u32(startDay);
    s.u32(endDateOf(series));
    s.u32(kReaderVersion2);
    s.u32(kWriterVersion2);
    s.u32(values.startTimeOffset);
    // Counted from the midnight of the start day, so it may pass 1,440: 23:30 for 60 minutes gives
    // 1,410 + 60 = 1,470.
    s.u32(static_cast<std::int64_t>(values.startTimeOffset) + values.duration);
    s.u16(static_cast<std::uint32_t>(m));
    for (std::size_t i = 0; i < b; ++i) {
        const BreakoutRecord &breakout = *first[i];
        if (breakout.Deleted == 1)
            continue;
        // One entry is 14 bytes: three times of four bytes and the flags. With no flags set no
        // further fields follow, and exceptionEnd finds the next entry right after.
        s.u32(minutesOf(breakout.Start));
        s.u32(minutesOf(breakout.End));
        // The instance it replaces, at its original local time: how a
        // reader finds the deleted date it belongs to.
        s.u32(minutesOf(breakout.OriginalDate));
        s.u16(0); // OverrideFlags
    }
    // Three breakouts of which two are changed add 3 * 30 - 2 * 8 = 74 zero bytes. As `m` is at
    // most `b`, the sum cannot drop below the bytes already written, so take() pads and does not
    // cut.
    const std::size_t length =
        std::max(s.size() + kTailPerBreakout * b - kTailLessPerChange * m, kRecurrenceMinimumSize);
    values.structure = s.take(length);

    // Joins both parts, for example "every 2 weeks for 10 occurrences".
    values.description = patternText(pattern, series.interval) + rangeText(f.Occurrences, qp::record::get(f.UntilDate));
    if (values.description.size() > kTimeZoneTextLimit)
        values.description.resize(kTimeZoneTextLimit);
    values.clipStart = start;
    // Holds the default date when the record had no UntilDate, whatever EndDate the structure
    // carries.
    values.clipEnd = qp::record::get(f.UntilDate);
    values.recurrenceType = recurrenceTypeOf(pattern);
    return values;
}

// Builds the values from the record, which BuildRecurrence changes, and sets them on `message` as
// named properties. If there is no valid pattern, no property is set. The result of each call is
// dropped, so one that fails does not keep the later ones from being tried.
void WriteRecurrence(ExhState &state, MessageRecord &record, mapi::IMAPIProp *message, FILETIME start, FILETIME end,
                     RecurrenceForm form) {
    (void)end;
    const JobTimeBias job{state.session.bias, state.session.daylightBias};
    const std::optional<RecurrenceValues> values = BuildRecurrence(record, start, job);
    if (!values)
        return;
    // Binary values are handed over as hex text.
    const std::string structure = hexText(values->structure);
    // Fills the time argument of the calls whose value is not a time; in the same way "" and 0
    // fill the text and number arguments that a type does not use.
    const FILETIME none{};
    // A task takes just the structure and the recurring flag, under the task form's own ids, and
    // leaves before the appointment properties.
    if (form == RecurrenceForm::Task) {
        (void)SetCalendarNamedProp(state, CalendarSet::Task, message, kTaskRecurrence, structure, 0, none,
                                   CalendarValue::Binary);
        (void)SetCalendarNamedProp(state, CalendarSet::Task, message, kTaskFRecurring, "", 1, none,
                                   CalendarValue::Boolean);
        return;
    }
    const CalendarSet appointment = CalendarSet::Appointment;
    (void)SetCalendarNamedProp(state, appointment, message, kClipEnd, "", 0, values->clipEnd, CalendarValue::Time);
    (void)SetCalendarNamedProp(state, appointment, message, kAppointmentDuration, "", values->duration, none,
                               CalendarValue::Long);
    (void)SetCalendarNamedProp(state, appointment, message, kTimeZoneStructId, hexText(values->timeZoneStruct), 0, none,
                               CalendarValue::Binary);
    (void)SetCalendarNamedProp(state, appointment, message, kAppointmentRecur, structure, 0, none,
                               CalendarValue::Binary);
    (void)SetCalendarNamedProp(state, appointment, message, kRecurrencePattern, values->description, 0, none,
                               CalendarValue::Text8);
    (void)SetCalendarNamedProp(state, appointment, message, kTimeZoneDescriptionId, values->timeZoneDescription, 0,
                               none, CalendarValue::Text8);
    (void)SetCalendarNamedProp(state, appointment, message, kClipStart, "", 0, values->clipStart, CalendarValue::Time);
    (void)SetCalendarNamedProp(state, appointment, message, kRecurrenceType, "", values->recurrenceType, none,
                               CalendarValue::Long);
    (void)SetCalendarNamedProp(state, appointment, message, kRecurring, "", 1, none, CalendarValue::Boolean);
    (void)SetCalendarNamedProp(state, CalendarSet::Common, message, kSideEffects, "", kSideEffectsValue, none,
                               CalendarValue::Long, 1);
}

} // namespace qp::exh
