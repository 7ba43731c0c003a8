// The recurrence structure reader: patterns, ends, deleted and changed
// instances, and structures that are cut off or too large.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectors/kit/recurrence_structure.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"

namespace qp::connector {
namespace {

// Minutes in a day, 24 * 60. The dates of the structure are counts of minutes, so whole days are
// added as multiples of this.
constexpr std::int64_t kDay = 1'440;
// 2011-03-01 00:00 in minutes since 1601 (a Tuesday).
constexpr std::uint32_t kMarch1 = 215'925'120;

// Collects the bytes of a structure with the low byte first, so 0x3004 goes out as 04 then 30. u16
// takes a 32-bit value and writes just its low 16 bits.
struct Builder {
    std::vector<std::uint8_t> bytes;
    void u16(std::uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// The new start, the new end and the original start of one changed instance, in local minutes on
// the same scale as kMarch1.
struct ExceptionEntry {
    std::uint32_t start, end, original;
};

// The fields of one structure, preset to a weekly series on Tuesday without an end, so a test sets
// only what it is about. The counts are not fields: build() takes them from the vectors.
struct Structure {
    std::uint16_t frequency = 0x200B, patternType = 1;
    std::uint32_t firstDateTime = 0, period = 1;
    std::vector<std::uint32_t> specific{4};
    std::uint32_t endType = 0x2023, occurrences = 10;
    std::vector<std::uint32_t> deleted, modified;
    std::uint32_t startDate = kMarch1, endDate = 0x5AE980DF;
    std::uint32_t startTimeOffset = 600, endTimeOffset = 660; // 10:00 to 11:00
    std::vector<ExceptionEntry> exceptions;

    // Writes the fields in the order in which the reader expects them. There are no field names or
    // offsets in the bytes, so a field added, dropped or resized here shifts all that follows it.
    std::vector<std::uint8_t> build() const {
        Builder b;
        b.u16(0x3004);
        b.u16(0x3004);
        b.u16(frequency);
        b.u16(patternType);
        b.u16(0);
        b.u32(firstDateTime);
        b.u32(period);
        b.u32(0);
        // No count goes before these values. Their number follows from the pattern type: none for
        // type 0, one for types 1 and 2, two for type 3.
        for (std::uint32_t v : specific)
            b.u32(v);
        b.u32(endType);
        b.u32(occurrences);
        b.u32(0);
        b.u32(static_cast<std::uint32_t>(deleted.size()));
        for (std::uint32_t v : deleted)
            b.u32(v);
        b.u32(static_cast<std::uint32_t>(modified.size()));
        for (std::uint32_t v : modified)
            b.u32(v);
        b.u32(startDate);
        b.u32(endDate);
        b.u32(0x3006);
        b.u32(0x3009);
        b.u32(startTimeOffset);
        b.u32(endTimeOffset);
        // This count takes 16 bits, unlike the 32-bit counts of the deleted and modified dates.
        b.u16(static_cast<std::uint32_t>(exceptions.size()));
        for (const ExceptionEntry &e : exceptions) {
            b.u32(e.start);
            b.u32(e.end);
            b.u32(e.original);
            b.u16(0x0001 | 0x0010); // a subject and a location of their own
            for (const char *text : {"Moved", "Room 2"}) {
                const std::string t(text);
                // Each text has two lengths before it, the first one larger than the second, and
                // no NUL after it: "Moved" goes out as 6, 5 and five bytes.
                b.u16(static_cast<std::uint32_t>(t.size() + 1));
                b.u16(static_cast<std::uint32_t>(t.size()));
                b.bytes.insert(b.bytes.end(), t.begin(), t.end());
            }
        }
        b.u32(0);
        b.u32(0);
        return b.bytes;
    }
};

// A FILETIME counts 100-nanosecond ticks since 1601, 600,000,000 to the minute. The division drops
// seconds, so two times within one minute compare equal.
std::int64_t minutes(FILETIME t) {
    return static_cast<std::int64_t>(((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 600'000'000ULL);
}

// A structure and the record fields it must produce. The members after `structure` stand in the
// order in which the test compares them.
struct PatternCase {
    const char *name;
    Structure structure;
    int recurType, interval, daysOfWeek, index, month, day, endType, occurrences;
};

// Lets a failed case print its name instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const PatternCase &c) { return out << c.name; }

// A default structure with its pattern replaced; dates, times and occurrences keep their defaults.
Structure with(std::uint16_t frequency, std::uint16_t patternType, std::uint32_t period,
               std::vector<std::uint32_t> specific, std::uint32_t endType = 0x2023, std::uint32_t first = 0) {
    Structure s;
    s.frequency = frequency;
    s.patternType = patternType;
    s.period = period;
    s.specific = std::move(specific);
    s.endType = endType;
    s.firstDateTime = first;
    return s;
}

// The period is in minutes for days (3 * 1,440 gives interval 3) and in months for years (24 gives
// interval 2). Weekdays are bits: Monday 2 and Friday 32 make 34, Monday to Friday 62. The yearly
// rows take their month from the first minute: 44,640 is 31 days, so February, and 84,960 is 59
// days, so March.
const PatternCase kPatterns[] = {
    {"WeeklyOnTuesday", with(0x200B, 1, 1, {4}), RecurWeekly, 1, 4, 0, 0, 0, RecurNoEnd, 10},
    {"EveryOtherWeekMondayFriday", with(0x200B, 1, 2, {2 | 32}, 0x2022), RecurWeekly, 2, 34, 0, 0, 0,
     RecurEndAfterCount, 10},
    {"EveryThreeDays", with(0x200A, 0, 3 * 1'440, {}, 0x2021), RecurDaily, 3, 0, 0, 0, 0, RecurEndAtDate, 10},
    {"EveryWeekdayIsWeeklyMondayToFriday", with(0x200A, 1, 1, {62}), RecurWeekly, 1, 62, 0, 0, 0, RecurNoEnd, 10},
    {"MonthlyOnThe15th", with(0x200C, 2, 1, {15}), RecurMonthlyOnDate, 1, 0, 0, 0, 15, RecurNoEnd, 10},
    {"LastFridayOfEveryOtherMonthStaysLast", with(0x200C, 3, 2, {32, 5}), RecurMonthlyOnWeekday, 2, 32, 5, 0, 0,
     RecurNoEnd, 10},
    {"YearlyOnFebruary14", with(0x200D, 2, 12, {14}, 0x2023, 44'640), RecurYearlyOnDate, 1, 0, 0, 2, 14, RecurNoEnd,
     10},
    {"SecondMondayOfMarchEveryOtherYear", with(0x200D, 3, 24, {2, 2}, 0xFFFFFFFF, 84'960), RecurYearlyOnWeekday, 2, 2,
     2, 3, 0, RecurNoEnd, 10},
};

class RecurrencePatterns : public ::testing::TestWithParam<PatternCase> {
protected:
    test::EngineJob job_;
};

TEST_P(RecurrencePatterns, FillTheRecordsFields) {
    const PatternCase &c = GetParam();
    auto record = std::make_unique<MessageRecord>();
    const std::vector<std::uint8_t> bytes = c.structure.build();
    ASSERT_EQ(ReadRecurrence(bytes, *record, RecurrenceClock{}), RecurrenceRead::Read);
    const ItemFields &f = record->Fields;
    EXPECT_EQ(record::get(f.RecurType), c.recurType);
    EXPECT_EQ(record::get(f.Interval), c.interval);
    EXPECT_EQ(record::get(f.DaysOfWeek), c.daysOfWeek);
    EXPECT_EQ(record::get(f.Index), c.index);
    EXPECT_EQ(record::get(f.Month), c.month);
    EXPECT_EQ(record::get(f.Day), c.day);
    EXPECT_EQ(record::get(f.EndType), c.endType);
    // The count is copied even for a series without an end; EndType tells whether it means
    // anything.
    EXPECT_EQ(record::get(f.Occurrences), c.occurrences);
    EXPECT_EQ(record::get(f.BreakoutCount), 0);
}

// The name becomes part of the test's name, where googletest takes no spaces or punctuation, so
// the names in the table are single words.
INSTANTIATE_TEST_SUITE_P(Kinds, RecurrencePatterns, ::testing::ValuesIn(kPatterns),
                         [](const auto &info) { return std::string(info.param.name); });

class RecurrenceInstances : public ::testing::Test {
protected:
    test::EngineJob job_;
};

// A weekly series at 10:00 local, two hours ahead of UTC (bias -120): the
// instance of March 8 is deleted, that of March 15 moved to 14:00-15:30.
TEST_F(RecurrenceInstances, DeletedAndChangedOnesBecomeBreakoutsInUtc) {
    Structure s;
    s.endType = 0x2021;
    // The end date is the midnight that begins the last day. UntilDate is expected in the last
    // local minute of that day, hence 29 days less one minute, and less 120 for UTC.
    s.endDate = kMarch1 + 28 * kDay;
    // The moved instance stands in both the deleted and the modified dates, yet must come out as
    // one breakout: two are expected below, not three.
    s.deleted = {kMarch1 + 7 * kDay, kMarch1 + 14 * kDay};
    s.modified = {kMarch1 + 14 * kDay};
    // Minutes after midnight: 840 is 14:00, 930 is 15:30 and 600 the original 10:00.
    s.exceptions = {{kMarch1 + 14 * kDay + 840, kMarch1 + 14 * kDay + 930, kMarch1 + 14 * kDay + 600}};
    auto record = std::make_unique<MessageRecord>();
    RecurrenceClock clock;
    // The bias is added to local time to get UTC: 600 - 120 = 480, so 10:00 local is 08:00 UTC.
    clock.biasMinutes = -120;
    ASSERT_EQ(ReadRecurrence(s.build(), *record, clock), RecurrenceRead::Read);
    ASSERT_EQ(record::get(record->Fields.BreakoutCount), 2);
    const BreakoutRecord &deleted = *record->Breakouts[0];
    EXPECT_EQ(deleted.Deleted, 1);
    // The deleted date is a bare midnight; the 600 comes from the start time of the series.
    EXPECT_EQ(minutes(deleted.OriginalDate), kMarch1 + 7 * kDay + 600 - 120);
    const BreakoutRecord &changed = *record->Breakouts[1];
    EXPECT_EQ(changed.Deleted, 0);
    EXPECT_EQ(minutes(changed.OriginalDate), kMarch1 + 14 * kDay + 600 - 120);
    EXPECT_EQ(minutes(changed.Start), kMarch1 + 14 * kDay + 840 - 120);
    EXPECT_EQ(minutes(changed.End), kMarch1 + 14 * kDay + 930 - 120);
    // The series ends with the day of its last instance.
    EXPECT_EQ(minutes(record->Fields.UntilDate), kMarch1 + 29 * kDay - 120 - 1);
    com_Deallocate(record.get(), job_.workDir().c_str());
}

TEST_F(RecurrenceInstances, MoreThanFiveThousandDeletionsLeaveNoRecurrence) {
    Structure s;
    // One date more than five thousand. They are all the same date, so it is their count that is
    // refused.
    s.deleted.assign(5'001, kMarch1);
    auto record = std::make_unique<MessageRecord>();
    EXPECT_EQ(ReadRecurrence(s.build(), *record, RecurrenceClock{}), RecurrenceRead::TooManyDeletions);
    // The refusal leaves the pattern out as well, so the item stays a single one.
    EXPECT_EQ(record::get(record->Fields.RecurType), 0);
    EXPECT_EQ(record::get(record->Fields.BreakoutCount), 0);
    EXPECT_TRUE(job_.logHas("QP Warning: Invalid recur block found, nExcepts=5001, breakout count=0"));
}

TEST_F(RecurrenceInstances, ACutStructureIsReadNoFurtherThanItsEnd) {
    Structure s;
    s.deleted = {kMarch1 + 7 * kDay};
    s.exceptions = {{kMarch1 + 7 * kDay + 840, kMarch1 + 7 * kDay + 930, kMarch1 + 7 * kDay + 600}};
    const std::vector<std::uint8_t> whole = s.build();
    // Tries each length from nothing to one byte short of the whole, so a cut falls inside each
    // field once.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        auto record = std::make_unique<MessageRecord>();
        // Its own copy, so that the address checker sees a read past the end.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const RecurrenceRead read = ReadRecurrence(cut, *record, RecurrenceClock{});
        // 42 bytes reach to the end of the deleted count: 10 for the five 16-bit fields, 12 for
        // the next three, 4 for the weekdays, 12 for the end type, the occurrences and a zero, and
        // 4 for the count. For longer cuts only the reading itself is tested, not its result.
        if (size < 42) {
            EXPECT_EQ(read, RecurrenceRead::TooShort) << size;
        }
        com_Deallocate(record.get(), job_.workDir().c_str());
    }
    EXPECT_EQ(RecurrenceStartTimeOffset(whole), std::optional<std::uint32_t>(600));
    // 40 bytes end in the middle of the deleted count, before the start time can be located.
    EXPECT_EQ(RecurrenceStartTimeOffset(std::span<const std::uint8_t>(whole.data(), 40)), std::nullopt);
}

// Month starts are those of a year of 365 days: 44,640 is 31 * 1,440 and 480,960 is 334 * 1,440. A
// value past the year's end, such as 600,000, stays at December.
TEST(RecurrenceMonths, ComeFromTheFirstMinuteOfTheYear) {
    EXPECT_EQ(MonthFromMinutes(0), 1);
    EXPECT_EQ(MonthFromMinutes(44'639), 1);
    EXPECT_EQ(MonthFromMinutes(44'640), 2);
    EXPECT_EQ(MonthFromMinutes(480'960), 12);
    EXPECT_EQ(MonthFromMinutes(600'000), 12);
}

} // namespace
} // namespace qp::connector
