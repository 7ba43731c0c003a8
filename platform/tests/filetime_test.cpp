// FILETIME and SYSTEMTIME conversions, checked against Python's datetime
// (platform/tests/filetime_oracle.py) and against Windows' validation rules.
#include "platform/filetime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// Nothing is checked here, so impossible dates can be built for the refusal cases. The weekday is
// not worked out either: it stays 0 (Sunday) unless given.
SYSTEMTIME makeSystemTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0,
                          int dayOfWeek = 0) {
    SYSTEMTIME st{};
    st.wYear = std::uint16_t(year);
    st.wMonth = std::uint16_t(month);
    st.wDay = std::uint16_t(day);
    st.wHour = std::uint16_t(hour);
    st.wMinute = std::uint16_t(minute);
    st.wSecond = std::uint16_t(second);
    st.wMilliseconds = std::uint16_t(ms);
    st.wDayOfWeek = std::uint16_t(dayOfWeek);
    return st;
}

// All eight fields go in, so the edge tests compare two times by this text. Nothing is padded: 5
// ms prints as ".5" and 500 ms as ".500".
std::string describe(const SYSTEMTIME &st) {
    std::ostringstream s;
    s << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":" << st.wMinute << ":" << st.wSecond
      << "." << st.wMilliseconds << " dow " << st.wDayOfWeek;
    return s.str();
}

// The weekday counts too, so a right date with a wrongly derived weekday is a mismatch.
bool sameSystemTime(const SYSTEMTIME &a, const SYSTEMTIME &b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds &&
           a.wDayOfWeek == b.wDayOfWeek;
}

// Each oracle line starts with a letter: C has the calendar fields first and the ticks last, T the
// reverse, U holds Unix seconds and their ticks. C and U lines are checked in both directions. T
// lines go from ticks to fields only, as SYSTEMTIME stops at milliseconds and cannot give finer
// ticks back.
TEST(FileTime, MatchesPythonDatetimeFrom1601To9999) {
    test::CommandResult run =
        test::runCommand({test::python3(), test::sourceDir() + "/platform/tests/filetime_oracle.py"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::istringstream lines(run.output);
    std::string kind;
    int calendarCases = 0, tickCases = 0, unixCases = 0;
    while (lines >> kind) {
        if (kind == "C" || kind == "T") {
            int y, mo, d, h, mi, s, ms, dow;
            std::uint64_t ticks;
            if (kind == "C")
                lines >> y >> mo >> d >> h >> mi >> s >> ms >> dow >> ticks;
            else
                lines >> ticks >> y >> mo >> d >> h >> mi >> s >> ms >> dow;
            // After a failed read the later variables are left unset, so the test must stop before
            // using them.
            ASSERT_TRUE(lines) << "unreadable oracle output";
            const SYSTEMTIME expected = makeSystemTime(y, mo, d, h, mi, s, ms, dow);
            SYSTEMTIME got{};
            ASSERT_TRUE(fileTimeToSystemTime(fromTicks(ticks), &got)) << ticks;
            ASSERT_TRUE(sameSystemTime(got, expected))
                << ticks << ": got " << describe(got) << ", want " << describe(expected);
            if (kind == "C") {
                // wDayOfWeek is ignored on input: give a wrong one.
                SYSTEMTIME input = expected;
                // Adding 3 modulo 7 never gives the same day and stays within 0 to 6: Saturday, 6,
                // becomes 2.
                input.wDayOfWeek = std::uint16_t((dow + 3) % 7);
                FILETIME ft{};
                ASSERT_TRUE(systemTimeToFileTime(input, &ft)) << describe(expected);
                ASSERT_EQ(toTicks(ft), ticks) << describe(expected);
                ++calendarCases;
            } else {
                ++tickCases;
            }
        } else if (kind == "U") {
            std::int64_t seconds;
            std::uint64_t ticks;
            lines >> seconds >> ticks;
            ASSERT_EQ(ticksFromUnixSeconds(seconds), ticks) << seconds;
            ASSERT_EQ(unixSecondsFromTicks(ticks), seconds) << ticks;
            // The last tick of a second still belongs to it; rounding to the nearest would give
            // seconds + 1.
            ASSERT_EQ(unixSecondsFromTicks(ticks + kTicksPerSecond - 1), seconds) << "rounds down";
            ++unixCases;
        } else {
            // Skipping an unknown line is no option: its numbers would be read as the next kinds.
            FAIL() << "unknown oracle line kind " << kind;
        }
    }
    // An oracle that exits with 0 but prints little or nothing would pass the loop, so the number
    // of cases is checked as well.
    EXPECT_GT(calendarCases, 3000);
    EXPECT_GT(tickCases, 1000);
    EXPECT_GT(unixCases, 500);
}

// The name ends up in the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct InvalidCase {
    const char *name;
    SYSTEMTIME st;
};

class InvalidSystemTime : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidSystemTime, IsRefusedAndLeavesOutputAlone) {
    // Both halves start non-zero, so clearing or partly writing the output would show.
    FILETIME ft{0x12345678u, 0x9abcu};
    EXPECT_FALSE(systemTimeToFileTime(GetParam().st, &ft));
    EXPECT_EQ(ft.dwLowDateTime, 0x12345678u);
    EXPECT_EQ(ft.dwHighDateTime, 0x9abcu);
}

// Each case is wrong in one respect. 1900 divides by 100 but not by 400, so it has no February 29;
// 2000 is a leap year, yet has no 30th. Year1600 is the last millisecond before the range begins.
INSTANTIATE_TEST_SUITE_P(WindowsRules, InvalidSystemTime,
                         ::testing::Values(InvalidCase{"Feb29Of1900", makeSystemTime(1900, 2, 29)},
                                           InvalidCase{"Feb30Of2000", makeSystemTime(2000, 2, 30)},
                                           InvalidCase{"April31", makeSystemTime(2023, 4, 31)},
                                           InvalidCase{"Day0", makeSystemTime(2023, 1, 0)},
                                           InvalidCase{"Month0", makeSystemTime(2023, 0, 1)},
                                           InvalidCase{"Month13", makeSystemTime(2023, 13, 1)},
                                           InvalidCase{"Year1600", makeSystemTime(1600, 12, 31, 23, 59, 59, 999)},
                                           InvalidCase{"Year30828", makeSystemTime(30828, 1, 1)},
                                           InvalidCase{"Hour24", makeSystemTime(2023, 1, 1, 24)},
                                           InvalidCase{"Minute60", makeSystemTime(2023, 1, 1, 0, 60)},
                                           InvalidCase{"Second60", makeSystemTime(2023, 1, 1, 0, 0, 60)},
                                           InvalidCase{"Millisecond1000", makeSystemTime(2023, 1, 1, 0, 0, 0, 1000)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FileTime, AcceptsTheEdgesOfTheWindowsRange) {
    FILETIME ft{};
    ASSERT_TRUE(systemTimeToFileTime(makeSystemTime(1601, 1, 1), &ft));
    EXPECT_EQ(toTicks(ft), 0u);
    ASSERT_TRUE(systemTimeToFileTime(makeSystemTime(30827, 12, 31, 23, 59, 59, 999), &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(fileTimeToSystemTime(ft, &back));
    // The weekday went in as 0 and comes back as 5, a Friday, worked out from the date.
    EXPECT_EQ(describe(back), describe(makeSystemTime(30827, 12, 31, 23, 59, 59, 999, 5)));
    ASSERT_TRUE(systemTimeToFileTime(makeSystemTime(2000, 2, 29), &ft));
    ASSERT_TRUE(systemTimeToFileTime(makeSystemTime(2000, 1, 1, 0, 0, 0, 0, 9), &ft)) << "wDayOfWeek ignored";
}

TEST(FileTime, RefusesTicksFrom2To63) {
    SYSTEMTIME st{};
    EXPECT_FALSE(fileTimeToSystemTime(fromTicks(std::uint64_t(1) << 63), &st));
    EXPECT_FALSE(fileTimeToSystemTime(fromTicks(~std::uint64_t(0)), &st));
    // The last accepted tick falls in 30828, a year systemTimeToFileTime refuses, so the final
    // months of the range convert one way only.
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks((std::uint64_t(1) << 63) - 1), &st));
    // Windows: 0x7FFFFFFFFFFFFFFF is 30828-09-14 02:48:05.477, a Thursday.
    EXPECT_EQ(describe(st), describe(makeSystemTime(30828, 9, 14, 2, 48, 5, 477, 4)));
}

TEST(FileTime, CivilDaysAndUnixSecondsAtTheirEdges) {
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    // 134,774 days of 86,400 seconds are the 11,644,473,600 seconds between 1601 and 1970 used
    // below.
    EXPECT_EQ(daysFromCivil(1601, 1, 1), -134'774);
    // Year 0 exists in this count, so the last day of year -1 is the day before 0000-01-01.
    EXPECT_EQ(daysFromCivil(-1, 12, 31), -719'529);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    for (std::int64_t days :
         {std::int64_t(-1'000'000), std::int64_t(-719'529), std::int64_t(0), std::int64_t(10'000'000)}) {
        civilFromDays(days, y, m, d);
        EXPECT_EQ(daysFromCivil(y, m, d), days);
    }
    EXPECT_EQ(weekdayFromDays(0), 4u);        // Thursday
    EXPECT_EQ(weekdayFromDays(-1), 3u);       // Wednesday
    // Day 0 is weekday 4, and -134,774 + 4 leaves -6 under C++'s remainder by 7; it takes another
    // 7 to reach 1.
    EXPECT_EQ(weekdayFromDays(-134'774), 1u); // 1601-01-01 was a Monday
    EXPECT_EQ(daysInMonth(1900, 2), 28u);
    EXPECT_EQ(daysInMonth(2000, 2), 29u);
    // A month that does not exist has 0 days, with no failure raised.
    EXPECT_EQ(daysInMonth(2023, 13), 0u);
    EXPECT_EQ(ticksFromUnixSeconds(0), kUnixEpochTicks);
    EXPECT_EQ(ticksFromUnixSeconds(-11'644'473'601), 0u) << "before 1601 clamps to 0";
    EXPECT_EQ(ticksFromUnixSeconds(INT64_MAX), UINT64_MAX) << "beyond the tick range clamps";
    EXPECT_EQ(unixSecondsFromTicks(0), -11'644'473'600);
}

} // namespace
} // namespace qp::platform
