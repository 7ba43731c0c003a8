// Reading an appointment's binary recurrence structure into the record.
#include "connectors/kit/recurrence_structure.h"

#include <algorithm>
#include <vector>

#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::connector {

namespace {

// Decodes a little-endian recurrence structure, whose times are local minutes, into a record's
// recurrence fields and breakouts. ReadRecurrence goes through the bytes once with a Cursor,
// gathers a Pattern for applyPattern to translate, and makes a breakout for each deleted date.
// Breakouts hold local days while modified dates and exceptions are matched to them, and are
// turned to UTC only afterwards; that order matters. RecurrenceStartTimeOffset walks the same
// layout by skipping, so a change to the layout has to be made in both.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;
constexpr std::int64_t kMinutesPerDay = 1'440;
// Bounds the breakouts that one structure can make the record allocate.
constexpr std::uint32_t kMostDeletions = 5'000;
// The sum 2 + 4 + 8 + 16 + 32: one bit a day, with Monday at bit 1.
constexpr int kMondayToFriday = 62;

// RecurFrequency, by its low byte.
constexpr std::uint8_t kDaily = 0x0A;
constexpr std::uint8_t kWeekly = 0x0B;
constexpr std::uint8_t kMonthly = 0x0C;
constexpr std::uint8_t kYearly = 0x0D;
// PatternType.
constexpr std::uint16_t kPatternDay = 0;
constexpr std::uint16_t kPatternWeek = 1;
constexpr std::uint16_t kPatternMonth = 2;
constexpr std::uint16_t kPatternMonthNth = 3;
constexpr std::uint16_t kPatternMonthEnd = 4;
// EndType.
constexpr std::uint32_t kEndAfterDate = 0x2021;
constexpr std::uint32_t kEndNever = 0x2023;
constexpr std::uint32_t kEndNeverOld = 0xFFFFFFFF;
// OverrideFlags of an ExceptionInfo, and the fields each brings.
constexpr std::uint16_t kOverrideSubject = 0x0001;
constexpr std::uint16_t kOverrideLocation = 0x0010;
constexpr std::uint16_t kOverrideFourByteFields[] = {0x0002, 0x0004, 0x0008, 0x0020, 0x0040, 0x0080, 0x0100};
constexpr std::uint16_t kHighestOverrideFlags = 1'023;

// Little-endian values read in order; past the end every read gives 0 and
// `ok` turns false.
class Cursor {
public:
    // Only a view is kept, so the bytes must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    void skip(std::size_t count) {
        // Compares with what is left instead of adding to `at_`, so a huge count cannot overflow;
        // `at_` never passes the size, so the subtraction cannot wrap.
        if (count > bytes_.size() - at_) {
            ok_ = false;
            at_ = bytes_.size();
        } else {
            at_ += count;
        }
    }
    bool ok() const { return ok_; }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    std::uint64_t take(std::size_t width) {
        // A value that is only partly there is not read at all. The cursor moves to the end and
        // `ok_` stays false from then on, so callers can make many reads and test once.
        if (width > bytes_.size() - at_) {
            ok_ = false;
            at_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        // The lowest byte comes first: the bytes 0x0B 0x20 give 0x200B.
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += width;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

FILETIME fromMinutes(std::int64_t minutes) {
    // Zero and negative minutes become time 0; cast to unsigned, a negative count would turn into
    // a huge one.
    const std::uint64_t ticks = minutes > 0 ? static_cast<std::uint64_t>(minutes) * kTicksPerMinute : 0;
    return FILETIME{static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu), static_cast<std::uint32_t>(ticks >> 32)};
}

std::int64_t minutesOf(FILETIME time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Drops any part of a minute, so a time made by fromMinutes comes back exactly.
    return static_cast<std::int64_t>(ticks / kTicksPerMinute);
}

// The first minute of the day that holds `minutes`: 1,500 gives 1,440.
std::int64_t dayOf(std::int64_t minutes) { return minutes - minutes % kMinutesPerDay; }

// A local time of the structure as UTC.
std::int64_t toUtc(std::int64_t localMinutes, const RecurrenceClock &clock) {
    // The biases are added to local time. With a bias of 300 and a daylight bias of -60, local
    // minute 600 becomes 900, or 840 in daylight time.
    std::int64_t utc = localMinutes + clock.biasMinutes;
    // The daylight test gets the time as UTC by the standard bias; without a test, that bias alone
    // applies.
    if (clock.inDaylight && clock.inDaylight(utc))
        utc += clock.daylightBiasMinutes;
    return utc;
}

// The pattern: which RecurType, with its fields, or false for a pattern
// this reader does not know.
struct Pattern {
    std::uint8_t frequency = 0;
    std::uint16_t type = 0;
    std::uint32_t firstDateTime = 0;
    std::uint32_t period = 0;
    std::uint32_t days = 0;  // DaysOfWeek of a weekly or nth pattern
    std::uint32_t day = 0;   // Day of a monthly or yearly pattern
    std::uint32_t index = 0; // N of an nth pattern
};

// Weekly and daily patterns return from inside the switch, since they have no day of the month.
// Yearly and monthly ones break out of it to share the code that sets the day, or the weekday and
// index. On false the caller clears the fields.
bool applyPattern(const Pattern &p, ItemFields &f) {
    switch (p.frequency) {
    case kYearly:
        if (p.type != kPatternMonth && p.type != kPatternMonthEnd && p.type != kPatternMonthNth)
            return false;
        f.RecurType = p.type == kPatternMonthNth ? RecurYearlyOnWeekday : RecurYearlyOnDate;
        // The Period counts months: 12 for every year, 24 for every other.
        f.Interval = std::max<std::int32_t>(1, static_cast<std::int32_t>(p.period / 12));
        f.Month = MonthFromMinutes(p.firstDateTime);
        break;
    case kMonthly:
        if (p.type != kPatternMonth && p.type != kPatternMonthEnd && p.type != kPatternMonthNth)
            return false;
        f.RecurType = p.type == kPatternMonthNth ? RecurMonthlyOnWeekday : RecurMonthlyOnDate;
        f.Interval = static_cast<std::int32_t>(p.period);
        break;
    case kWeekly:
        f.RecurType = RecurWeekly;
        f.Interval = static_cast<std::int32_t>(p.period);
        f.DaysOfWeek = static_cast<std::int32_t>(p.days);
        return true;
    case kDaily:
        // The Period and the days read from the structure are not used for this pattern.
        if (p.type != kPatternDay) {
            // Every weekday: weekly on Monday to Friday.
            f.RecurType = RecurWeekly;
            f.Interval = 1;
            f.DaysOfWeek = kMondayToFriday;
        } else {
            f.RecurType = RecurDaily;
            // A daily Period counts minutes: 4,320 is every 3 days. Less than a day gives 0, which
            // ReadRecurrence raises to 1.
            f.Interval = static_cast<std::int32_t>(p.period / kMinutesPerDay);
        }
        return true;
    default: return false;
    }
    if (p.type == kPatternMonthNth) {
        f.DaysOfWeek = static_cast<std::int32_t>(p.days);
        // 1 to 4, or 5 for the last such day of the month.
        f.Index = p.index >= 1 && p.index <= 5 ? static_cast<std::int32_t>(p.index) : 1;
    } else {
        f.Day = static_cast<std::int32_t>(p.day);
    }
    return true;
}

// Leaves BreakoutCount alone, so breakouts the record already had stay valid.
void clearRecurrence(ItemFields &f) {
    f.RecurType = RecurNone;
    f.Interval = 0;
    f.Index = 0;
    f.DaysOfWeek = 0;
    f.Month = 0;
    f.Day = 0;
    f.EndType = 0;
    f.Occurrences = 0;
    f.UntilDate = FILETIME{};
}

} // namespace

int MonthFromMinutes(std::uint32_t minutes) {
    // The first minute of months 2 to 12 of a non-leap year.
    static constexpr std::uint32_t kMonthStarts[] = {44'640,  84'960,  129'600, 172'800, 217'440, 260'640,
                                                     305'280, 349'920, 393'120, 437'760, 480'960};
    // Counts the month starts reached: 90,000 is past 44,640 and 84,960 but not 129,600, so the
    // month is 3.
    int month = 1;
    for (std::uint32_t start : kMonthStarts)
        if (minutes >= start)
            ++month;
    return month;
}

std::optional<std::uint32_t> RecurrenceStartTimeOffset(std::span<const std::uint8_t> structure) {
    Cursor c(structure);
    // The two versions and the frequency.
    c.skip(6);
    const std::uint16_t type = c.u16();
    // CalendarType, FirstDateTime, Period and SlidingFlag: 2 + 4 + 4 + 4 bytes.
    c.skip(14);
    switch (type) {
    case kPatternDay: break;
    case kPatternMonthNth:
    case 0x000B: c.skip(8); break;
    default: c.skip(4); break;
    }
    // The end type, the occurrence count and FirstDOW.
    c.skip(12);
    // The deleted dates, then the modified ones: each list is a count followed by that many 4-byte
    // dates. A count larger than the data sends the cursor to the end, and the test below catches
    // it.
    c.skip(static_cast<std::size_t>(c.u32()) * 4);
    c.skip(static_cast<std::size_t>(c.u32()) * 4);
    // StartDate, EndDate and the second pair of versions.
    c.skip(16);
    const std::uint32_t offset = c.u32();
    if (!c.ok())
        return std::nullopt;
    return offset;
}

RecurrenceRead ReadRecurrence(std::span<const std::uint8_t> structure, MessageRecord &record,
                              const RecurrenceClock &clock) {
    ItemFields &f = record.Fields;
    Cursor c(structure);
    c.skip(4); // ReaderVersion, WriterVersion
    Pattern p;
    // Only the low byte tells the frequency: 0x200B is weekly through its 0x0B.
    p.frequency = static_cast<std::uint8_t>(c.u16() & 0xFF);
    p.type = c.u16();
    c.skip(2); // CalendarType
    p.firstDateTime = c.u32();
    p.period = c.u32();
    c.skip(4); // SlidingFlag
    // This part is 0, 4 or 8 bytes long depending on the type; a wrong length would shift every
    // value after it.
    switch (p.type) {
    case kPatternDay: break;
    case kPatternWeek: p.days = c.u32(); break;
    case kPatternMonthNth:
    case 0x000B: // the same in the Hijri calendar
        p.days = c.u32();
        p.index = c.u32();
        break;
    default: p.day = c.u32(); break;
    }
    const std::uint32_t endType = c.u32();
    const std::uint32_t occurrences = c.u32();
    c.skip(4); // FirstDOW
    const std::uint32_t deletedCount = c.u32();
    // One test covers all the reads above. No field has been written yet, so a structure this
    // short leaves the record as it was, while the two failures below clear the recurrence.
    if (!c.ok())
        return RecurrenceRead::TooShort;
    if (deletedCount > kMostDeletions) {
        com_Log("QP Warning: Invalid recur block found, nExcepts=%u, breakout count=%d", deletedCount,
                record::get(f.BreakoutCount));
        clearRecurrence(f);
        return RecurrenceRead::TooManyDeletions;
    }
    if (!applyPattern(p, f)) {
        clearRecurrence(f);
        return RecurrenceRead::NotRead;
    }
    // Every end type not named here counts as ending after a number of occurrences.
    f.EndType = endType == kEndAfterDate                          ? RecurEndAtDate
                : endType == kEndNever || endType == kEndNeverOld ? RecurNoEnd
                                                                  : RecurEndAfterCount;
    f.Occurrences = static_cast<std::int32_t>(occurrences);
    if (record::get(f.Interval) <= 0)
        f.Interval = 1;

    std::vector<std::uint32_t> deleted;
    for (std::uint32_t i = 0; i < deletedCount && c.ok(); ++i)
        deleted.push_back(c.u32());
    const std::uint32_t modifiedCount = c.u32();
    std::vector<std::uint32_t> modified;
    // This count has no cap of its own; the bytes left bound the list.
    for (std::uint32_t i = 0; i < modifiedCount && c.ok() && c.left() >= 4; ++i)
        modified.push_back(c.u32());
    c.skip(4); // StartDate
    // The day of this date becomes UntilDate at the end: 14,400 gives 15,839, the last minute of
    // that day, before the change to UTC.
    const std::uint32_t endDate = c.u32();
    c.skip(8); // ReaderVersion2, WriterVersion2
    const std::uint32_t startTimeOffset = c.u32();
    c.skip(4); // EndTimeOffset
    const std::uint16_t exceptionCount = c.u16();
    // When the structure breaks off before this point, the pattern is still kept and the result is
    // still Read, but the exceptions are not read and UntilDate is not set.
    const bool haveTail = c.ok();

    // One breakout per deleted instance: its local day, for now.
    const int first = record::get(f.BreakoutCount);
    for (std::uint32_t date : deleted) {
        const int slot = record::get(f.BreakoutCount);
        // When a breakout cannot be had, the remaining dates are dropped; BreakoutCount grows only
        // once a slot is filled, so the loops below never meet an empty one.
        if (com_AllocBreakout(&record) != 1 || !record.Breakouts[slot])
            break;
        BreakoutRecord &b = *record.Breakouts[slot];
        // Holds until a modified date or an exception shows that the instance was changed, not
        // removed.
        b.Deleted = 1;
        b.OriginalDate = fromMinutes(date);
        f.BreakoutCount = slot + 1;
    }
    const int last = record::get(f.BreakoutCount);
    // Searches only this call's breakouts, from `first` up to `last`, and works only while their
    // OriginalDate is still a local day.
    auto findDay = [&](std::int64_t day) -> BreakoutRecord * {
        for (int i = first; i < last; ++i)
            if (minutesOf(record.Breakouts[i]->OriginalDate) == day)
                return record.Breakouts[i];
        return nullptr;
    };
    for (std::uint32_t date : modified)
        if (BreakoutRecord *b = findDay(dayOf(date)))
            b->Deleted = 0;
    // As many exceptions as deleted dates means that each of those instances was changed, so none
    // stays deleted, even if its modified date found no match.
    if (haveTail && last - first == static_cast<int>(exceptionCount))
        for (int i = first; i < last; ++i)
            record.Breakouts[i]->Deleted = 0;

    // The changed instances: their new times, in UTC.
    std::vector<bool> timed(static_cast<std::size_t>(last - first), false);
    for (std::uint16_t e = 0; haveTail && e < exceptionCount && c.ok(); ++e) {
        const std::uint32_t start = c.u32();
        const std::uint32_t end = c.u32();
        const std::uint32_t original = c.u32();
        const std::uint16_t flags = c.u16();
        // Flags above the known range mean the cursor is not at an exception, so nothing after
        // them can be read either.
        if (!c.ok() || flags > kHighestOverrideFlags)
            break;
        if (flags & kOverrideSubject) {
            c.skip(2);
            c.skip(c.u16());
        }
        for (std::uint16_t flag : kOverrideFourByteFields)
            if (flags & flag)
                c.skip(4);
        if (flags & kOverrideLocation) {
            c.skip(2);
            c.skip(c.u16());
        }
        for (int i = first; i < last; ++i) {
            BreakoutRecord &b = *record.Breakouts[i];
            // A breakout already timed holds a UTC start in OriginalDate, no longer a local day,
            // so it must not be compared again. Of two breakouts for the same day, a second
            // exception thus takes the second one.
            if (timed[static_cast<std::size_t>(i - first)] || minutesOf(b.OriginalDate) != dayOf(original))
                continue;
            b.Deleted = 0;
            b.Start = fromMinutes(toUtc(start, clock));
            b.End = fromMinutes(toUtc(end, clock));
            b.OriginalDate = fromMinutes(toUtc(original, clock));
            timed[static_cast<std::size_t>(i - first)] = true;
            break;
        }
    }
    // The others (deleted, or changed without times) name the instance
    // they stand for by its start: their local day at the series' start
    // time, in UTC.
    for (int i = first; i < last; ++i) {
        if (timed[static_cast<std::size_t>(i - first)])
            continue;
        BreakoutRecord &b = *record.Breakouts[i];
        // For local day 1,440, a series start of 540 and a bias of 60, the instance is named by
        // minute 2,040.
        b.OriginalDate = fromMinutes(toUtc(minutesOf(b.OriginalDate) + startTimeOffset, clock));
    }
    // The last date of the series, as the last minute of its last day: a
    // writer takes the day of it back, and every instance of that day
    // starts no later.
    if (haveTail)
        f.UntilDate = fromMinutes(toUtc(dayOf(static_cast<std::int64_t>(endDate) + kMinutesPerDay) - 1, clock));
    return RecurrenceRead::Read;
}

} // namespace qp::connector
