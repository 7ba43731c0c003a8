// The recurrence structure writer: the structure's edge cases under one
// fixed zone; every pattern with every end, with and without exceptions,
// under four machine zones, read back by an independent decoder, by the
// connectors' own reader and by dateutil's rules; all-day series; a
// structure of 200 exceptions; the time-zone texts and definition; and
// bad records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "connectors/kit/recurrence_structure.h"
#include "connectors/mapi/recurrence_writer.h"
#include "connectors/mapi/tests/recurrence_test_support.h"
#include "connectors/mapi/time_zone_definition.h"

namespace qp::exh::test {
namespace {

// The end date word expected of a series that never ends. Other series carry a real day there, in
// the minutes that minutesOf gives, so tests compare against this value only for RecurNoEnd.
constexpr std::uint32_t kNoEnd = 0x5AE980DF;

// The byte offset of the word after the pattern's own words (EndType).
std::size_t endTypeOffset(const std::vector<std::uint8_t> &s) {
    // The pattern type at byte 6 decides how many words follow the 22 fixed bytes: none for type 0
    // (daily), two for type 3 (weekday mask and which one in the month), one for the rest. A
    // monthly "second Monday" thus has its end type at 22 + 8 = 30, a weekly series at 26.
    const std::uint16_t type = readU16(s, 6);
    return 22 + (type == 0 ? 0 : type == 3 ? 8 : 4);
}

// The length of a structure up to and including its exception entries.
std::size_t lengthThroughExceptions(const std::vector<std::uint8_t> &s) {
    // Skips three words: the end type, the occurrence count and one more. What follows has no
    // fixed place, since the list of modified dates starts only after the list of deleted ones, so
    // both counts must be read in this order.
    const std::size_t at = endTypeOffset(s) + 12;
    const std::size_t deleted = readU32(s, at);
    const std::size_t modified = readU32(s, at + 4 + 4 * deleted);
    // After the two date lists come the start and end dates (8), the versions and time offsets
    // (16), the exception count (2) and 14 bytes for each changed occurrence: three 32-bit times
    // and 16 bits of flags. A daily series without exceptions gives 34 + 4 + 4 + 8 + 16 + 2 = 68.
    return at + 4 + 4 * deleted + 4 + 4 * modified + 8 + 16 + 2 + 14 * modified;
}

// Reads a structure back with the connectors' own reader.
struct ReadBack {
    // Gives the reader the same offsets and daylight rule the writer worked under, so that local
    // minutes in the structure turn back into the UTC times the record started from.
    explicit ReadBack(const ZoneJob &zone) : record(zone.job().workDir()) {
        clock.biasMinutes = zone.bias().bias;
        clock.daylightBiasMinutes = zone.bias().daylightBias;
        // The lambda holds its own copy of the rules, because this local is gone once the
        // constructor returns while the clock lives on in the object. A zone without daylight time
        // leaves inDaylight unset.
        const platform::ZoneRules rules = zone.zone();
        if (rules.hasDaylight())
            clock.inDaylight = [rules](std::int64_t minutes) {
                // Minutes become FILETIME ticks of 100 ns: 60 seconds of 10,000,000 ticks are
                // 600,000,000.
                return platform::isDaylightAtUtc(rules, static_cast<std::uint64_t>(minutes) * 600'000'000ULL);
            };
    }
    // Fills the record member, which the caller then inspects. The tests make a new ReadBack for
    // each structure, so breakouts of one reading never mix with those of another.
    connector::RecurrenceRead read(const std::vector<std::uint8_t> &s) {
        return connector::ReadRecurrence(s, *record.record, clock);
    }
    CalendarRecord record;
    connector::RecurrenceClock clock;
};

// A plain series on Monday 2024-03-04 09:00 to 10:00 Berlin time.
struct EdgeCase {
    const char *name;
    // Runs after the shared fields are set, so a case changes only what differs from an endless
    // daily series.
    std::function<void(CalendarRecord &)> setUp;
    // Gets the record as well as the values, because BuildRecurrence also writes to the record: it
    // fills in an end date and puts the breakouts in order.
    std::function<void(const RecurrenceValues &, CalendarRecord &)> check;
};

// Runs each row through the same steps: a fresh record with the common fields, the row's own
// change, BuildRecurrence, the checks shared by all rows, then the row's own. The lambdas below
// find words through endTypeOffset, so they serve every pattern type.
TEST(RecurrenceWriter, EdgeCasesUnderOneZone) {
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    // FILETIMEs are UTC: 08:00 here is 09:00 in Berlin, one hour ahead in March before the change
    // to summer time.
    const FILETIME start = civil(2024, 3, 4, 8), end = civil(2024, 3, 4, 9);
    auto occurrenceCountOf = [&](const RecurrenceValues &v) {
        return readU32(v.structure, endTypeOffset(v.structure) + 4);
    };
    // The end date is the second word after both date lists, behind the start date. With two empty
    // lists in a daily structure it sits at 34 + 4 + 4 + 4 = 46.
    auto endDateOf = [&](const RecurrenceValues &v) {
        const std::size_t at = endTypeOffset(v.structure) + 12;
        const std::size_t deleted = readU32(v.structure, at);
        const std::size_t modified = readU32(v.structure, at + 4 + 4 * deleted);
        return readU32(v.structure, at + 4 + 4 * deleted + 4 + 4 * modified + 4);
    };
    const EdgeCase cases[] = {
        {"DailyIsTheShortestStructure", [](CalendarRecord &) {},
         [&](const RecurrenceValues &v, CalendarRecord &) {
             // 68 of these bytes run through the empty exception list; the other 64 are the tail
             // that must be all zero, as checked below.
             EXPECT_EQ(v.structure.size(), 132u);
             const StructureHead head = headOf(v.structure);
             EXPECT_EQ(head.readerVersion, 0x3004);
             EXPECT_EQ(head.writerVersion, 0x3004);
             EXPECT_EQ(head.frequency, 0x200A);
             EXPECT_EQ(head.patternType, 0);
             // A daily period is counted in minutes, so an interval of one day is 1440.
             EXPECT_EQ(head.period, 1440u);
             EXPECT_EQ(head.firstDateTime, 0u);
             EXPECT_TRUE(std::all_of(v.structure.begin() + static_cast<long>(lengthThroughExceptions(v.structure)),
                                     v.structure.end(), [](std::uint8_t b) { return b == 0; }));
             EXPECT_EQ(occurrenceCountOf(v), 10u); // daily without an end
             EXPECT_EQ(endDateOf(v), kNoEnd);
         }},
        {"EveryWeekdayWithoutEnd", [](CalendarRecord &c) { c.record->Fields.RecurType = RecurEveryWeekday; },
         [&](const RecurrenceValues &v, CalendarRecord &) {
             // One bit for each day with Sunday as the lowest: Monday to Friday is 2 + 4 + 8 + 16
             // + 32 = 62, or 0x3E. The word at 22 exists because this pattern is not stored as
             // type 0.
             EXPECT_EQ(readU32(v.structure, 22), 0x3Eu);
             EXPECT_EQ(endDateOf(v), kNoEnd);
             // Unlike the plain daily series above, which carries 10, an endless weekday series
             // carries a count of zero.
             EXPECT_EQ(occurrenceCountOf(v), 0u);
         }},
        {"NoUntilDate",
         [](CalendarRecord &c) {
             // A zero FILETIME means no date. BuildRecurrence then supplies 31 December 2099 at
             // the start's own time of day, and both clipEnd and the record's UntilDate must
             // receive it.
             c.record->Fields.UntilDate = FILETIME{};
             c.record->Fields.Occurrences = 0;
         },
         [&](const RecurrenceValues &v, CalendarRecord &c) {
             EXPECT_EQ(platform::toTicks(v.clipEnd), platform::toTicks(civil(2099, 12, 31, 8)));
             EXPECT_EQ(record::ticks(c.record->Fields.UntilDate), platform::toTicks(civil(2099, 12, 31, 8)));
             EXPECT_EQ(v.description, "every day until 12/31/2099");
         }},
        {"WeeklyFromAMonday",
         [](CalendarRecord &c) {
             c.record->Fields.RecurType = RecurWeekly;
             c.record->Fields.DaysOfWeek = 2;
         },
         [&](const RecurrenceValues &v, CalendarRecord &) {
             // 8640 minutes are six days. Counted from Monday 1601-01-01, the Sunday on or before
             // the start falls six days into its seven-day cycle; using the starting Monday itself
             // would give 0.
             EXPECT_EQ(headOf(v.structure).firstDateTime, 8640u);
             EXPECT_EQ(v.description, "every week until 12/31/2099");
         }},
        {"MonthlyOnThe15th",
         [](CalendarRecord &c) {
             c.record->Fields.RecurType = RecurMonthlyOnDate;
             c.record->Fields.Day = 15;
         },
         [&](const RecurrenceValues &v, CalendarRecord &) {
             const StructureHead head = headOf(v.structure);
             EXPECT_EQ(head.patternType, 2);
             EXPECT_EQ(head.period, 1u);
             EXPECT_EQ(readU32(v.structure, 22), 15u);
             EXPECT_EQ(head.firstDateTime, 0u);
         }},
        {"LateEveningInstanceKeepsItsDay",
         // 23:30 Berlin time: its local day, not the next one.
         [](CalendarRecord &c) { c.addBreakout(true, civil(2024, 3, 6, 22, 30)); },
         [&](const RecurrenceValues &v, CalendarRecord &) {
             const std::size_t at = endTypeOffset(v.structure) + 12;
             ASSERT_EQ(readU32(v.structure, at), 1u);
             // The list holds local midnights, so the 23:30 time of day must not show in the
             // value.
             EXPECT_EQ(readU32(v.structure, at + 4), minutesOf(civil(2024, 3, 6)));
         }},
        {"OneDeletedOneChanged",
         [](CalendarRecord &c) {
             // Given latest first: the structure lists them by date.
             c.addBreakout(true, civil(2024, 3, 6, 8));
             // The occurrence of 5 March moves from 09:00 to 11:00 Berlin time and stays on its
             // day, so its deleted and modified dates are equal.
             c.addBreakout(false, civil(2024, 3, 5, 8), civil(2024, 3, 5, 10), civil(2024, 3, 5, 11));
         },
         [&](const RecurrenceValues &v, CalendarRecord &c) {
             const std::size_t at = endTypeOffset(v.structure) + 12;
             // A changed occurrence counts in both lists: its original day is listed as deleted
             // and its new day as modified. Hence two deleted dates but one modified date.
             ASSERT_EQ(readU32(v.structure, at), 2u);
             EXPECT_EQ(readU32(v.structure, at + 4), minutesOf(civil(2024, 3, 5)));
             EXPECT_EQ(readU32(v.structure, at + 8), minutesOf(civil(2024, 3, 6)));
             EXPECT_EQ(readU32(v.structure, at + 12), 1u);
             EXPECT_EQ(readU32(v.structure, at + 16), minutesOf(civil(2024, 3, 5)));
             // The 20 bytes are the deleted count, two dates, the modified count and one date.
             // Then 8 bytes of start and end dates and 16 of versions and offsets are passed over.
             EXPECT_EQ(readU16(v.structure, at + 20 + 8 + 16), 1u); // ExceptionCount
             EXPECT_EQ(v.structure.size(), lengthThroughExceptions(v.structure) + 52);
             EXPECT_EQ(record::get(c.record->Fields.BreakoutCount), 2);
             EXPECT_EQ(c.record->Breakouts[0]->Deleted, 0); // sorted in the record too
         }},
    };
    // An ASSERT that fails here returns from the whole test, so the rows after it are not run; an
    // EXPECT lets them go on.
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = record.record->Fields;
        f.StartDate = start;
        f.EndDate = end;
        f.RecurType = RecurDaily;
        f.Interval = 1;
        f.EndType = RecurNoEnd;
        c.setUp(record);
        const auto values = BuildRecurrence(*record.record, start, zone.bias());
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->duration, 60);
        // Minutes from local midnight: 9 × 60 = 540. A value of 480 would mean the UTC time had
        // been written.
        EXPECT_EQ(values->startTimeOffset, 540u);
        c.check(*values, record);
    }
}

// A series that ends at a date but carries no count is written as one of
// one occurrence in its text, with the count each pattern takes.
TEST(RecurrenceWriter, DateEndedSeriesWithoutCount) {
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    struct Row {
        int recurType;
        std::uint32_t occurrenceCount;
        const char *description;
    };
    // The text says one occurrence for each pattern, while the count in the structure is 10 for
    // the daily, weekly and monthly patterns and 1 for the yearly ones. The two numbers are
    // expected to differ.
    const Row rows[] = {
        {RecurDaily, 10, "every day for 1 occurrences"},
        {RecurEveryWeekday, 10, "every weekday for 1 occurrences"},
        {RecurWeekly, 10, "every week for 1 occurrences"},
        {RecurMonthlyOnDate, 10, "every month for 1 occurrences"},
        {RecurMonthlyOnWeekday, 10, "every month for 1 occurrences"},
        {RecurYearlyOnDate, 1, "yearly for 1 occurrences"},
        {RecurYearlyOnWeekday, 1, "yearly for 1 occurrences"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.recurType);
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = record.record->Fields;
        f.StartDate = civil(2024, 3, 4, 8);
        f.EndDate = civil(2024, 3, 4, 9);
        f.RecurType = static_cast<std::int16_t>(row.recurType);
        f.Interval = 1;
        // One set of fields fits all the patterns: 4 March 2024 is a Monday (2), the first Monday
        // of its month (index 1), day 4 of month 3. Each pattern reads the fields it needs, and
        // the start is an occurrence of it.
        f.DaysOfWeek = 2;
        f.Index = 1;
        f.Day = 4;
        f.Month = 3;
        f.EndType = RecurEndAtDate;
        f.Occurrences = 0;
        f.UntilDate = civil(2024, 6, 30, 8);
        const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
        ASSERT_TRUE(values.has_value());
        // The count of 1 is written back to the record, which had 0, so the text and the record
        // agree after the call.
        EXPECT_EQ(record::get(f.Occurrences), 1);
        EXPECT_EQ(values->description, row.description);
        // The end type word of a series that stops at a date, whichever pattern it has.
        EXPECT_EQ(readU32(values->structure, endTypeOffset(values->structure)), 0x2021u);
        EXPECT_EQ(readU32(values->structure, endTypeOffset(values->structure) + 4), row.occurrenceCount);
    }
}

// The series every pattern case shares: Monday 2024-01-08 09:30 to 10:30
// local time, and four exceptions on both sides of both daylight changes
// of the year (given out of order).
struct SeriesCase {
    std::string name;
    int recurType = 0, endType = 0;
    bool breakouts = false;
};

// What the decoder should report for one pattern. The unit of the period depends on the pattern:
// minutes for daily, weeks for weekly and weekday series, months for monthly and yearly ones.
struct PatternExpectation {
    const char *frequency;
    int patternType;
    std::int64_t period;
    // Words that exist only for some patterns, as the decoder's key and the value; they are added
    // to the expected JSON as they stand.
    std::vector<std::pair<const char *, std::int64_t>> specific;
};

// These values mirror the record fields that DecodedAsTheRecordAsked sets (interval 2 or 1, day 8,
// the second Monday). Change both together.
PatternExpectation expectationOf(int recurType) {
    switch (recurType) {
    case RecurDaily: return {"daily", 0, 2 * 1440, {}};
    // Every weekday keeps the daily frequency but is stored as a weekly pattern of period 1 with a
    // day mask, which is why the reader later reports it as weekly.
    case RecurEveryWeekday: return {"daily", 1, 1, {{"days", 0x3E}}};
    // 0x0A is 2 + 8, Monday and Wednesday, every second week.
    case RecurWeekly: return {"weekly", 1, 2, {{"days", 0x0A}}};
    case RecurMonthlyOnDate: return {"monthly", 2, 2, {{"day", 8}}};
    case RecurMonthlyOnWeekday: return {"monthly", 3, 2, {{"days", 2}, {"n", 2}}};
    // A yearly series is a monthly pattern with a period of 12, so its pattern types are those of
    // the monthly ones.
    case RecurYearlyOnDate: return {"yearly", 2, 12, {{"day", 8}}};
    default: return {"yearly", 3, 12, {{"days", 2}, {"n", 2}}};
    }
}

// The record's own rule for dateutil.
std::string recordRuleJson(int recurType) {
    std::ostringstream out;
    const bool weekly = recurType == RecurWeekly;
    const bool nth = recurType == RecurMonthlyOnWeekday || recurType == RecurYearlyOnWeekday;
    // The numbers 3 to 6 must select the same patterns as the range RecurMonthlyOnDate to
    // RecurDaily in the test, because those are given an interval of 2. The count of 10 is fixed
    // and is also sent for a series without an end.
    out << R"({"local_start": "2024-01-08T09:30:00", "count": 10, "recur_type": )" << recurType << R"(, "interval": )"
        << (recurType >= 3 && recurType <= 6 ? 2 : 1) << R"(, "days_of_week": )"
        << (weekly ? 0x0A
            : nth  ? 2
                   : 0)
        << R"(, "index": )" << (nth ? 2 : 0) << R"(, "day": 8, "month": 1})";
    return out.str();
}

class PatternsUnderZone : public ::testing::TestWithParam<NamedZone> {};

// Builds a structure for each pattern, end and choice of exceptions in one zone, 42 in all. Each
// is read back at once by the connectors' reader, while the JSON for the decoder is collected and
// sent in two runs after the loops.
TEST_P(PatternsUnderZone, DecodedAsTheRecordAsked) {
    ZoneJob zone(GetParam().rule, GetParam().standardName);
    // Dates are written as wall-clock times and turned into UTC by the zone under test, so one
    // series stands at 09:30 in each zone, in winter and in summer.
    auto local = [&](int y, int mo, int d, int h, int mi) { return zone.utcOf(civil(y, mo, d, h, mi)); };
    const FILETIME start = local(2024, 1, 8, 9, 30), end = local(2024, 1, 8, 10, 30);
    struct Exception {
        bool deleted;
        FILETIME original, start, end;
    };
    // 25 March lies after the United States change to daylight time (10 March) and before the
    // European one (31 March); 28 October lies after the European return and before the American
    // one (3 November). The occurrence of 8 April moves to another day, that of 4 November only to
    // another hour.
    const std::vector<Exception> exceptions{
        {true, local(2024, 10, 28, 9, 30), {}, {}},
        {false, local(2024, 4, 8, 9, 30), local(2024, 4, 9, 14, 0), local(2024, 4, 9, 15, 0)},
        {true, local(2024, 3, 25, 9, 30), {}, {}},
        {false, local(2024, 11, 4, 9, 30), local(2024, 11, 4, 11, 0), local(2024, 11, 4, 12, 0)},
    };
    // The order expected in the structure and the record is that of the original dates, not of the
    // new starts: 25 March, 8 April, 28 October, 4 November.
    std::vector<Exception> sorted = exceptions;
    std::sort(sorted.begin(), sorted.end(), [](const Exception &a, const Exception &b) {
        return platform::toTicks(a.original) < platform::toTicks(b.original);
    });
    // The last day the count of 10 reaches, local (EndType 0 without an
    // UntilDate): every other day, ten weekdays, five fortnights of two
    // days (whole weeks), eighteen month-table months plus a week, nine
    // years plus a week.
    auto countEnd = [&](int recurType) -> std::int64_t {
        switch (recurType) {
        case RecurDaily: return minutesOf(civil(2024, 1, 26));
        case RecurEveryWeekday: return minutesOf(civil(2024, 1, 19));
        case RecurWeekly: return minutesOf(civil(2024, 3, 17));
        case RecurMonthlyOnDate:
        case RecurMonthlyOnWeekday: return minutesOf(civil(2025, 7, 14));
        default: return minutesOf(civil(2033, 1, 15));
        }
    };

    std::string expectCases = "[", occurrenceCases = "[";
    // Counts through the pattern numbers, so it relies on them being consecutive from
    // RecurYearlyOnDate to RecurEveryWeekday.
    for (int recurType = RecurYearlyOnDate; recurType <= RecurEveryWeekday; ++recurType) {
        for (int endType : {RecurEndAfterCount, RecurEndAtDate, RecurNoEnd}) {
            for (bool withExceptions : {false, true}) {
                // The same name goes into the test trace and into the JSON, so a message from the
                // decoder can be matched to its case here.
                const std::string name = std::string(GetParam().name) + "/type" + std::to_string(recurType) + "/end" +
                                         std::to_string(endType) + (withExceptions ? "/exceptions" : "");
                SCOPED_TRACE(name);
                CalendarRecord record(zone.job().workDir());
                ItemFields &f = record.record->Fields;
                f.StartDate = start;
                f.EndDate = end;
                f.RecurType = static_cast<std::int16_t>(recurType);
                const PatternExpectation want = expectationOf(recurType);
                f.Interval = recurType >= RecurMonthlyOnDate && recurType <= RecurDaily ? 2 : 1;
                f.DaysOfWeek = recurType == RecurWeekly ? 0x0A : 2;
                // 8 January 2024 is the second Monday of its month, which makes the start an
                // occurrence of the weekday patterns as well as of those on day 8.
                f.Index = recurType == RecurMonthlyOnWeekday || recurType == RecurYearlyOnWeekday ? 2 : 0;
                f.Day = 8;
                f.Month = 1;
                f.EndType = endType;
                // Left at 0 for the other two ends, so the counts expected for them below are what
                // BuildRecurrence supplies by itself.
                f.Occurrences = endType == RecurEndAfterCount ? 10 : 0;
                if (endType == RecurEndAtDate)
                    f.UntilDate = local(2024, 12, 31, 9, 30);
                // The breakouts go in unsorted, and each pattern gets the same four, even a yearly
                // one that has no occurrence on those days. The lists must follow the breakouts
                // and not the pattern.
                if (withExceptions)
                    for (const Exception &e : exceptions)
                        record.addBreakout(e.deleted, e.original, e.start, e.end);
                const auto values = BuildRecurrence(*record.record, start, zone.bias());
                ASSERT_TRUE(values.has_value());

                std::ostringstream expect;
                expect << R"({"name": ")" << name << R"(", "structure": ")" << hexOf(values->structure)
                       << R"(", "expect": {"frequency": ")" << want.frequency << R"(", "pattern_type": )"
                       << want.patternType << R"(, "period": )" << want.period;
                for (const auto &[key, value] : want.specific)
                    expect << R"(, ")" << key << R"(": )" << value;
                const char *endName = endType == RecurEndAfterCount ? "count"
                                      : endType == RecurEndAtDate   ? "date"
                                                                    : "never";
                const bool yearly = recurType <= RecurYearlyOnWeekday;
                const bool countsTen =
                    recurType == RecurDaily || recurType == RecurMonthlyOnDate || recurType == RecurMonthlyOnWeekday;
                // The count expected in the structure. An explicit count is kept. Without one, a
                // yearly series has 1 if it ends at a date and 0 if it never ends; the others have
                // 10 if they end at a date, and without an end 10 for daily and monthly but 0 for
                // weekly and weekday.
                const int count = endType == RecurEndAfterCount ? 10
                                  : yearly                      ? (endType == RecurEndAtDate ? 1 : 0)
                                  : endType == RecurEndAtDate   ? 10
                                  : countsTen                   ? 10
                                                                : 0;
                // The offsets are minutes from local midnight: 9 × 60 + 30 = 570 and 10 × 60 + 30
                // = 630. They are the same in each zone because the series was set in wall-clock
                // time.
                expect << R"(, "end_type": ")" << endName << R"(", "occurrence_count": )" << count
                       << R"(, "start_date": )" << zone.localDay(start) << R"(, "start_time_offset": 570)"
                       << R"(, "end_time_offset": 630)";
                if (endType == RecurEndAfterCount)
                    expect << R"(, "end_date": )" << countEnd(recurType);
                if (endType == RecurNoEnd)
                    expect << R"(, "end_date": )" << kNoEnd;
                std::string deleted, modified, changed;
                if (withExceptions) {
                    for (const Exception &e : sorted) {
                        // Each exception gives its original day to the deleted list. Only a
                        // changed one goes on to give its new day to the modified list and its
                        // three local times to the exceptions, so 8 April is deleted while 9 April
                        // is modified.
                        deleted += (deleted.empty() ? "" : ", ") + std::to_string(zone.localDay(e.original));
                        if (e.deleted)
                            continue;
                        modified += (modified.empty() ? "" : ", ") + std::to_string(zone.localDay(e.start));
                        changed += std::string(changed.empty() ? "" : ", ") + R"({"start": )" +
                                   std::to_string(zone.localMinutes(e.start)) + R"(, "end": )" +
                                   std::to_string(zone.localMinutes(e.end)) + R"(, "original_start": )" +
                                   std::to_string(zone.localMinutes(e.original)) + R"(, "flags": 0})";
                    }
                }
                expect << R"(, "deleted": [)" << deleted << R"(], "modified": [)" << modified << R"(], "exceptions": [)"
                       << changed << "]}}";
                // A size of 1 means only the opening bracket is there, so the first case gets no
                // comma before it.
                expectCases += (expectCases.size() > 1 ? ",\n" : "") + expect.str();
                // The record's rule is a fixed ten occurrences, which does not describe a series
                // that stops at a date, so those cases are checked by the field comparison only.
                if (endType != RecurEndAtDate)
                    occurrenceCases += std::string(occurrenceCases.size() > 1 ? ",\n" : "") + R"({"name": ")" + name +
                                       R"(", "structure": ")" + hexOf(values->structure) + R"(", "record": )" +
                                       recordRuleJson(recurType) + "}";

                // The connectors' own reader finds the same series.
                ReadBack back(zone);
                ASSERT_EQ(back.read(values->structure), connector::RecurrenceRead::Read);
                const ItemFields &r = back.record.record->Fields;
                // The structure stores every weekday as a weekly pattern with a day mask, so the
                // reader returns the weekly type.
                EXPECT_EQ(record::get(r.RecurType), recurType == RecurEveryWeekday ? RecurWeekly : recurType);
                EXPECT_EQ(record::get(r.EndType), endType);
                if (recurType != RecurEveryWeekday) {
                    EXPECT_EQ(record::get(r.Interval), recurType <= RecurYearlyOnWeekday ? 1 : 2);
                }
                ASSERT_EQ(record::get(r.BreakoutCount), withExceptions ? 4 : 0);
                // The reader is expected to return the breakouts in the structure's order, so they
                // are compared with the sorted copy and not with the order given.
                for (std::size_t i = 0; withExceptions && i < sorted.size(); ++i) {
                    const BreakoutRecord &b = *back.record.record->Breakouts[i];
                    EXPECT_EQ(b.Deleted, sorted[i].deleted ? 1 : 0) << i;
                    // The structure holds local minutes, so equal UTC ticks show that the daylight
                    // offset was applied by each occurrence's own date: a wrong choice would be
                    // off by the zone's daylight shift.
                    EXPECT_EQ(platform::toTicks(b.OriginalDate), platform::toTicks(sorted[i].original)) << i;
                    if (!sorted[i].deleted) {
                        EXPECT_EQ(platform::toTicks(b.Start), platform::toTicks(sorted[i].start)) << i;
                        EXPECT_EQ(platform::toTicks(b.End), platform::toTicks(sorted[i].end)) << i;
                    }
                }
            }
        }
    }
    // Runs once for all cases of the zone, after the loops. An ASSERT that fails inside them
    // returns first, and then neither decoder run takes place.
    const auto decoded = runDecoder("expect", expectCases + "]");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
    const auto occurrences = runDecoder("occurrences", occurrenceCases + "]");
    EXPECT_EQ(occurrences.exitCode, 0) << occurrences.output << occurrences.errors;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, so a zone added to kZones must have such a name.
INSTANTIATE_TEST_SUITE_P(FourZones, PatternsUnderZone, ::testing::ValuesIn(kZones),
                         [](const auto &info) { return std::string(info.param.name); });

// An all-day series keeps its exceptions, each on its local day.
TEST(RecurrenceWriter, AllDaySeriesKeepsItsExceptions) {
    for (const NamedZone &named : {kZones[2], kZones[3]}) {
        SCOPED_TRACE(named.name);
        ZoneJob zone(named.rule, named.standardName);
        auto local = [&](int y, int mo, int d) { return zone.utcOf(civil(y, mo, d)); };
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = record.record->Fields;
        // Local midnight to the next local midnight, so the UTC times depend on the zone. If days
        // were taken from UTC, an exception could land on the day before or after.
        f.StartDate = local(2024, 1, 8);
        f.EndDate = local(2024, 1, 9);
        f.AllDay = 1;
        f.ApptType = 2;
        f.RecurType = RecurWeekly;
        f.Interval = 1;
        f.DaysOfWeek = 2;
        f.EndType = RecurNoEnd;
        record.addBreakout(true, local(2024, 2, 5));
        // The Monday occurrence of 12 February moves to Tuesday the 13th, again a full local day.
        record.addBreakout(false, local(2024, 2, 12), local(2024, 2, 13), local(2024, 2, 14));
        const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
        ASSERT_TRUE(values.has_value());
        // Both exceptions appear as deleted, only the moved one as modified. The end offset of a
        // full day is 1440, not 0, as it counts from the midnight on which the occurrence begins.
        const std::string cases = R"([{"name": "all-day", "structure": ")" + hexOf(values->structure) +
                                  R"(", "expect": {"deleted": [)" + std::to_string(minutesOf(civil(2024, 2, 5))) +
                                  ", " + std::to_string(minutesOf(civil(2024, 2, 12))) + R"(], "modified": [)" +
                                  std::to_string(minutesOf(civil(2024, 2, 13))) +
                                  R"(], "start_time_offset": 0, "end_time_offset": 1440}}])";
        const auto decoded = runDecoder("expect", cases);
        EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
    }
}

// Two hundred changed occurrences: written whole, and read back whole.
TEST(RecurrenceWriter, TwoHundredExceptionsAreWrittenWhole) {
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    CalendarRecord record(zone.job().workDir());
    ItemFields &f = record.record->Fields;
    // Adds whole weeks of 7 × 1440 = 10,080 minutes to the wall-clock time and converts to UTC
    // afterwards. Adding them to the UTC time would shift the summer occurrences by an hour.
    auto local = [&](std::int64_t weeks, int hour) {
        return zone.utcOf(fileTimeOfMinutes(minutesOf(civil(2024, 1, 8, hour)) + weeks * 10'080));
    };
    f.StartDate = local(0, 9);
    f.EndDate = local(0, 10);
    f.RecurType = RecurWeekly;
    f.Interval = 1;
    f.DaysOfWeek = 2;
    f.EndType = RecurNoEnd;
    constexpr int kChanged = 200;
    // The changes begin one week after the start, so the first occurrence stays as it was and the
    // 200 after it move from 09:00 to 11:00.
    for (int i = 0; i < kChanged; ++i)
        record.addBreakout(false, local(i + 1, 9), local(i + 1, 11), local(i + 1, 12));
    const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
    ASSERT_TRUE(values.has_value());
    EXPECT_GT(values->structure.size(), 6078u);
    // Each changed occurrence adds 22 bytes after the short entries. For this weekly series that
    // makes 4472 + 22 × 200 = 8872 bytes.
    EXPECT_EQ(values->structure.size(), lengthThroughExceptions(values->structure) + 22 * kChanged);
    std::string changed;
    // The expected times are counted in local minutes without going through the zone, so an error
    // in converting to UTC and back cannot hide in both sides.
    for (int i = 0; i < kChanged; ++i)
        changed += std::string(i ? ", " : "") + R"({"start": )" +
                   std::to_string(minutesOf(civil(2024, 1, 8, 11)) + (i + 1) * 10'080) + R"(, "end": )" +
                   std::to_string(minutesOf(civil(2024, 1, 8, 12)) + (i + 1) * 10'080) + R"(, "original_start": )" +
                   std::to_string(minutesOf(civil(2024, 1, 8, 9)) + (i + 1) * 10'080) + R"(, "flags": 0})";
    const auto decoded = runDecoder("expect", R"([{"name": "200", "structure": ")" + hexOf(values->structure) +
                                                  R"(", "expect": {"exceptions": [)" + changed + "]}}]");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
    ReadBack back(zone);
    ASSERT_EQ(back.read(values->structure), connector::RecurrenceRead::Read);
    // Must stop the test if it fails, since the loop below indexes the breakouts up to this count.
    ASSERT_EQ(record::get(back.record.record->Fields.BreakoutCount), kChanged);
    for (int i = 0; i < kChanged; ++i)
        EXPECT_EQ(back.record.record->Breakouts[i]->Deleted, 0) << i;
}

TEST(RecurrenceWriter, BadRecords) {
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    // Fills in a plain endless daily series and returns its fields, so each block breaks only one
    // thing. The reference points into the record passed in and is good only while that record
    // lives.
    auto series = [&](CalendarRecord &record) -> ItemFields & {
        ItemFields &f = record.record->Fields;
        f.StartDate = civil(2024, 3, 4, 8);
        f.EndDate = civil(2024, 3, 4, 9);
        f.RecurType = RecurDaily;
        f.Interval = 1;
        f.EndType = RecurNoEnd;
        return f;
    };
    // A pattern no reader makes: nothing built, the record as it was, and
    // a warning that names it.
    for (int recurType : {0, 8, -3, 99}) {
        SCOPED_TRACE(recurType);
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = series(record);
        f.RecurType = static_cast<std::int16_t>(recurType);
        // A date end without a count would normally make BuildRecurrence write 1 into Occurrences.
        // That it is still 0 afterwards shows the pattern was refused before anything was written.
        f.EndType = RecurEndAtDate;
        (void)record::setText(f.TimeZoneName, "Pacific Standard Time");
        record.addBreakout(true, civil(2024, 3, 6, 8));
        EXPECT_FALSE(BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias()).has_value());
        EXPECT_EQ(record::get(f.Occurrences), 0);
        EXPECT_EQ(record::text(f.TimeZoneName), "Pacific Standard Time");
        EXPECT_EQ(platform::toTicks(record.record->Breakouts[0]->OriginalDate),
                  platform::toTicks(civil(2024, 3, 6, 8)));
        // The space after the number is part of the match, so a warning that names a longer number
        // with the same first digits would not pass.
        const std::string warning =
            zone.job().logLineStarting("QP Warning: RecurType " + std::to_string(recurType) + " ");
        EXPECT_FALSE(warning.empty()) << "no warning naming " << recurType;
    }
    {
        SCOPED_TRACE("Interval 0");
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = series(record);
        // Zero is raised to 1 in the record as well as in the structure, where it gives a period
        // of one day.
        f.Interval = 0;
        const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(record::get(f.Interval), 1);
        EXPECT_EQ(headOf(values->structure).period, 1440u);
    }
    {
        SCOPED_TRACE("UntilDate before the start");
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = series(record);
        f.EndType = RecurEndAtDate;
        f.Occurrences = 0;
        // The end lies a month before the start and is still written as given; the series is
        // neither refused nor moved to its start.
        f.UntilDate = civil(2024, 2, 1, 8);
        const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
        ASSERT_TRUE(values.has_value());
        const std::size_t at = endTypeOffset(values->structure);
        EXPECT_EQ(readU32(values->structure, at + 4), 10u); // the count of a date-ended daily series
        // The end is the until date's day (Windows local: winter, UTC+1).
        EXPECT_EQ(readU32(values->structure, at + 12 + 4 + 4 + 4), minutesOf(civil(2024, 2, 1)));
    }
    {
        SCOPED_TRACE("negative count");
        CalendarRecord record(zone.job().workDir());
        // Both date lists are empty, so past the three words come two zero counts and the start
        // date, and then the end date.
        ItemFields &f = series(record);
        f.EndType = RecurEndAfterCount;
        // A negative count is written as 0, and the end date becomes the day of the start.
        f.Occurrences = -5;
        const auto values = BuildRecurrence(*record.record, record::get(f.StartDate), zone.bias());
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(readU32(values->structure, endTypeOffset(values->structure) + 4), 0u);
        EXPECT_EQ(readU32(values->structure, endTypeOffset(values->structure) + 12 + 4 + 4 + 4),
                  minutesOf(civil(2024, 3, 4)));
    }
}

TEST(RecurrenceWriter, TimeZoneDescriptionOfTheMachineZone) {
    struct Row {
        const char *rule;
        const char *description;
    };
    // These rules use the POSIX sign, where hours west of Greenwich are positive: CET-1 is one
    // hour ahead of UTC and EST5 five hours behind. The description has the opposite sign. The
    // rule without a daylight part is expected as plain UTC.
    const Row rows[] = {
        {"XST-5:30XDT,M3.5.0,M10.5.0/3", "(UTC+05:30)"}, {"IST-5:30", "UTC"},
        {"EST5EDT,M3.2.0,M11.1.0", "(UTC-05:00)"},       {"NST3:30NDT,M3.2.0,M11.1.0", "(UTC-03:30)"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "(UTC+01:00)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        ZoneJob zone(row.rule, "Some Standard Time");
        EXPECT_EQ(TimeZoneDescription(), row.description);
        // TimeZoneStruct takes no argument and reads the machine zone, which the ZoneJob above
        // sets, so that object must still be alive here.
        const std::vector<std::uint8_t> tz = TimeZoneStruct();
        ASSERT_EQ(tz.size(), kTimeZoneStructSize);
        const TIME_ZONE_INFORMATION tzi = platform::toTimeZoneInformation(zone.zone());
        // The biases are signed, minutes to add to local time to get UTC, so a zone ahead of UTC
        // has a negative one: -60 for CET-1. The words are read unsigned and must be cast before
        // comparing.
        EXPECT_EQ(static_cast<std::int32_t>(readU32(tz, 0)), tzi.Bias);
        EXPECT_EQ(static_cast<std::int32_t>(readU32(tz, 4)), tzi.StandardBias);
        EXPECT_EQ(static_cast<std::int32_t>(readU32(tz, 8)), tzi.DaylightBias);
        EXPECT_EQ(readU16(tz, 12), 0);
        // Each change date is a 16-byte SYSTEMTIME behind a year word: the standard one at 14, the
        // daylight one at 32. The month is at 2 and the day at 6, where with a zero year the day
        // tells which week of the month, 5 being the last.
        EXPECT_EQ(readU16(tz, 14 + 2), tzi.StandardDate.wMonth);
        EXPECT_EQ(readU16(tz, 30), 0);
        EXPECT_EQ(readU16(tz, 32 + 2), tzi.DaylightDate.wMonth);
        EXPECT_EQ(readU16(tz, 32 + 6), tzi.DaylightDate.wDay);
    }
}

TEST(TimeZoneDefinition, KeyDisplayNameAndRule) {
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    struct Row {
        const char *timeZoneName;
        bool ownRules;
        std::string key, display;
    };
    // The rows cover a known name with its own rules, no name (the machine zone's is used), an
    // unknown name (kept as key, without a display name), a name in other letter case (kept as
    // typed but still found) and a display name given as the name.
    const Row rows[] = {
        {"Pakistan Standard Time", true, "Pakistan Standard Time", "(UTC+05:00) Islamabad, Karachi"},
        {"", false, "W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
        {"Mars Standard Time", false, "Mars Standard Time", ""},
        {"sa western standard time", false, "sa western standard time", "(UTC-04:00) Caracas"},
        {"(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi", false, "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
         "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        CalendarRecord record(zone.job().workDir());
        ItemFields &f = record.record->Fields;
        (void)record::setText(f.TimeZoneName, row.timeZoneName);
        // Only this row brings its own offsets and change dates; the others must fall back to the
        // machine zone's rule.
        if (row.ownRules) {
            f.TzBias = -300;
            f.TzStandardBias = 0;
            f.TzDaylightBias = 0;
            f.TzStandardDate = civil(2024, 11, 3, 2);
            f.TzDaylightDate = civil(2024, 3, 10, 2);
        }
        const TimeZoneDefinition d = BuildTimeZoneDefinition(*record.record);
        const std::size_t n = row.key.size();
        // 8 bytes up to the key, 2 for each character of the key, 2 for the rule count and 66 for
        // the one rule: 76 + 2n. For "W. Europe Standard Time", with 23 characters, that is 122.
        ASSERT_EQ(d.bytes.size(), 76 + 2 * n);
        EXPECT_EQ(d.displayName, row.display);
        EXPECT_EQ(d.hex, hexOf(d.bytes));
        EXPECT_EQ(d.bytes[0], 0x02);
        EXPECT_EQ(d.bytes[1], 0x01);
        // The header length counts what follows this word up to the first rule: flags, key length,
        // the key itself and the rule count, 2 + 2 + 2n + 2 bytes.
        EXPECT_EQ(readU16(d.bytes, 2), 6 + 2 * n);
        EXPECT_EQ(readU16(d.bytes, 4), 0x0002);
        EXPECT_EQ(readU16(d.bytes, 6), n);
        std::string key;
        // The key is stored as 16-bit characters without a terminator. Narrowing each to a char
        // loses nothing here because the keys in the rows are plain ASCII.
        for (std::size_t i = 0; i < n; ++i)
            key += static_cast<char>(readU16(d.bytes, 8 + 2 * i));
        EXPECT_EQ(key, row.key);
        const std::size_t rule = 8 + 2 * n + 2;
        EXPECT_EQ(readU16(d.bytes, rule - 2), 1u);
        // 0x3E is 62, the size of the rule without its first four bytes, the version and this
        // word.
        EXPECT_EQ(readU16(d.bytes, rule + 2), 0x003E);
        EXPECT_EQ(readU16(d.bytes, rule + 4), 0x0002);
        EXPECT_EQ(readU16(d.bytes, rule + 6), 1601);
        const TIME_ZONE_INFORMATION machine = platform::toTimeZoneInformation(zone.zone());
        const std::int32_t bias = static_cast<std::int32_t>(readU32(d.bytes, rule + 22));
        EXPECT_EQ(bias, row.ownRules ? -300 : machine.Bias);
        // The three biases take 12 bytes from rule + 22, so the standard date starts at rule + 34
        // and the daylight date 16 bytes later.
        const std::size_t standardDate = rule + 34;
        EXPECT_EQ(readU16(d.bytes, standardDate + 2), row.ownRules ? 11 : machine.StandardDate.wMonth);
        EXPECT_EQ(readU16(d.bytes, standardDate + 16 + 2), row.ownRules ? 3 : machine.DaylightDate.wMonth);
    }
}

TEST(TimeZoneDefinition, ZoneTableHoldsItsPairsInOrder) {
    // Fixes the number of pairs, so this line has to change whenever an entry is added to the
    // table or removed.
    EXPECT_EQ(ZoneDisplayPairCount(), 105u);
    EXPECT_EQ(ZoneDisplayName("Dateline Standard Time"), "(UTC-12:00) International Date Line West");
    // The first entry of a key listed twice wins.
    EXPECT_EQ(ZoneDisplayName("GMT Standard Time"), "(UTC) Dublin, Edinburgh, Lisbon, London");
    EXPECT_EQ(ZoneDisplayName("SA Eastern Standard Time"), "(UTC-03:00) Buenos Aires");
    EXPECT_EQ(ZoneDisplayName("PAKISTAN STANDARD TIME"), "(UTC+05:00) Islamabad, Karachi");
    // A display name is accepted in place of a key and comes back unchanged.
    EXPECT_EQ(ZoneDisplayName("(UTC+05:00) Islamabad, Karachi"), "(UTC+05:00) Islamabad, Karachi");
    EXPECT_EQ(ZoneDisplayName("UTC"), "(UTC) Coordinated Universal Time");
    EXPECT_EQ(ZoneDisplayName(""), "");
    // Only letter case is ignored: a trailing space makes the name unknown, and an unknown name
    // gives an empty text.
    EXPECT_EQ(ZoneDisplayName("Pakistan Standard Time "), "");
}

} // namespace
} // namespace qp::exh::test

namespace qp::exh::test {
namespace {

// The three conversions of one winter and one summer date, with the clock
// in winter and in summer: Windows local takes the offset of the clock's
// day, job local never adds daylight time, zone local takes the date's own.
TEST(CalendarTime, ThreeConversions) {
    struct Row {
        const char *name;
        // The moment the machine clock shows, and the UTC date being converted. They are separate
        // because one conversion looks at the first and another at the second.
        FILETIME now, date;
        // Hours each conversion is expected to add to UTC. In the row SummerDateInWinter a July
        // date seen in January gets 1 from Windows local, as the clock is in winter, but 2 from
        // zone local, as the date is in summer.
        int windowsHours, jobHours, zoneHours;
    };
    const Row rows[] = {
        {"WinterDateInWinter", civil(2024, 1, 15, 12), civil(2024, 2, 1, 10), 1, 1, 1},
        {"SummerDateInWinter", civil(2024, 1, 15, 12), civil(2024, 7, 1, 10), 1, 1, 2},
        {"WinterDateInSummer", civil(2024, 7, 15, 12), civil(2024, 2, 1, 10), 2, 1, 1},
        {"SummerDateInSummer", civil(2024, 7, 15, 12), civil(2024, 7, 1, 10), 2, 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Sets zone and clock for this row only. The conversions take nothing but the date, so
        // they depend on this object being alive while they run.
        ZoneJob zone(kZones[0].rule, kZones[0].standardName, row.now);
        const std::int64_t utc = minutesOf(row.date);
        EXPECT_EQ(minutesOf(windowsLocal(row.date)) - utc, row.windowsHours * 60);
        EXPECT_EQ(minutesOf(jobLocal(row.date)) - utc, row.jobHours * 60);
        EXPECT_EQ(minutesOf(zoneLocal(row.date)) - utc, row.zoneHours * 60);
        EXPECT_EQ(inDaylightTime(row.date), row.zoneHours == 2);
    }
    // No date stays no date.
    ZoneJob zone(kZones[0].rule, kZones[0].standardName);
    // A zero FILETIME stands for a missing date and must come back as zero. If the offset were
    // added, it would turn into a real time in 1601, and moving it back an hour would go below
    // zero.
    EXPECT_EQ(platform::toTicks(jobLocal(FILETIME{})), 0u);
    EXPECT_EQ(platform::toTicks(movedByMinutes(FILETIME{}, -60)), 0u);
}

} // namespace
} // namespace qp::exh::test
