// The expansion of recurring calendar entries into single instances: the
// steps of each kind (from the series start, the day cut for a short month
// only), the ends by count, date and horizon, deleted instances, the date
// range and the future-only flag, daylight-saving changes, and the text
// body given back to each instance. The world is fixed: 5 March 2024 14:07
// UTC, the New York zone (bias 300, daylight bias -60).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/services/recurrence_expansion.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "tests/support/test_support.h"
#include "tests/support/utc_times.h"

namespace qp::engine {
namespace {

using qp::test::utc;

std::string text(FILETIME ft) { return qp::test::utcText(ft); }

// What the writer was handed, instance by instance.
struct Handed {
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    std::vector<int> recurTypes;
    std::vector<std::string> bodies;
    std::string workDir;
};
Handed handed;

int recordingWriter(MessageRecord *record, char *writeText, char *workDir, int itemNumber) {
    EXPECT_STREQ(writeText, "");
    EXPECT_EQ(itemNumber, 0);
    handed.workDir = workDir;
    handed.starts.push_back(text(record->Fields.StartDate));
    handed.ends.push_back(text(record->Fields.EndDate));
    handed.recurTypes.push_back(record->Fields.RecurType);
    if (record->Fields.PartCount > 0) {
        const std::string path = record::partFileName(workDir, record->Fields.MessageNumber, 0);
        handed.bodies.push_back(qp::test::readFile(path));
        // A writer may change the body for its own instance.
        qp::test::writeFile(path, "changed by the writer");
    }
    return 0;
}

class Expansion : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        currentJob().log.settings.html = false;
        currentJob().globals.timeZoneBias = 300;
        currentJob().globals.daylightBias = -60;
        handed = Handed{};
        deallocateAll(currentJob().records, record_, dir_.path(), currentJob().globals);
        fields().ObjectType = 2;
    }
    void TearDown() override {
        deallocateAll(currentJob().records, record_, dir_.path(), currentJob().globals);
        test::EngineTest::TearDown();
    }
    ItemFields &fields() { return record_.Fields; }

    // A series from `start` lasting `minutes`.
    void series(int recurType, FILETIME start, int minutes = 60) {
        fields().RecurType = static_cast<std::int16_t>(recurType);
        fields().StartDate = start;
        fields().EndDate = platform::fromTicks(platform::toTicks(start) + minutes * platform::kTicksPerMinute);
        fields().Interval = 1;
        fields().EndType = 2;
    }
    void endAfter(int occurrences) {
        fields().EndType = 0;
        fields().Occurrences = occurrences;
    }
    // Runs the export with the recording writer; returns the count.
    int expand(int startWeekday, bool futureOnly = false, int count = 0) {
        EXPECT_EQ(
            com_ExpandRecur(&record_, recordingWriter, futureOnly ? 1 : 0, &count, startWeekday, dir_.path().c_str()),
            0);
        return count;
    }

    MessageRecord &record_ = currentJob().records.record;
};

using Starts = std::vector<std::string>;

// One table of series and the instances each gives, in UTC (09:00 in New
// York is 14:00 UTC in winter and 13:00 UTC in summer).
struct SeriesCase {
    const char *name;
    int recurType;
    FILETIME start;
    int weekday; // local weekday of the start
    int interval;
    int daysOfWeek;
    int index;
    int occurrences; // EndType 0
    Starts expected;
};

void PrintTo(const SeriesCase &row, std::ostream *os) { *os << row.name; }

class ExpansionSeries : public Expansion, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(ExpansionSeries, HandsOnEveryInstance) {
    const SeriesCase &row = GetParam();
    series(row.recurType, row.start);
    fields().Interval = row.interval;
    fields().DaysOfWeek = row.daysOfWeek;
    fields().Index = row.index;
    endAfter(row.occurrences);
    EXPECT_EQ(expand(row.weekday), static_cast<int>(row.expected.size()));
    EXPECT_EQ(handed.starts, row.expected);
    for (int type : handed.recurTypes)
        EXPECT_EQ(type, 0);
    EXPECT_EQ(record::get(fields().RecurType), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExpansionSeries,
                         ::testing::Values(
                             // The start counts as the first instance.
                             SeriesCase{"WeeklyMondayAndThursday",
                                        5,
                                        utc(2024, 4, 1, 13),
                                        1,
                                        1,
                                        2 | 16,
                                        0,
                                        4,
                                        {"20240401T1300Z", "20240404T1300Z", "20240408T1300Z", "20240411T1300Z"}},
                             // Every other week, and the days before the start's weekday fall in
                             // the Sunday-to-Saturday week around it.
                             SeriesCase{"EveryOtherWeekSundayAndTuesday",
                                        5,
                                        utc(2024, 4, 2, 13),
                                        2,
                                        2,
                                        1 | 4,
                                        0,
                                        4,
                                        {"20240402T1300Z", "20240414T1300Z", "20240416T1300Z", "20240428T1300Z"}},
                             // A weekly series that names no day recurs on the start's weekday.
                             SeriesCase{"WeeklyWithoutDays",
                                        5,
                                        utc(2024, 4, 3, 13),
                                        3,
                                        1,
                                        0,
                                        0,
                                        3,
                                        {"20240403T1300Z", "20240410T1300Z", "20240417T1300Z"}},
                             // Every weekday: Monday to Friday, whatever the record's days.
                             SeriesCase{"EveryWeekday",
                                        7,
                                        utc(2024, 4, 4, 13),
                                        4,
                                        0,
                                        0,
                                        0,
                                        6,
                                        {"20240404T1300Z", "20240405T1300Z", "20240408T1300Z", "20240409T1300Z",
                                         "20240410T1300Z", "20240411T1300Z"}},
                             SeriesCase{"EveryThirdDay",
                                        6,
                                        utc(2024, 4, 29, 13),
                                        1,
                                        3,
                                        0,
                                        0,
                                        3,
                                        {"20240429T1300Z", "20240502T1300Z", "20240505T1300Z"}},
                             // No drift: the 31st is cut to a short month for that month only.
                             SeriesCase{"MonthlyOnThe31st",
                                        3,
                                        utc(2025, 1, 31, 14),
                                        5,
                                        1,
                                        0,
                                        0,
                                        5,
                                        {"20250131T1400Z", "20250228T1400Z", "20250331T1300Z", "20250430T1300Z",
                                         "20250531T1300Z"}},
                             SeriesCase{"MonthlyOnThe31stInALeapYear",
                                        3,
                                        utc(2024, 1, 31, 14),
                                        3,
                                        1,
                                        0,
                                        0,
                                        3,
                                        {"20240131T1400Z", "20240229T1400Z", "20240331T1300Z"}},
                             SeriesCase{"EveryOtherMonthOnThe30th",
                                        3,
                                        utc(2023, 12, 30, 14),
                                        6,
                                        2,
                                        0,
                                        0,
                                        3,
                                        {"20231230T1400Z", "20240229T1400Z", "20240430T1300Z"}},
                             SeriesCase{"MonthlyLastFriday",
                                        4,
                                        utc(2024, 1, 26, 14),
                                        5,
                                        1,
                                        32,
                                        5,
                                        4,
                                        {"20240126T1400Z", "20240223T1400Z", "20240329T1300Z", "20240426T1300Z"}},
                             SeriesCase{"MonthlySecondTuesday",
                                        4,
                                        utc(2024, 1, 9, 14),
                                        2,
                                        1,
                                        4,
                                        2,
                                        3,
                                        {"20240109T1400Z", "20240213T1400Z", "20240312T1300Z"}},
                             // The third of the days Tuesday, Wednesday and Thursday.
                             SeriesCase{"MonthlyThirdOfThreeDays",
                                        4,
                                        utc(2024, 1, 4, 14),
                                        4,
                                        1,
                                        4 | 8 | 16,
                                        3,
                                        3,
                                        {"20240104T1400Z", "20240207T1400Z", "20240307T1400Z"}},
                             // Yearly series keep their interval; 29 February is cut to the 28th
                             // in the years that have none.
                             SeriesCase{"EveryOtherYearOnLeapDay",
                                        1,
                                        utc(2024, 2, 29, 14),
                                        4,
                                        2,
                                        0,
                                        0,
                                        3,
                                        {"20240229T1400Z", "20260228T1400Z", "20280229T1400Z"}},
                             SeriesCase{"YearlyFirstTuesdayOfNovember",
                                        2,
                                        utc(2024, 11, 5, 14),
                                        2,
                                        1,
                                        4,
                                        1,
                                        3,
                                        {"20241105T1400Z", "20251104T1400Z", "20261103T1400Z"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Expansion, KeepsTheLocalClockTimeAcrossDaylightSaving) {
    // 09:00 New York time, daily over the change on 10 March 2024 and back
    // on 3 November; the end keeps its hour too.
    series(6, utc(2024, 3, 8, 14), 90);
    endAfter(4);
    expand(5);
    EXPECT_EQ(handed.starts, (Starts{"20240308T1400Z", "20240309T1400Z", "20240310T1300Z", "20240311T1300Z"}));
    EXPECT_EQ(handed.ends, (Starts{"20240308T1530Z", "20240309T1530Z", "20240310T1430Z", "20240311T1430Z"}));

    handed = Handed{};
    series(5, utc(2024, 10, 28, 13));
    fields().DaysOfWeek = 2;
    endAfter(2);
    expand(1);
    EXPECT_EQ(handed.starts, (Starts{"20241028T1300Z", "20241104T1400Z"}));
}

TEST_F(Expansion, EndsAtTheUntilDate) {
    series(6, utc(2024, 4, 1, 13));
    fields().EndType = 1;
    fields().UntilDate = utc(2024, 4, 3, 13); // the start of an instance counts
    expand(1);
    EXPECT_EQ(handed.starts, (Starts{"20240401T1300Z", "20240402T1300Z", "20240403T1300Z"}));

    // A weekly series ends at the until time too: an instance later on the
    // until date is not part of it (an until date written when a series is
    // split at that instance).
    handed = Handed{};
    series(5, utc(2024, 4, 1, 13));
    fields().DaysOfWeek = 2 | 8;
    fields().EndType = 1;
    fields().UntilDate = utc(2024, 4, 10, 0);
    expand(1);
    EXPECT_EQ(handed.starts, (Starts{"20240401T1300Z", "20240403T1300Z", "20240408T1300Z"}));
}

// An all-day series is a series of dates: its until date and its deleted
// dates are compared by local date, whatever time of day a source wrote
// them at. Here the instances keep 08:00 on the local clock, which is 12:00
// UTC in summer and 13:00 UTC in winter.
TEST_F(Expansion, AllDaySeriesCompareDates) {
    series(5, utc(2024, 10, 25, 12), 24 * 60);
    fields().AllDay = 1;
    fields().DaysOfWeek = 32;
    fields().EndType = 1;
    fields().UntilDate = utc(2024, 11, 15, 12); // the last Friday, as a date is read
    ASSERT_EQ(com_AllocBreakout(&record_), 1);
    record_.Breakouts[0]->Deleted = 1;
    // 1 November 23:30 on the local clock, already 2 November in UTC.
    record_.Breakouts[0]->OriginalDate = utc(2024, 11, 2, 3, 30);
    fields().BreakoutCount = 1;
    EXPECT_EQ(expand(5), 4);
    EXPECT_EQ(handed.starts, (Starts{"20241025T1200Z", "20241108T1300Z", "20241115T1300Z"}));
}

TEST_F(Expansion, StopsAtTheHorizon) {
    currentJob().switches.recurrenceLimit = 30; // /D41 30: up to 4 April 2024 14:07
    series(6, utc(2024, 3, 1, 14));
    EXPECT_EQ(expand(5), 35);
    EXPECT_EQ(handed.starts.back(), "20240404T1300Z");

    handed = Handed{};
    series(5, utc(2024, 3, 4, 14));
    fields().DaysOfWeek = 2;
    EXPECT_EQ(expand(1), 5);
    EXPECT_EQ(handed.starts.back(), "20240401T1300Z");
}

TEST_F(Expansion, DeletedInstancesAreCountedButNotHandedOn) {
    series(6, utc(2024, 4, 1, 13));
    endAfter(3);
    ASSERT_EQ(com_AllocBreakout(&record_), 1);
    record_.Breakouts[0]->Deleted = 1;
    record_.Breakouts[0]->OriginalDate = utc(2024, 4, 2, 13);
    fields().BreakoutCount = 1;
    ASSERT_EQ(com_AllocBreakout(&record_), 1);
    record_.Breakouts[1]->Deleted = 0; // a changed instance stays
    record_.Breakouts[1]->OriginalDate = utc(2024, 4, 3, 13);
    fields().BreakoutCount = 2;
    EXPECT_EQ(expand(1, false, 10), 13);
    EXPECT_EQ(handed.starts, (Starts{"20240401T1300Z", "20240403T1300Z"}));
}

TEST_F(Expansion, WithoutAWriterOnlyCounts) {
    series(6, utc(2024, 4, 1, 13));
    endAfter(5);
    int count = 7;
    EXPECT_EQ(com_ExpandRecur(&record_, nullptr, 0, &count, 1, dir_.path().c_str()), 0);
    EXPECT_EQ(count, 12);
}

TEST_F(Expansion, FutureOnlyLeavesOutPastInstances) {
    // Now is 5 March 2024 14:07 UTC: the instance at 14:00 that day is past.
    series(6, utc(2024, 3, 2, 14));
    endAfter(6);
    EXPECT_EQ(expand(6, true), 2);
    EXPECT_EQ(handed.starts, (Starts{"20240306T1400Z", "20240307T1400Z"}));
}

TEST_F(Expansion, DateRangeLeavesOutInstancesButWeeklyCountsThemAll) {
    currentJob().switches.calendarDateRange = "4/8/2024-4/30/2024";
    // Daily: every instance of the series counts towards Occurrences.
    series(6, utc(2024, 4, 5, 13));
    endAfter(5);
    EXPECT_EQ(expand(5), 2);
    EXPECT_EQ(handed.starts, (Starts{"20240408T1300Z", "20240409T1300Z"}));
    EXPECT_EQ(currentJob().globals.calendarOutOfRange, 3);

    // Weekly likewise: a series of four ends with its fourth instance.
    handed = Handed{};
    series(5, utc(2024, 4, 1, 13));
    fields().DaysOfWeek = 2 | 16;
    endAfter(4);
    EXPECT_EQ(expand(1), 2);
    EXPECT_EQ(handed.starts, (Starts{"20240408T1300Z", "20240411T1300Z"}));
}

TEST_F(Expansion, EachInstanceGetsTheRecordAndTextBodyAsTheyWere) {
    series(6, utc(2024, 4, 1, 13));
    endAfter(3);
    fields().Interval = 0; // read as 1
    ASSERT_EQ(com_AllocPart(&record_), 1);
    record_.Parts[0]->Kind = PartText;
    record::setText(record_.Parts[0]->Name, "Comments");
    fields().PartCount = 1;
    qp::test::writeFile(record::partFileName(dir_.path(), 0, 0), "the series' notes");
    expand(1);
    EXPECT_EQ(handed.bodies, (Starts{"the series' notes", "the series' notes", "the series' notes"}));
    EXPECT_EQ(handed.workDir, dir_.path());
    EXPECT_EQ(qp::test::readFile(dir_.file("origtext.tmp")), "the series' notes");
    EXPECT_EQ(qp::test::readFile(record::partFileName(dir_.path(), 0, 0)), "the series' notes");
    EXPECT_EQ(record::get(fields().PartCount), 1);
    EXPECT_EQ(record::get(fields().RecurType), 0);
}

TEST_F(Expansion, NothingToExpand) {
    // No series, or no start: nothing is handed on and the count stays.
    series(0, utc(2024, 4, 1, 13));
    EXPECT_EQ(expand(1, false, 4), 4);
    series(6, FILETIME{});
    EXPECT_EQ(expand(1, false, 4), 4);
    EXPECT_TRUE(handed.starts.empty());
    EXPECT_EQ(record::get(fields().RecurType), 0);
}

// The rule's own instances up to a date: past any horizon, with the
// deleted instances and those out of the date range, the record unchanged;
// the same steps as the expansion (09:00 in New York across the March
// change, the count and the until date still ending the series).
TEST_F(Expansion, InstanceStartsUpToADateIgnoreTheHorizon) {
    ExpansionEnvironment environment;
    environment.nowTicks = platform::toTicks(utc(2024, 3, 5, 14, 7));
    environment.horizonDays = 0;
    environment.jobBias = 300;
    environment.jobDaylightBias = -60;
    // New York's daylight time of 2024: 10 March 07:00 UTC to 3 November 06:00 UTC.
    environment.isDaylight = [](FILETIME when) {
        return platform::toTicks(when) >= platform::toTicks(utc(2024, 3, 10, 7)) &&
               platform::toTicks(when) < platform::toTicks(utc(2024, 11, 3, 6));
    };
    environment.inDateRange = [](MessageRecord &, FILETIME) { return false; };
    auto startsThrough = [&](FILETIME through) {
        Starts starts;
        for (std::uint64_t ticks : seriesInstanceStarts(record_, -1, 0, platform::toTicks(through), environment))
            starts.push_back(text(platform::fromTicks(ticks)));
        return starts;
    };

    series(5, utc(2024, 3, 1, 14)); // Fridays at 09:00, no end
    fields().DaysOfWeek = 32;
    ASSERT_EQ(com_AllocBreakout(&record_), 1);
    record_.Breakouts[0]->Deleted = 1;
    record_.Breakouts[0]->OriginalDate = utc(2024, 3, 8, 14);
    fields().BreakoutCount = 1;
    EXPECT_EQ(startsThrough(utc(2024, 3, 22, 13)),
              (Starts{"20240301T1400Z", "20240308T1400Z", "20240315T1300Z", "20240322T1300Z"}));
    EXPECT_EQ(startsThrough(utc(2024, 3, 22, 12, 59)), (Starts{"20240301T1400Z", "20240308T1400Z", "20240315T1300Z"}));
    EXPECT_EQ(record::get(fields().RecurType), 5);
    EXPECT_EQ(text(fields().StartDate), "20240301T1400Z");
    EXPECT_TRUE(handed.starts.empty());

    endAfter(2);
    EXPECT_EQ(startsThrough(utc(2024, 12, 31, 0)), (Starts{"20240301T1400Z", "20240308T1400Z"}));
    fields().EndType = 1;
    fields().UntilDate = utc(2024, 3, 15, 13);
    EXPECT_EQ(startsThrough(utc(2024, 12, 31, 0)), (Starts{"20240301T1400Z", "20240308T1400Z", "20240315T1300Z"}));
    // Daily, 10 years out: the last instance is the date itself.
    series(6, utc(2024, 3, 1, 14));
    const Starts daily = startsThrough(utc(2034, 3, 1, 14));
    EXPECT_EQ(daily.size(), 3653u);
    EXPECT_EQ(daily.back(), "20340301T1400Z");
}

// A window far from the start skips the steps before it and gives what
// the walk from the start gives there, for every kind of series, with a
// count, an until date or no end.
TEST_F(Expansion, InstanceStartsOfAWindowAreThoseOfTheWholeWalk) {
    ExpansionEnvironment environment;
    environment.jobBias = 300;
    environment.jobDaylightBias = -60;
    // Daylight time from the second Sunday of March to the first of November
    // (07:00 and 06:00 UTC), as New York's.
    environment.isDaylight = [](FILETIME when) {
        SYSTEMTIME st{};
        platform::fileTimeToSystemTime(when, &st);
        auto nthSunday = [&](int month, int n) {
            const FILETIME first = utc(st.wYear, month, 1, 0);
            SYSTEMTIME day{};
            platform::fileTimeToSystemTime(first, &day);
            return platform::toTicks(first) + ((7 - day.wDayOfWeek) % 7 + 7 * (n - 1)) * platform::kTicksPerDay;
        };
        const std::uint64_t ticks = platform::toTicks(when);
        return ticks >= nthSunday(3, 2) + 7 * 60 * platform::kTicksPerMinute &&
               ticks < nthSunday(11, 1) + 6 * 60 * platform::kTicksPerMinute;
    };
    struct Kind {
        const char *name;
        int recurType, interval, daysOfWeek, index;
    } const kinds[] = {
        {"daily every 3rd day", 6, 3, 0, 0},          {"weekly Mon, Thu", 5, 1, 2 | 16, 0},
        {"every 2nd week Sun, Sat", 5, 2, 1 | 64, 0}, {"every weekday", 7, 1, 0, 0},
        {"monthly on the 31st", 3, 1, 0, 0},          {"every 2nd month, last Friday", 4, 2, 32, 5},
        {"yearly on the date", 1, 1, 0, 0},           {"yearly, 2nd Tuesday", 2, 1, 4, 2},
    };
    const FILETIME through = utc(2070, 1, 1, 0);
    for (const Kind &kind : kinds) {
        for (int end = 0; end < 3; ++end) {
            SCOPED_TRACE(std::string(kind.name) + " end type " + std::to_string(end));
            series(kind.recurType, utc(2024, 1, 31, 14));
            fields().Interval = kind.interval;
            fields().DaysOfWeek = kind.daysOfWeek;
            fields().Index = kind.index;
            fields().EndType = end;
            fields().Occurrences = 40;
            fields().UntilDate = utc(2031, 6, 1, 0);
            const std::vector<std::uint64_t> whole =
                seriesInstanceStarts(record_, -1, 0, platform::toTicks(through), environment);
            ASSERT_GT(whole.size(), 1u);
            if (end == 0) {
                EXPECT_EQ(whole.size(), 40u);
            } else if (end == 1) {
                const FILETIME until = fields().UntilDate;
                EXPECT_LE(whole.back(), platform::toTicks(until));
            }
            for (std::uint64_t from : {whole[whole.size() / 2] - 1, whole.back() - 1, whole[whole.size() / 3] + 1}) {
                std::vector<std::uint64_t> expected;
                for (std::uint64_t start : whole)
                    if (start >= from)
                        expected.push_back(start);
                EXPECT_EQ(seriesInstanceStarts(record_, -1, from, platform::toTicks(through), environment), expected);
            }
        }
    }
}

TEST_F(Expansion, LogsAFileTime) {
    currentJob().log.settings.folder = dir_.path();
    FILETIME t = utc(2024, 4, 1, 13, 5);
    EXPECT_EQ(com_LogFileTime("debug: event start", &t), 0);
    EXPECT_EQ(logLines().back(), "debug: event start: 04/01/2024 13:05:00");
}

} // namespace
} // namespace qp::engine
