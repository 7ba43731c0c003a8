// The time kit and the daylight tests at their edges: no dates, unusable
// dates, the two hemispheres, calendar entries' own zones, and the
// transition rules themselves. (Agreement with zoneinfo across all zones is
// time_zone_oracle_test.cpp.)
#include "engine/job/engine_job.h"
#include "engine/job/job_initialize.h"
#include "engine/services/daylight_saving.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/text_buffer.h"
#include "engine/job/globals.h"
#include "engine/log/job_log.h"
#include "engine/services/time_conversion.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/utilities/time_utils.h"
#include "platform/filetime.h"
#include "platform/registry_store.h"
#include "platform/timezone.h"
#include "qp/com_time.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

// Takes the date as year, month, day, while fileTimeFromCalendar wants month, day, year. A date
// that cannot be converted fails the test and gives the zero FILETIME, so the caller can go on.
FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::optional<FILETIME> ft = fileTimeFromCalendar(month, day, year, hour, minute, second);
    EXPECT_TRUE(ft.has_value());
    return ft.value_or(FILETIME{});
}

// Leaves out the seconds, so two times within the same minute look alike; "?" marks a value that
// is no calendar date.
std::string text(const FILETIME &ft) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(ft, &st))
        return "?";
    char out[32];
    std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return out;
}

// Builds a yearly rule in the Windows form: the year stays 0, wDayOfWeek counts from Sunday as 0,
// and wDay is not a day of the month but the occurrence of that weekday, with 5 for the last one.
SYSTEMTIME rule(int month, int weekday, int occurrence, int hour, int minute = 0) {
    SYSTEMTIME st{};
    st.wMonth = std::uint16_t(month);
    st.wDayOfWeek = std::uint16_t(weekday);
    st.wDay = std::uint16_t(occurrence);
    st.wHour = std::uint16_t(hour);
    st.wMinute = std::uint16_t(minute);
    return st;
}

// Biases are minutes to add to local time to reach UTC, so zones east of Greenwich are negative.
// The date when standard time returns comes before the date when daylight time starts. Leaving
// both out gives a zone without daylight time.
platform::ZoneRules zone(int bias, int daylightBias, SYSTEMTIME standardDate = {}, SYSTEMTIME daylightDate = {}) {
    platform::ZoneRules rules;
    rules.bias = bias;
    rules.daylightBias = daylightBias;
    rules.standardDate = standardDate;
    rules.daylightDate = daylightDate;
    return rules;
}

// Daylight time ends on the first Sunday of November and starts on the second Sunday of March,
// both at 02:00. In summer the bias is 300 - 60 = 240 minutes.
const platform::ZoneRules kNewYork = zone(300, -60, rule(11, 0, 1, 2), rule(3, 0, 2, 2));
// Daylight time ends in April and starts in October, so it runs across the new year; the tests use
// this zone for that case.
const platform::ZoneRules kSydney = zone(-600, -60, rule(4, 0, 1, 3), rule(10, 0, 1, 2));
const platform::ZoneRules kTokyo = zone(-540, 0);

// The machine's zone and the job's biases of one test; the database loaded
// from a registry of the test's own.
class TimeKit : public test::RegistryEngineTest {
protected:
    void SetUp() override {
        // The base class has to run first: it provides the registry from which LoadTZDb then reads
        // the zones.
        test::RegistryEngineTest::SetUp();
        currentJob().log.settings.enabled = false;
        ASSERT_EQ(LoadTZDb(currentJob()), 1);
        useMachineZone(kNewYork);
    }
    // The zone is known in two places, the platform's source and the job's globals. Both are set
    // together, since the conversions would otherwise mix the biases of one zone with the change
    // dates of another.
    void useMachineZone(const platform::ZoneRules &rules) {
        source_ = std::make_unique<platform::FixedTimeZoneSource>(rules);
        // Has to follow at once: the assignment above has just freed the source that was installed
        // before.
        platform::setTimeZoneSource(source_.get());
        currentJob().globals.timeZoneBias = rules.bias;
        currentJob().globals.daylightBias = rules.daylightBias;
    }

    std::unique_ptr<platform::FixedTimeZoneSource> source_;
};

TEST_F(TimeKit, ShiftsLeaveNoDateAlone) {
    FILETIME t = utc(2024, 5, 1, 12);
    // The shift is added, so -60 turns 12:00 into 11:00.
    com_OffsetFileTimeVal(&t, -60);
    EXPECT_EQ(text(t), "2024-05-01 11:00");
    // A FILETIME whose high half is 0 counts as no date. The low half is set to 12345 so that any
    // change to it would show.
    FILETIME none{12345, 0};
    com_OffsetFileTimeVal(&none, -60);
    com_OffsetFileTime(&none);
    EXPECT_EQ(none.dwLowDateTime, 12345u);
    EXPECT_EQ(none.dwHighDateTime, 0u);
    FILETIME out{};
    com_FileTimeToLocalFileTime(&none, &out);
    EXPECT_EQ(out.dwLowDateTime, 12345u);
    // Before 1601 there is nothing: the result stops at 0.
    FILETIME early = utc(1601, 1, 1, 1);
    // 01:00 on the first day less two hours would fall below zero, and the unsigned tick count
    // would wrap to a date far in the future.
    com_OffsetFileTimeVal(&early, -120);
    EXPECT_EQ(platform::toTicks(early), 0u);
}

TEST_F(TimeKit, UtcToLocalFollowsTheSeason) {
    FILETIME july = utc(2024, 7, 15, 12), january = utc(2024, 1, 15, 12);
    // Uses the bias in force on the date: 300 - 60 = 240 minutes in July gives 08:00, 300 in
    // January gives 07:00.
    com_TimeToLocal(&july);
    com_TimeToLocal(&january);
    EXPECT_EQ(text(july), "2024-07-15 08:00");
    EXPECT_EQ(text(january), "2024-01-15 07:00");
    FILETIME standard{}, back{};
    const FILETIME julyUtc = utc(2024, 7, 15, 12);
    // This pair uses the standard bias in every season, so July gives 07:00 and not 08:00. Because
    // the date plays no part, the way back returns exactly the time it started from.
    com_FileTimeToLocalFileTime(&julyUtc, &standard);
    EXPECT_EQ(text(standard), "2024-07-15 07:00");
    com_LocalFileTimeToFileTime(&standard, &back);
    EXPECT_EQ(text(back), "2024-07-15 12:00");
    // The zero FILETIME is converted too, and stops at 1601.
    FILETIME zero{};
    // Unlike the shifts above, this call does not treat zero as no date. New York would lie five
    // hours before 1601, so the result stays 0; Tokyo, nine hours ahead, gives 09:00.
    com_TimeToLocal(&zero);
    EXPECT_EQ(platform::toTicks(zero), 0u);
    useMachineZone(kTokyo);
    com_TimeToLocal(&zero);
    EXPECT_EQ(text(zero), "1601-01-01 09:00");
}

TEST_F(TimeKit, TheHourAfterTheAutumnChangeIsStandardTime) {
    // New York, 3 November 2024: 01:00-02:00 EDT is 05:00-06:00 UTC, then
    // 01:00-02:00 EST again is 06:00-07:00 UTC.
    const FILETIME daylightHour = utc(2024, 11, 3, 5, 30), repeatedHour = utc(2024, 11, 3, 6, 30);
    // Both moments read 01:30 on a New York clock, so only a decision made in UTC can tell them
    // apart.
    EXPECT_EQ(com_DateIsDST(&daylightHour, nullptr), 1);
    EXPECT_EQ(com_DateIsDST(&repeatedHour, nullptr), 0);
    // Local wall clocks: the skipped hour in spring is standard time, the
    // repeated hour in autumn daylight time.
    FILETIME skipped = utc(2024, 3, 10, 2, 30), repeated = utc(2024, 11, 3, 1, 30), late = utc(2024, 3, 10, 6, 30);
    // Here the clock time is local and is turned into UTC. The skipped 02:30 gets 5 hours and
    // becomes 07:30; the repeated 01:30 gets 4 and becomes 05:30. For the third, 06:30 is after
    // the change by the local clock but would be before it if read as UTC, since the change falls
    // at 07:00 UTC. The result 10:30 shows that the local clock counts.
    com_OffsetFileTime(&skipped);
    com_OffsetFileTime(&repeated);
    com_OffsetFileTime(&late);
    EXPECT_EQ(text(skipped), "2024-03-10 07:30");
    EXPECT_EQ(text(repeated), "2024-11-03 05:30");
    EXPECT_EQ(text(late), "2024-03-10 10:30");
}

TEST_F(TimeKit, SouthernZonesHaveDaylightTimeAroundTheNewYear) {
    useMachineZone(kSydney);
    const FILETIME january = utc(2024, 1, 15), june = utc(2024, 6, 15);
    EXPECT_EQ(com_DateIsDST(&january, nullptr), 1);
    // 0 means that daylight time wraps around the new year, as it starts in October and ends in
    // April; New York gives 1 below.
    EXPECT_EQ(currentJob().daylight.daylightInsideYear, 0);
    EXPECT_EQ(com_DateIsDST(&june, nullptr), 0);
    useMachineZone(kNewYork);
    // The same date gives another answer once the zone has changed, so nothing worked out for
    // Sydney may be kept for New York.
    EXPECT_EQ(com_DateIsDST(&june, nullptr), 1);
    EXPECT_EQ(currentJob().daylight.daylightInsideYear, 1);
    useMachineZone(kTokyo);
    EXPECT_EQ(com_DateIsDST(&june, nullptr), 0);
    EXPECT_EQ(com_DateIsDST(&january, nullptr), 0);
}

TEST_F(TimeKit, AnEntrysOwnZoneDecidesByItsDates) {
    ZoneRuleBlock block{};
    copyToBuffer(block.ZoneName, "Somewhere Standard Time");
    block.StandardStart = utc(2019, 10, 6); // standard time from 6 October
    block.DaylightStart = utc(2019, 4, 7);  // daylight time from 7 April
    const FILETIME may = utc(2024, 5, 1, 12), december = utc(2024, 12, 1, 12);
    // Tokyo has no daylight time, so a result of 1 can come only from the block. Its dates are
    // from 2019 and the entry's from 2024: the change dates apply to other years too.
    useMachineZone(kTokyo);
    EXPECT_EQ(com_DateIsDST(&may, &block), 1);
    EXPECT_EQ(com_DateIsDST(&december, &block), 0);
    // Unusable dates, or no name: the machine's zone decides.
    block.StandardStart = utc(1601, 1, 1);
    // A start in 1601 counts as no date, which makes the block unusable. The same May date then
    // follows the machine: 0 with Tokyo, 1 with New York.
    EXPECT_EQ(com_DateIsDST(&may, &block), 0);
    useMachineZone(kNewYork);
    EXPECT_EQ(com_DateIsDST(&may, &block), 1);
    EXPECT_EQ(com_DateIsDST(&december, &block), 0);
    // Brazil's zone has had no daylight time since 2019, whatever the block's
    // dates say.
    copyToBuffer(block.ZoneName, "E. South America Standard Time");
    // By these dates 15 December would be daylight time, and by New York's rules, still in force
    // here, 15 March would be. Both must give 0, so neither the block nor the machine decides.
    block.StandardStart = utc(2019, 2, 16);
    block.DaylightStart = utc(2019, 11, 2);
    const FILETIME midDecember = utc(2024, 12, 15), march = utc(2024, 3, 15);
    EXPECT_EQ(com_DateIsDST(&midDecember, &block), 0);
    EXPECT_EQ(com_DateIsDST(&march, &block), 0);
}

TEST_F(TimeKit, NamedZonesAndTheFallBackToTheMachineZone) {
    const FILETIME july = utc(2024, 7, 1, 12);
    int daylightBias = 0, insideYear = 0;
    // An empty name stands for the machine's zone, New York at this point, and the bias and the
    // season's position are filled in from it.
    EXPECT_EQ(com_TZDateIsDST(&july, "", &daylightBias, &insideYear), 1);
    EXPECT_EQ(daylightBias, -60);
    EXPECT_EQ(insideYear, 1);
    useMachineZone(kSydney);
    // An unknown name falls back to the machine's zone in the same way. The zone is changed to
    // Sydney first, so that the 0 for July differs from New York's answer.
    EXPECT_EQ(com_TZDateIsDST(&july, "No Such Zone", &daylightBias, &insideYear), 0);
    EXPECT_EQ(insideYear, 0);
    // The value 7 is a marker: for a zone without daylight time the bias is not written, so it
    // must still be there afterwards, while insideYear is set to 1.
    daylightBias = 7;
    EXPECT_EQ(com_TZDateIsDST(&july, "Tokyo Standard Time", &daylightBias, &insideYear), 0);
    EXPECT_EQ(daylightBias, 7);
    EXPECT_EQ(insideYear, 1);
    // The last argument may be null when the caller does not need it. The bias is written although
    // July is standard time there.
    EXPECT_EQ(com_TZDateIsDST(&july, "Cen. Australia Standard Time", &daylightBias, nullptr), 0);
    EXPECT_EQ(daylightBias, -60);
    FILETIME local{};
    // India is 5 hours 30 minutes ahead, so 12:00 becomes 17:30; the unknown name below uses
    // Sydney's 10 hours and gives 22:00.
    com_TZFileTimeToLocalFileTime(&july, &local, "India Standard Time");
    EXPECT_EQ(text(local), "2024-07-01 17:30");
    com_TZFileTimeToLocalFileTime(&july, &local, "No Such Zone");
    EXPECT_EQ(text(local), "2024-07-01 22:00");
}

// The result is the second time minus the first. 59 minutes and 59 seconds count as 59 in both
// directions; rounding down would give -60 for the negative one. If either date is missing the
// difference is 0, which looks the same as two equal times.
TEST(Difference, IsInWholeMinutesTowardZero) {
    const FILETIME a = utc(2024, 1, 1), b = utc(2024, 1, 2), almost = utc(2024, 1, 1, 0, 59, 59), none{};
    EXPECT_EQ(com_FTDifference(&a, &b), 1440);
    EXPECT_EQ(com_FTDifference(&b, &a), -1440);
    EXPECT_EQ(com_FTDifference(&a, &almost), 59);
    EXPECT_EQ(com_FTDifference(&almost, &a), -59);
    EXPECT_EQ(com_FTDifference(&none, &b), 0);
    EXPECT_EQ(com_FTDifference(&a, &none), 0);
}

TEST(UnusableDates, AreTheFirstYearAndAfter2100) {
    // The limits are tested from both sides: June 1601 still counts as no date, and the last
    // minute of 2100 is still usable. In huge the top bit is set, which is beyond what a FILETIME
    // can be converted from.
    const FILETIME zero{}, after = utc(2101, 1, 1), last = utc(2100, 12, 31, 23, 59), first = utc(1601, 6, 1),
                           usual = utc(2024, 2, 29), huge{0, 0x80000000u};
    EXPECT_EQ(com_DateIsNull(&zero), 1);
    EXPECT_EQ(com_DateIsNull(&after), 1);
    EXPECT_EQ(com_DateIsNull(&last), 0);
    EXPECT_EQ(com_DateIsNull(&first), 1);
    EXPECT_EQ(com_DateIsNull(&usual), 0);
    EXPECT_EQ(com_DateIsNull(&huge), 1);
}

struct MomentCase {
    const char *name;
    SYSTEMTIME rule;
    int year;
    const char *moment; // "" for none
};

class TransitionMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(TransitionMoments, NameTheRightDay) {
    // 0 ticks means that the rule names no moment, which the table writes as an empty text.
    const std::uint64_t ticks = transitionMoment(GetParam().rule, GetParam().year);
    EXPECT_EQ(ticks == 0 ? "" : text(platform::fromTicks(ticks)), GetParam().moment);
}

// A fifth Sunday that runs past the month's end is taken back a week: in October 2024 it would be
// 3 November, so 27 October is meant. October 2021 really has a fifth on the 31st. Weekday 7 does
// not exist and month 0 means no change, so both give no moment.
INSTANTIATE_TEST_SUITE_P(
    Table, TransitionMoments,
    ::testing::Values(MomentCase{"SecondSundayOfMarch", rule(3, 0, 2, 2), 2024, "2024-03-10 02:00"},
                      // October 2024 has four Sundays: "the last" is the fourth.
                      MomentCase{"LastSundayWithFourSundays", rule(10, 0, 5, 3), 2024, "2024-10-27 03:00"},
                      MomentCase{"LastSundayWithFiveSundays", rule(10, 0, 5, 3), 2021, "2021-10-31 03:00"},
                      // The rule's minute is kept when "the last" falls back a week.
                      MomentCase{"LastKeepsTheMinute", rule(10, 0, 5, 2, 30), 2024, "2024-10-27 02:30"},
                      MomentCase{"FirstSaturdayLateEvening", rule(4, 6, 1, 23, 59), 2024, "2024-04-06 23:59"},
                      MomentCase{"NoMonthIsNoMoment", rule(0, 0, 0, 0), 2024, ""},
                      MomentCase{"NoSuchWeekday", rule(3, 7, 2, 2), 2024, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole day counts, not the hour: 15:00 in March is long after the change, and midnight in
// November is two hours before it.
TEST_F(TimeKit, TransitionDaysOfTheMachineZone) {
    const FILETIME spring = utc(2024, 3, 10, 15), autumn = utc(2024, 11, 3), other = utc(2024, 3, 11);
    EXPECT_EQ(com_DateIsTransitionDST(&spring), 1);
    EXPECT_EQ(com_DateIsTransitionDST(&autumn), 2);
    EXPECT_EQ(com_DateIsTransitionDST(&other), 0);
    useMachineZone(kSydney);
    const FILETIME april = utc(2024, 4, 7);
    // Sydney's April change ends daylight time and still gives 1, like New York's start in March.
    // The number therefore does not say whether daylight time begins or ends; in both zones 1 goes
    // with the earlier change of the year.
    EXPECT_EQ(com_DateIsTransitionDST(&april), 1);
    useMachineZone(kTokyo);
    EXPECT_EQ(com_DateIsTransitionDST(&april), 0);
}

} // namespace
} // namespace qp::engine
