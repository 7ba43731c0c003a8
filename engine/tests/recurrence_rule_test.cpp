// The RRULE values the engine writes for a record's recurrence fields: the
// texts of each kind and end, the fields changed on the way, and, against
// Python (python3-icalendar reads the value, python3-dateutil expands it),
// the same instances as the engine's own expansion for series of every
// kind. The world is fixed: 5 March 2024 14:07 UTC, the New York zone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/tests/python_oracle.h"
#include "platform/filetime.h"
#include "qp/com_recur.h"
#include "tests/support/test_support.h"
#include "tests/support/utc_times.h"

namespace qp::engine {
namespace {

using qp::test::utc;

// The text must have the shape of the strftime pattern in kOracle, since the two sides are
// compared as plain strings.
std::string text(FILETIME ft) { return qp::test::utcText(ft); }

// The recurrence fields of one series.
struct Series {
    // The rows below bear out these kinds: 0 no series, 1 yearly on a date, 2 yearly on an n-th
    // weekday, 3 monthly on a day, 4 monthly on an n-th weekday, 5 weekly, 6 daily, 7 every
    // weekday.
    int recurType = 0;
    int interval = 1;
    // A bit mask starting with Sunday as 1, up to Saturday as 64. Monday to Friday is 2 + 4 + 8 +
    // 16 + 32 = 62.
    int daysOfWeek = 0;
    // Which weekday of the month, used by kinds 2 and 4; 5 stands for the last one and is written
    // as -1.
    int index = 0;
    int month = 0;
    int day = 0;
    // 0 ends the series after occurrences, 1 ends it at until, and 2, the default, gives it no
    // end, whatever occurrences holds.
    int endType = 2;
    int occurrences = 0;
    FILETIME until{};
    int allDay = 0;
    // In UTC, like until. Rows that test only the rule text leave it zero.
    FILETIME start{};
};

// Sets each recurrence field, those at their defaults too, so that nothing from the row before
// stays in the shared record, nor what com_Genrrule changed in it.
void fill(ItemFields &fields, const Series &series) {
    fields.RecurType = static_cast<std::int16_t>(series.recurType);
    fields.Interval = series.interval;
    fields.DaysOfWeek = series.daysOfWeek;
    fields.Index = series.index;
    fields.Month = series.month;
    fields.Day = series.day;
    fields.EndType = series.endType;
    fields.Occurrences = series.occurrences;
    fields.UntilDate = series.until;
    fields.AllDay = series.allDay;
    fields.StartDate = series.start;
    // Every instance lasts 30 minutes. The sum is done in ticks, so it carries over hours and days
    // by itself.
    fields.EndDate = platform::fromTicks(platform::toTicks(series.start) + 30 * platform::kTicksPerMinute);
}

class RecurrenceRule : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        currentJob().log.settings.enabled = false;
        // Minutes to add to local time to get UTC, with the daylight bias added in summer: 09:00
        // in New York is 14:00 UTC in January (300) and 13:00 UTC in June (300 - 60 = 240).
        currentJob().globals.timeZoneBias = 300;
        currentJob().globals.daylightBias = -60;
        deallocateAll(currentJob().records, record_, dir_.path(), currentJob().globals);
    }
    void TearDown() override {
        deallocateAll(currentJob().records, record_, dir_.path(), currentJob().globals);
        test::EngineTest::TearDown();
    }
    // Runs one series through com_Genrrule and returns the text. The result is checked with EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string rule(const Series &series, int expectedResult = 1) {
        fill(record_.Fields, series);
        // The filler shows whether the call writes the buffer at all: without it, a call that left
        // the buffer alone could pass for one that gave an empty text.
        char out[RecurRuleTextSize] = "left over";
        EXPECT_EQ(com_Genrrule(&record_, out), expectedResult);
        return out;
    }

    // Bound while the fixture is constructed, before SetUp runs, so it is the job's own record and
    // not a copy. What one test leaves in it would reach the next without the deallocateAll calls.
    MessageRecord &record_ = currentJob().records.record;
};

struct RuleCase {
    const char *name;
    Series series;
    const char *expected;
};

// The UNTIL rows belong together. The all-day monthly series ends a day before its until date, the
// timed yearly one a day after it, and in the all-day yearly one the two shifts cancel out: 31
// March becomes the 30th, 1 April and the 31st. The weekly row keeps its date and hour. Kind 7
// writes no INTERVAL, though the field holds 1.
TEST_F(RecurrenceRule, WritesEachKindAndEnd) {
    const RuleCase cases[] = {
        {"weekly every two weeks, ten times",
         {.recurType = 5, .interval = 2, .daysOfWeek = 2 | 8, .endType = 0, .occurrences = 10},
         "FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE"},
        {"daily without end, interval 0 read as 1", {.recurType = 6, .interval = 0}, "FREQ=DAILY;INTERVAL=1"},
        {"yearly on 15 June",
         {.recurType = 1, .month = 6, .day = 15},
         "FREQ=YEARLY;INTERVAL=1;BYMONTHDAY=15;BYMONTH=6"},
        {"last Friday of every month",
         {.recurType = 4, .daysOfWeek = 32, .index = 5},
         "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR"},
        {"Monday and Wednesday of the second week",
         {.recurType = 4, .daysOfWeek = 2 | 8, .index = 2},
         "FREQ=MONTHLY;INTERVAL=1;BYDAY=2MO,WE"},
        {"monthly by weekday without days", {.recurType = 4, .index = 2}, "FREQ=MONTHLY;INTERVAL=1"},
        {"monthly on the 31st, 6 times",
         {.recurType = 3, .day = 31, .endType = 0, .occurrences = 6},
         "FREQ=MONTHLY;COUNT=6;INTERVAL=1;BYMONTHDAY=31"},
        {"yearly n-th weekday without days",
         {.recurType = 2, .index = 3, .month = 9},
         "FREQ=YEARLY;INTERVAL=1;BYDAY=3;BYMONTH=9"},
        {"every weekday until 31 December 2002 10:00",
         {.recurType = 7, .daysOfWeek = 62, .endType = 1, .until = utc(2002, 12, 31, 10)},
         "FREQ=WEEKLY;UNTIL=20021231T100000Z;BYDAY=MO,TU,WE,TH,FR"},
        {"every weekday naming no days", {.recurType = 7}, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
        {"weekly naming no days", {.recurType = 5, .interval = 3}, "FREQ=WEEKLY;INTERVAL=3"},
        {"all-day monthly until 31 March",
         {.recurType = 3, .day = 5, .endType = 1, .until = utc(2024, 3, 31), .allDay = 1},
         "FREQ=MONTHLY;UNTIL=20240330T000000Z;INTERVAL=1;BYMONTHDAY=5"},
        {"all-day yearly until 31 March keeps its date",
         {.recurType = 1, .month = 3, .day = 5, .endType = 1, .until = utc(2024, 3, 31), .allDay = 1},
         "FREQ=YEARLY;UNTIL=20240331T000000Z;INTERVAL=1;BYMONTHDAY=5;BYMONTH=3"},
        {"timed yearly until 31 March moves a day later",
         {.recurType = 2, .daysOfWeek = 4, .index = 1, .month = 3, .endType = 1, .until = utc(2024, 3, 31, 14, 30)},
         "FREQ=YEARLY;UNTIL=20240401T143000Z;INTERVAL=1;BYDAY=1TU;BYMONTH=3"},
        {"no end writes neither UNTIL nor COUNT",
         {.recurType = 6, .interval = 4, .endType = 2, .occurrences = 9},
         "FREQ=DAILY;INTERVAL=4"},
    };
    for (const RuleCase &row : cases)
        EXPECT_EQ(rule(row.series), row.expected) << row.name;
}

// com_Genrrule writes into the record it reads: index 5 becomes -1 and interval 0 becomes 1. Code
// that needs the original values afterwards has to fill the record again, as the Python test does.
TEST_F(RecurrenceRule, ChangesIndexAndIntervalInTheRecord) {
    EXPECT_EQ(rule({.recurType = 4, .interval = 0, .daysOfWeek = 32, .index = 5}),
              "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR");
    EXPECT_EQ(record::get(record_.Fields.Index), -1);
    EXPECT_EQ(record::get(record_.Fields.Interval), 1);
}

// Without a series the call returns 0, empties the text and leaves index 5 as it is, unlike the
// test above. Null for both arguments also gives 0.
TEST_F(RecurrenceRule, NoSeriesGivesAnEmptyText) {
    EXPECT_EQ(rule({.recurType = 0, .interval = 0, .index = 5}, 0), "");
    EXPECT_EQ(record::get(record_.Fields.Index), 5);
    EXPECT_EQ(com_Genrrule(nullptr, nullptr), 0);
}

// ---- Against python3-icalendar and python3-dateutil ----

std::vector<std::string> instances;
// Called by com_ExpandRecur once per instance, with the instance's start in the record. It has no
// access to the fixture, so the starts gather in a namespace-level vector that the test clears
// before each series and copies after it.
int collect(MessageRecord *record, char *, char *, int) {
    instances.push_back(text(record->Fields.StartDate));
    return 0;
}

// Reads "RULE START" lines (the start as New York wall-clock time
// "yyyymmddThhmm"); prints each rule's instances in UTC, or "refused: ..."
// when icalendar does not take the value.
const char kOracle[] = R"(
import sys, datetime
from zoneinfo import ZoneInfo
from icalendar import Calendar, vRecur
from dateutil.rrule import rrulestr
zone = ZoneInfo("America/New_York")
for line in sys.stdin:
    rule, start = line.split()
    try:
        parsed = vRecur.from_ical(rule)
        event = Calendar.from_ical("BEGIN:VEVENT\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\n")
        assert event.get("RRULE") == parsed, "read back differently"
    except Exception as e:
        print("refused:", e)
        continue
    dtstart = datetime.datetime.strptime(start, "%Y%m%dT%H%M").replace(tzinfo=zone)
    times = rrulestr("RRULE:" + rule, dtstart=dtstart)
    print(" ".join(t.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%MZ") for t in times))
)";

struct OracleCase {
    const char *name;
    Series series;
    // Has to name the same moment as series.start, which is in UTC: 22:00 UTC on 25 October 2024
    // is 18:00 here, four hours behind because summer time still holds.
    const char *localStart; // the start on New York's clock
};

// Several series cross a clock change on purpose, as both sides must keep the local hour and not
// the UTC one. The Friday to Sunday series starts at 18:00 local time, so its instances lie at
// 22:00 UTC up to 2 November and at 23:00 UTC from 3 November on.
TEST_F(RecurrenceRule, PythonReadsAndExpandsTheRuleAsTheEngineDoes) {
    // Series the record describes alike in both: each start lies on its own
    // pattern, monthly days exist in every month, n-th weekday series name
    // one day, and an until date is the start of an instance.
    const OracleCase cases[] = {
        {"weekly every two weeks on Monday and Wednesday",
         {.recurType = 5,
          .interval = 2,
          .daysOfWeek = 2 | 8,
          .endType = 0,
          .occurrences = 10,
          .start = utc(2024, 1, 8, 14)},
         "20240108T0900"},
        {"weekly on Tuesday and Thursday until an instance",
         {.recurType = 5,
          .daysOfWeek = 4 | 16,
          .endType = 1,
          .until = utc(2024, 4, 11, 13),
          .start = utc(2024, 2, 27, 14)},
         "20240227T0900"},
        {"weekly on Friday, Saturday and Sunday",
         {.recurType = 5, .daysOfWeek = 1 | 32 | 64, .endType = 0, .occurrences = 9, .start = utc(2024, 10, 25, 22)},
         "20241025T1800"},
        {"every third day",
         {.recurType = 6, .interval = 3, .endType = 0, .occurrences = 12, .start = utc(2024, 3, 1, 13, 30)},
         "20240301T0830"},
        {"every other month on the 15th",
         {.recurType = 3, .interval = 2, .day = 15, .endType = 0, .occurrences = 8, .start = utc(2024, 1, 15, 15)},
         "20240115T1000"},
        {"last Friday of the month",
         {.recurType = 4, .daysOfWeek = 32, .index = 5, .endType = 0, .occurrences = 6, .start = utc(2024, 1, 26, 14)},
         "20240126T0900"},
        {"second Tuesday of every third month",
         {.recurType = 4,
          .interval = 3,
          .daysOfWeek = 4,
          .index = 2,
          .endType = 0,
          .occurrences = 5,
          .start = utc(2024, 1, 9, 14)},
         "20240109T0900"},
        {"yearly on 15 June until an instance",
         {.recurType = 1,
          .month = 6,
          .day = 15,
          .endType = 1,
          .until = utc(2027, 6, 15, 13),
          .start = utc(2024, 6, 15, 13)},
         "20240615T0900"},
        {"every other year on 10 February",
         {.recurType = 1,
          .interval = 2,
          .month = 2,
          .day = 10,
          .endType = 0,
          .occurrences = 3,
          .start = utc(2024, 2, 10, 17)},
         "20240210T1200"},
        {"first Tuesday of November",
         {.recurType = 2,
          .daysOfWeek = 4,
          .index = 1,
          .month = 11,
          .endType = 0,
          .occurrences = 3,
          .start = utc(2024, 11, 5, 14)},
         "20241105T0900"},
        {"every weekday until an instance",
         {.recurType = 7, .daysOfWeek = 62, .endType = 1, .until = utc(2024, 3, 15, 13), .start = utc(2024, 3, 4, 14)},
         "20240304T0900"},
    };
    // One line per case, so that a single Python process serves the whole table.
    std::string input;
    std::vector<std::vector<std::string>> expanded;
    for (const OracleCase &row : cases) {
        fill(record_.Fields, row.series);
        char ruleText[RecurRuleTextSize] = "";
        // A case without a rule ends the test, since the output lines are matched to the cases by
        // position alone.
        ASSERT_EQ(com_Genrrule(&record_, ruleText), 1) << row.name;
        // The script splits the line at blanks into exactly two parts, so neither the rule nor the
        // start may contain one.
        input += std::string(ruleText) + " " + row.localStart + "\n";

        // Needed a second time because com_Genrrule has changed the record: for the last Friday of
        // the month Index is now -1, while the expansion is to start from the 5 of the row.
        fill(record_.Fields, row.series);
        instances.clear();
        SYSTEMTIME local{};
        // Finds the weekday of the start on New York's clock, Sunday being 0: 8 January 14:00 UTC
        // less 300 minutes is 09:00 on a Monday, so 1. Summer time is left out, which would matter
        // only for a summer start in the first hour of the local day; no row has one.
        ASSERT_TRUE(platform::fileTimeToSystemTime(
            platform::fromTicks(platform::toTicks(row.series.start) - 300 * platform::kTicksPerMinute), &local));
        int count = 0;
        com_ExpandRecur(&record_, collect, 0, &count, local.wDayOfWeek, dir_.path().c_str());
        expanded.push_back(instances);
    }
    const std::vector<std::string> lines = qp::test::runPythonLines(kOracle, input);
    // Checked before the loop, which uses one index for lines, expanded and cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Joined with single blanks, as the script prints them. A rule that icalendar refuses
        // shows up here as a mismatch, with its "refused:" text in the failure message.
        std::string engine;
        for (const std::string &start : expanded[i])
            engine += (engine.empty() ? "" : " ") + start;
        EXPECT_EQ(engine, lines[i]) << cases[i].name;
    }
}

} // namespace
} // namespace qp::engine
