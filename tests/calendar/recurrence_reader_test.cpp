// The recurrence-rule reader in the New York world (5 March 2024 14:07
// UTC): RRULE values and vCalendar 1.0 rules into the record's recurrence
// fields, and the series they give when com_ExpandRecur expands them, with
// the instances written by hand on the local clock. Entries start on
// Tuesday 5 March 2024 at 09:00 New York time unless a row says otherwise.
#include "toolkit/recurrence_reader.h"

#include <gtest/gtest.h>

#include "engine/job/engine_job.h"
#include "engine/job/switches.h"
#include "tests/calendar/calendar_world.h"

namespace qp::calendar_test {
namespace {

struct RuleCase {
    const char *name;
    std::string rule;
    // The record after reading: "type interval days index month day end
    // count", then the until date and the start when they are set.
    std::string fields;
    std::vector<std::string> instances; // none: not expanded
    FILETIME start = utc(2024, 3, 5, 14);
    int horizonDays = 1825;
};

void PrintTo(const RuleCase &row, std::ostream *os) { *os << row.name; }

std::string summary(const ItemFields &f) {
    std::string text = std::to_string(f.RecurType) + " " + std::to_string(f.Interval) + " " +
                       std::to_string(f.DaysOfWeek) + " " + std::to_string(f.Index) + " " + std::to_string(f.Month) +
                       " " + std::to_string(f.Day) + " " + std::to_string(f.EndType) + " " +
                       std::to_string(f.Occurrences);
    if (f.UntilDate.dwHighDateTime != 0)
        text += " until " + utcText(f.UntilDate);
    return text + " start " + utcText(f.StartDate);
}

class RuleTest : public CalendarTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, ReadsTheRuleAndItsSeries) {
    const RuleCase &row = GetParam();
    entryAt(row.start);
    std::string rule = row.rule;
    EXPECT_EQ(toolkit::ParseRecurrenceRule(rule, *record_, entryZone_, settings_), 0);
    EXPECT_EQ(summary(fields()), row.fields);
    if (row.instances.empty())
        return;
    engine::currentJob().switches.recurrenceLimit = row.horizonDays;
    EXPECT_EQ(expand(), row.instances);
}

using Instances = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    VCalendar, RuleTest,
    ::testing::Values(RuleCase{"EveryOtherDayFiveTimes", "D2 #5", "6 2 0 0 0 0 0 5 start 20240305T1400Z",
                               Instances{"20240305T090000", "20240307T090000", "20240309T090000", "20240311T090000",
                                         "20240313T090000"}},
                      // No count: the series runs to the /D41 horizon (here 10 days).
                      RuleCase{"DailyWithoutEnd", "D1 #0", "6 1 0 0 0 0 2 0 start 20240305T1400Z",
                               Instances{"20240305T090000", "20240306T090000", "20240307T090000", "20240308T090000",
                                         "20240309T090000", "20240310T090000", "20240311T090000", "20240312T090000",
                                         "20240313T090000", "20240314T090000", "20240315T090000"},
                               utc(2024, 3, 5, 14), 10},
                      // The end date becomes 20:00 UTC of its day, a day later for a
                      // weekly rule; the start moves to the first Monday or Thursday.
                      RuleCase{"WeeklyMondayThursdayUntil", "W1 MO TH 20240328T000000Z",
                               "5 1 18 0 0 0 1 0 until 20240329T2000Z start 20240307T1400Z",
                               Instances{"20240307T090000", "20240311T090000", "20240314T090000", "20240318T090000",
                                         "20240321T090000", "20240325T090000", "20240328T090000"}},
                      RuleCase{"WeeklyWithoutDaysOnTheStartsDay", "W1 #2", "5 1 4 0 0 0 0 2 start 20240305T1400Z",
                               Instances{"20240305T090000", "20240312T090000"}},
                      // "2-" is read as the third position.
                      RuleCase{"MonthlySecondToLastFriday", "MP1 2- FR #3", "4 1 32 3 0 0 0 3 start 20240305T1400Z",
                               Instances{"20240305T090000", "20240419T090000", "20240517T090000"}},
                      RuleCase{"EveryOtherMonthFirstMonday", "MP2 1+ MO #2", "4 2 2 1 0 0 0 2 start 20240305T1400Z",
                               Instances{"20240305T090000", "20240506T090000"}},
                      RuleCase{"MonthlyLastSunday", "MP1 1- SU", "4 1 1 5 0 0 2 0 start 20240305T1400Z"},
                      RuleCase{"MonthlyOnThe15th", "MD1 15 #3", "3 1 0 0 0 15 0 3 start 20240315T1300Z",
                               Instances{"20240315T090000", "20240415T090000", "20240515T090000"},
                               utc(2024, 3, 15, 13)},
                      RuleCase{"MonthlyWithoutDay", "MD2", "3 2 0 0 0 1 2 0 start 20240305T1400Z"},
                      RuleCase{"YearlyInAMonth", "YM1 3 #3", "1 1 0 0 3 5 0 3 start 20240305T1400Z",
                               Instances{"20240305T090000", "20250305T090000", "20260305T090000"}},
                      RuleCase{"YearlyByPosition", "YD1 3 BYM= 2+ SU #2", "2 1 1 2 3 10 0 2 start 20240310T1300Z",
                               Instances{"20240310T090000", "20250309T090000"}, utc(2024, 3, 10, 13)},
                      RuleCase{"UnknownLetter", "X1 #2", "0 0 0 0 0 0 0 0 start 20240305T1400Z"}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ICalendar, RuleTest,
    ::testing::Values(
        // The start moves to the first Monday or Wednesday.
        RuleCase{"WeeklyMondayWednesday", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", "5 1 10 0 0 0 0 4 start 20240306T1400Z",
                 Instances{"20240306T090000", "20240311T090000", "20240313T090000", "20240318T090000"}},
        // ... but never past the until date; onto it when it is the first
        // such day.
        RuleCase{"WeeklyMovedOnlyBeforeUntil", "FREQ=WEEKLY;BYDAY=MO;UNTIL=20240307T000000Z",
                 "5 1 2 0 0 0 1 0 until 20240307T0000Z start 20240306T1400Z"},
        RuleCase{"WeeklyMovedOntoTheUntilDate", "FREQ=WEEKLY;BYDAY=TH;UNTIL=20240307T140000Z",
                 "5 1 16 0 0 0 1 0 until 20240307T1400Z start 20240307T1400Z", Instances{"20240307T090000"}},
        // A date bounds a series with times at the start of that day on the
        // local clock.
        RuleCase{"UntilADateInASeriesWithTimes", "FREQ=DAILY;UNTIL=20240307",
                 "6 1 0 0 0 0 1 0 until 20240307T0500Z start 20240305T1400Z",
                 Instances{"20240305T090000", "20240306T090000"}},
        RuleCase{"WeeklyOnTheStartsDay", "FREQ=WEEKLY;COUNT=2", "5 1 4 0 0 0 0 2 start 20240305T1400Z",
                 Instances{"20240305T090000", "20240312T090000"}},
        // 00:30 on a Tuesday in summer is still Tuesday on the local clock.
        RuleCase{"WeeklyJustAfterMidnightInSummer", "FREQ=WEEKLY;COUNT=2", "5 1 4 0 0 0 0 2 start 20240702T0430Z",
                 Instances{"20240702T003000", "20240709T003000"}, utc(2024, 7, 2, 4, 30)},
        RuleCase{
            "EveryWeekday", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=5", "7 1 62 0 0 0 0 5 start 20240305T1400Z",
            Instances{"20240305T090000", "20240306T090000", "20240307T090000", "20240308T090000", "20240311T090000"}},
        RuleCase{"MonthlyLastFriday", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=3", "4 1 32 5 0 0 0 3 start 20240305T1400Z",
                 Instances{"20240305T090000", "20240426T090000", "20240531T090000"}},
        RuleCase{"SetPositionBelowZero", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", "4 1 32 5 0 0 2 0 start 20240305T1400Z"},
        RuleCase{"SetPositionAboveFive", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=6", "4 1 32 5 0 0 2 0 start 20240305T1400Z"},
        RuleCase{"PositionWithMonthDayStaysByDate", "FREQ=MONTHLY;BYDAY=2TU;BYMONTHDAY=10",
                 "3 1 4 0 0 5 2 0 start 20240305T1400Z"},
        RuleCase{"MonthlyOnTheStartsDay", "FREQ=MONTHLY;INTERVAL=2;COUNT=3", "3 2 0 0 0 5 0 3 start 20240305T1400Z",
                 Instances{"20240305T090000", "20240505T090000", "20240705T090000"}},
        RuleCase{"YearlyCount", "FREQ=YEARLY;COUNT=10", "1 1 0 0 3 5 0 10 start 20240305T1400Z"},
        RuleCase{"YearlyMonthAndDay", "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=15", "1 1 0 0 6 15 2 0 start 20240305T1400Z"},
        // A position with a month is the n-th weekday of that month.
        RuleCase{"YearlyLastFridayOfOctober", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1FR",
                 "2 1 32 5 10 5 2 0 start 20240305T1400Z"},
        RuleCase{"UntilWinsOverCount", "FREQ=DAILY;COUNT=5;UNTIL=20240308T000000Z",
                 "6 1 0 0 0 0 1 5 until 20240308T0000Z start 20240305T1400Z",
                 Instances{"20240305T090000", "20240306T090000", "20240307T090000"}},
        RuleCase{"AnyCase", "freq=daily;interval=3;count=2", "6 3 0 0 0 0 0 2 start 20240305T1400Z",
                 Instances{"20240305T090000", "20240308T090000"}},
        RuleCase{"HourlyIsNoSeries", "FREQ=HOURLY;COUNT=3", "0 0 0 0 0 0 0 0 start 20240305T1400Z"},
        RuleCase{"NoFrequencyValue", "FREQ;COUNT=3", "0 0 0 0 0 0 0 0 start 20240305T1400Z"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalendarTest, ZeroIntervalWeeklyRuleIsLoggedAndWeekly) {
    entryAt(utc(2024, 3, 5, 14));
    std::string rule = "W0 TU #2";
    toolkit::ParseRecurrenceRule(rule, *record_, entryZone_, settings_);
    EXPECT_EQ(summary(fields()), "5 1 4 0 0 0 0 2 start 20240305T1400Z");
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QP Error: zero interval found for rrule (W0 TU #2)"), lines.end());
}

} // namespace
} // namespace qp::calendar_test
