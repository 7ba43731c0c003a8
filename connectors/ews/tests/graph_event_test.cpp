// The parts of the Graph calendar reader that need no server: the
// recurrence of an event's JSON, the texts of cancelled occurrences and
// the window the instances are read in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "connectors/ews/graph_event_instances.h"
#include "connectors/ews/graph_event_recurrence.h"
#include "connectors/kit/json_reading.h"
#include "platform/filetime.h"

namespace qp::ews {
namespace {

// A FILETIME tick is 100 nanoseconds, so a minute is 60 times 10,000,000 ticks.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;

// Counts the whole days since 1601-01-01, the zero of a FILETIME, turns them into minutes and adds
// the time of day, so 09:30 adds 570 minutes. The date must not lie before 1601, as the day count
// is made unsigned.
std::uint64_t ticksOf(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    return static_cast<std::uint64_t>(platform::daysFromCivil(year, month, day) - platform::daysFromCivil(1601, 1, 1)) *
               1440 * kTicksPerMinute +
           static_cast<std::uint64_t>(hour * 60 + minute) * kTicksPerMinute;
}

struct Parsed {
    std::unique_ptr<MessageRecord> record = std::make_unique<MessageRecord>();
    bool recurring = false;
};

// Runs the parser on a record that holds nothing but a start date, because an end date borrows the
// start's time of day. The JSON check is an EXPECT because an ASSERT cannot stand in a function
// that returns a value.
Parsed parse(const char *json, std::uint64_t start = ticksOf(2024, 3, 7, 9, 30)) {
    Parsed parsed;
    // Fields the parser leaves alone must read as 0, which the last recurrence test checks for.
    std::memset(parsed.record.get(), 0, sizeof(MessageRecord));
    parsed.record->Fields.StartDate = record::fileTime(start);
    connector::JsonPointer value = connector::parseJson(json);
    EXPECT_TRUE(value) << json;
    parsed.recurring = ParseGraphRecurrence(*parsed.record, value.get());
    return parsed;
}

TEST(GraphEventRecurrence, AnEndDateTakesTheTimeOfDayOfTheStart) {
    const Parsed p = parse(R"({"pattern": {"type": "weekly", "interval": 2, "daysOfWeek": ["Monday", "FRIDAY"],
        "index": "first"}, "range": {"type": "endDate", "startDate": "2024-03-07", "endDate": "2025-06-30"}})");
    ASSERT_TRUE(p.recurring);
    const ItemFields &f = p.record->Fields;
    EXPECT_EQ(+f.RecurType, +RecurWeekly);
    EXPECT_EQ(+f.Interval, 2);
    // Monday is bit 1 and Friday bit 5, giving 2 + 32 = 34.
    EXPECT_EQ(+f.DaysOfWeek, 2 | 32) << "day names in any case";
    EXPECT_EQ(+f.EndType, +RecurEndAtDate);
    EXPECT_EQ(record::ticks(f.UntilDate), ticksOf(2025, 6, 30, 9, 30));
}

TEST(GraphEventRecurrence, LastIsFiveAndANumberedRangeCounts) {
    const Parsed p = parse(R"({"pattern": {"type": "relativeYearly", "month": 11, "daysOfWeek": ["thursday"],
        "index": "last"}, "range": {"type": "numbered", "numberOfOccurrences": 7}})");
    ASSERT_TRUE(p.recurring);
    EXPECT_EQ(+p.record->Fields.RecurType, +RecurYearlyOnWeekday);
    EXPECT_EQ(+p.record->Fields.Index, 5);
    EXPECT_EQ(+p.record->Fields.Month, 11);
    EXPECT_EQ(+p.record->Fields.EndType, +RecurEndAfterCount);
    EXPECT_EQ(+p.record->Fields.Occurrences, 7);
}

TEST(GraphEventRecurrence, NothingIsSetWithoutPatternRangeOrAKnownType) {
    // The first three texts lack a range, lack a pattern, or name a type the parser does not know;
    // the fourth is complete and differs only in its interval.
    for (const char *json : {R"({"pattern": {"type": "daily", "interval": 1}})", R"({"range": {"type": "noEnd"}})",
                             R"({"pattern": {"type": "hourly"}, "range": {"type": "noEnd"}})",
                             R"({"pattern": {"type": "daily", "interval": -4}, "range": {"type": "noEnd"}})"}) {
        const Parsed p = parse(json);
        if (std::strstr(json, "-4")) {
            EXPECT_TRUE(p.recurring);
            EXPECT_EQ(+p.record->Fields.Interval, 0) << "a negative interval is read as absent";
            continue;
        }
        EXPECT_FALSE(p.recurring) << json;
        EXPECT_EQ(+p.record->Fields.RecurType, 0) << json;
        EXPECT_EQ(+p.record->Fields.EndType, 0) << json;
    }
}

TEST(GraphEventInstances, CancelledOccurrenceTexts) {
    const FILETIME start = record::fileTime(ticksOf(2024, 3, 5, 9, 30));
    struct Case {
        const char *text;
        bool date;
        std::uint64_t ticks;
    };
    // The date is what follows the last dot, so dots inside the id do no harm, and the time of day
    // is the 09:30 of the series start. 2024-02-29 passes and 2023-02-29 fails, as only 2024 is a
    // leap year.
    const Case cases[] = {
        {"OID.AAMkAGI2.2024-03-12", true, ticksOf(2024, 3, 12, 9, 30)},
        {"OID.AAMk.with.dots.2031-12-31", true, ticksOf(2031, 12, 31, 9, 30)},
        {"OID.AAMkAGI2", false, 0},     // no date after the last "."
        {"OID.x.1999-05-05", false, 0}, // before 2000
        {"OID.x.2201-01-01", false, 0}, // after 2200
        {"OID.x.2024-13-01", false, 0}, // no such month
        {"OID.x.2023-02-29", false, 0}, // no such day
        {"OID.x.2024-02-29", true, ticksOf(2024, 2, 29, 9, 30)},
        {"OID.x.2024-03-12junk", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        FILETIME out{};
        EXPECT_EQ(cancelledOccurrenceDate(c.text, start, out), c.date) << c.text;
        if (c.date) {
            EXPECT_EQ(record::ticks(out), c.ticks) << c.text;
        }
    }
}

// The window opens at midnight of the start's day, so 23:59 is cut off. Its end is counted from
// the second argument, not from the series start: 2024 + 5 gives 2029, where 2019 + 5 would give
// 2024.
TEST(GraphEventInstances, TheWindowRunsFromTheSeriesStartToFiveYearsAhead) {
    const InstanceWindow window =
        instanceWindow(record::fileTime(ticksOf(2019, 7, 4, 23, 59)), ticksOf(2024, 2, 29, 15, 0));
    EXPECT_EQ(window.from, "2019-07-04T00:00:00.0000000");
    EXPECT_EQ(window.to, "2029-02-28T00:00:00.0000000") << "29 February five years on is the 28th";
}

} // namespace
} // namespace qp::ews
