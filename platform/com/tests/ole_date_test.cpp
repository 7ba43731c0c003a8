// OLE dates and DOS words against Python's datetime (date_oracle.py): the
// ends of the DOS range, odd seconds, a leap day, noon, dates before the
// OLE epoch, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/ole_date.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::com;

// Checks conversions among calendar times, DATE numbers and DOS words, mostly by giving the same
// inputs to a Python script and to the library and comparing line by line. oracle() puts the
// interpreter and script before a mode word and its inputs, and returns the output lines, which
// the tests match to the inputs by position. parseTime and timeAndWeekday translate between the
// script's text form and SYSTEMTIME. A failed script run is reported without stopping, so the
// callers assert the line count before they index. The refusal test needs no script and uses fixed
// values.
std::vector<std::string> oracle(std::vector<std::string> args) {
    args.insert(args.begin(), {qp::test::python3(), qp::test::sourceDir() + "/platform/com/tests/date_oracle.py"});
    qp::test::CommandResult run = qp::test::runCommand(args);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Checks the shape of the text but not the ranges, so impossible times such as 2023-02-29 or
// 24:00:00 reach the function under test as written. The weekday and milliseconds stay 0.
SYSTEMTIME parseTime(const std::string &text) {
    SYSTEMTIME time{};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // %u reads decimal digits of any number, so 0099 becomes 99, not an octal number, and the five
    // digits of 10000 are taken whole.
    EXPECT_EQ(std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s), 6) << text;
    time.wYear = static_cast<std::uint16_t>(y);
    time.wMonth = static_cast<std::uint16_t>(mo);
    time.wDay = static_cast<std::uint16_t>(d);
    time.wHour = static_cast<std::uint16_t>(h);
    time.wMinute = static_cast<std::uint16_t>(mi);
    time.wSecond = static_cast<std::uint16_t>(s);
    return time;
}

// Sunday is 0, so noon on the leap day gives "2024-02-29 12:00:00 4", a Thursday.
std::string timeAndWeekday(const SYSTEMTIME &time) {
    return systemTimeText(time) + " " + std::to_string(time.wDayOfWeek);
}

TEST(OleDateTest, TimesThroughDateAndDosWordsMatchPython) {
    const std::vector<std::string> times = {
        "1980-01-01 00:00:00", // first DOS time
        "2107-12-31 23:59:58", // last DOS time
        "2107-12-31 23:59:59", // its odd second goes down
        "2023-06-15 10:20:31", // 10:20:30 in DOS words
        "2024-02-29 12:00:00", // a leap day at noon
        "2000-02-29 00:00:02",
        "1979-12-31 23:59:59", // refused: before the DOS range
        "2108-01-01 00:00:00", // refused: after it
        "1899-12-30 00:00:00", // DATE 0, refused
        "1899-12-29 06:00:00", // DATE -1.25
        "1800-03-01 18:30:15",
        "0100-01-01 00:00:00", // the ends of the DATE range
        "9999-12-31 23:59:59",
    };
    std::vector<std::string> args = {"time"};
    args.insert(args.end(), times.begin(), times.end());
    std::vector<std::string> expected = oracle(args);
    ASSERT_EQ(expected.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        // A line holds the DATE, then either "refused" or the two DOS words, the time they stand
        // for and its weekday. For 2024-02-29 12:00:00 that is 45351.5, then 585D 6000 and the
        // same time with weekday 4. The year gives 44 << 9, the month 2 << 5 and the day 29,
        // together 0x585D; the hour gives 12 << 11, or 0x6000.
        std::istringstream line(expected[i]);
        double expectedDate = 0;
        std::string rest;
        line >> expectedDate;
        std::getline(line >> std::ws, rest);

        SYSTEMTIME time = parseTime(times[i]);
        DATE date = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&time, &date));
        // The tolerance is in days: 1e-9 of a day is under a tenth of a millisecond, far below the
        // one second that must survive the way back.
        EXPECT_NEAR(date, expectedDate, 1e-9);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
        EXPECT_EQ(systemTimeText(back), times[i]);

        // A recognizable pattern, so that a refused call that still wrote to its outputs would be
        // noticed.
        USHORT dosDate = 0xAAAA, dosTime = 0xAAAA;
        if (rest == "refused") {
            EXPECT_FALSE(VariantTimeToDosDateTime(date, &dosDate, &dosTime));
            EXPECT_EQ(dosDate, 0xAAAA); // untouched
            EXPECT_FALSE(systemTimeToDosDateTime(time).ok());
            continue;
        }
        // DOS time counts seconds in twos, so the way back may lose one: 10:20:31 packs as 10 <<
        // 11 | 20 << 5 | 15, or 0x528F, and reads back as 10:20:30. The comparison is therefore
        // with the script's text and not with times[i].
        ASSERT_TRUE(VariantTimeToDosDateTime(date, &dosDate, &dosTime));
        DATE fromDos = 0;
        ASSERT_TRUE(DosDateTimeToVariantTime(dosDate, dosTime, &fromDos));
        SYSTEMTIME fromDosTime{};
        ASSERT_TRUE(VariantTimeToSystemTime(fromDos, &fromDosTime));
        char words[16];
        std::snprintf(words, sizeof words, "%04X %04X", unsigned(dosDate), unsigned(dosTime));
        EXPECT_EQ(std::string(words) + " " + timeAndWeekday(fromDosTime), rest);
        // The direct route, with no DATE in between, must give the same time and weekday.
        qp::Result<SYSTEMTIME> direct = dosDateTimeToSystemTime(DosDateTime{dosDate, dosTime});
        ASSERT_TRUE(direct.ok());
        // Skips the two words of four digits and the blank after each, ten characters in all.
        EXPECT_EQ(timeAndWeekday(*direct), rest.substr(10));
    }
}

TEST(OleDateTest, DatesReadBackAsPythonReadsThem) {
    // The fraction of a negative DATE still counts forward from midnight: -1.25 is 06:00 on
    // 1899-12-29, and -0.5 is noon on 1899-12-30, just as 0.5 would be. 45092.430914352 is a
    // rounded 10:20:31 on 2023-06-15, and 2.99999 is 23:59:59, which must not slip into the next
    // day.
    const std::vector<std::string> dates = {"0",       "-1.25",           "1.5",  "-0.5",   "45351.5",
                                            "36526.0", "45092.430914352", "-1.0", "2.99999"};
    std::vector<std::string> args = {"date"};
    args.insert(args.end(), dates.begin(), dates.end());
    std::vector<std::string> expected = oracle(args);
    ASSERT_EQ(expected.size(), dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) {
        SYSTEMTIME time{};
        ASSERT_TRUE(VariantTimeToSystemTime(std::stod(dates[i]), &time)) << dates[i];
        EXPECT_EQ(timeAndWeekday(time), expected[i]) << dates[i];
    }
}

TEST(OleDateTest, RefusesWhatNoDateHolds) {
    USHORT dosDate = 0, dosTime = 0;
    EXPECT_FALSE(VariantTimeToDosDateTime(0.0, &dosDate, &dosTime)); // DATE 0 is 1899-12-30
    SYSTEMTIME time{};
    // The first two are one day outside the range, whose end days are -657434 and 2958465. 1e300
    // fits no integer type, and NaN makes every ordered comparison false, so a plain check for too
    // small or too large would let it pass.
    for (double bad : {-657435.0, 2958466.0, 1e300, -1e300, std::nan("")})
        EXPECT_FALSE(VariantTimeToSystemTime(bad, &time)) << bad;
    // Smaller than -657434 and still valid, because the half day counts forward from that day's
    // midnight. A lower bound compared with the whole number alone would refuse it.
    EXPECT_TRUE(VariantTimeToSystemTime(-657434.5, &time)); // 0100-01-01 12:00

    // Fields out of range, never wrapped into the next month or day.
    DATE date = 0;
    for (const char *bad : {"2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-00-10 00:00:00", "2024-04-31 00:00:00",
                            "2024-01-01 24:00:00", "2024-01-01 00:60:00", "2024-01-01 00:00:60", "0099-12-31 00:00:00",
                            "10000-01-01 00:00:00"}) {
        SYSTEMTIME st = parseTime(bad);
        EXPECT_FALSE(SystemTimeToVariantTime(&st, &date)) << bad;
    }
    qp::Result<DATE> refused = systemTimeToDate(parseTime("2023-02-29 00:00:00"));
    EXPECT_EQ(refused.message(), "no OLE date for 2023-02-29 00:00:00: day 29 is not a day of 2023-02");
    EXPECT_EQ(systemTimeToDosDateTime(parseTime("1979-12-31 23:59:59")).message(),
              "no DOS date for 1979-12-31 23:59:59: before 1980-01-01, the first DOS date");
    EXPECT_EQ(systemTimeToDosDateTime(parseTime("2108-01-01 00:00:00")).message(),
              "no DOS date for 2108-01-01 00:00:00: after 2107-12-31, the last DOS date");

    // DOS words whose fields the calendar has not.
    struct Words {
        USHORT date, time;
        const char *why;
    };
    // The year field holds years since 1980 in the top seven bits: 43 << 9 is 0x5600. 2023 has no
    // 29 February, which the third row relies on.
    const USHORT leapYear2023 = (2023 - 1980) << 9;
    // The bit fields are wider than the calendar: four bits of month reach 15, five bits of hour
    // reach 31 and six bits of minute reach 63. 0x0021 is 1 January 1980, month 1 and day 1, so
    // the time rows fail because of their time alone.
    for (const Words &w :
         {Words{0x0000, 0, "month 0"}, Words{USHORT(0x21 & ~0x1F), 0, "day 0"},
          Words{USHORT(leapYear2023 | 2 << 5 | 29), 0, "29 February 2023"},
          Words{USHORT(leapYear2023 | 13 << 5 | 1), 0, "month 13"}, Words{0x0021, USHORT(24 << 11), "hour 24"},
          Words{0x0021, USHORT(60 << 5), "minute 60"}, Words{0x0021, 30, "second 60"}}) {
        EXPECT_FALSE(DosDateTimeToVariantTime(w.date, w.time, &date)) << w.why;
        EXPECT_FALSE(dosDateTimeToSystemTime(DosDateTime{w.date, w.time}).ok()) << w.why;
    }
    // The seconds field is 30, written 0x1E in the message, and doubles to 60.
    EXPECT_EQ(dosDateTimeToSystemTime(DosDateTime{0x0021, 30}).message(),
              "DOS date 0x0021 time 0x001E: second 60 is out of range");
    EXPECT_FALSE(VariantTimeToDosDateTime(1.0, nullptr, &dosTime));
    EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &date));
}

} // namespace
