// Calendar date-times to UTC in the New York world: date-only values, "Z",
// local times with and without the entry's VTIMEZONE dates, TZID names of
// the zone-name table, unknown zones and the entry's own zone; and alarm
// durations in minutes.
#include "toolkit/ical_datetime.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/text_buffer.h"
#include "tests/calendar/calendar_world.h"

namespace qp::calendar_test {
namespace {

struct DateTimeCase {
    const char *name;
    std::string text;     // the property after its name
    std::string expected; // UTC; "" when the time stays unchanged
    int result;
    std::string cutText = ""; // the text after the call, when it is cut
};

void PrintTo(const DateTimeCase &row, std::ostream *os) { *os << row.name; }

class DateTimeTest : public CalendarTest, public ::testing::WithParamInterface<DateTimeCase> {};

TEST_P(DateTimeTest, ReadsTheValueAsUtc) {
    const DateTimeCase &row = GetParam();
    std::string text = row.text;
    FILETIME time{1, 1};
    EXPECT_EQ(toolkit::ParseICalDateTime(text, time, entryZone_, settings_), row.result);
    EXPECT_EQ(row.expected.empty() ? "" : utcText(time), row.expected);
    if (row.expected.empty()) {
        EXPECT_TRUE(time.dwLowDateTime == 1 && time.dwHighDateTime == 1);
    }
    if (!row.cutText.empty()) {
        EXPECT_EQ(text, row.cutText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DateTimeTest,
    ::testing::Values(
        DateTimeCase{"DateOnlyAtNoon", ";VALUE=DATE:20240105", "20240105T1200Z", 1},
        // Eight digits are a date without VALUE=DATE too; a zone does not
        // move a date.
        DateTimeCase{"BareDateAtNoon", ":20240105", "20240105T1200Z", 1},
        DateTimeCase{"BareDateWithZone", ";TZID=Europe/Berlin:20240105", "20240105T1200Z", 1},
        DateTimeCase{"BareDateWithTrailingBlank", ":20240105 ", "20240105T1200Z", 1},
        DateTimeCase{"MidnightIsATime", ":20240105T000000", "20240105T0500Z", 0},
        DateTimeCase{"Utc", ":20240105T100000Z", "20240105T1000Z", 0},
        DateTimeCase{"SecondsIgnored", ":20240105T100059Z", "20240105T1000Z", 0},
        DateTimeCase{"LocalInWinter", ":20240105T100000", "20240105T1500Z", 0},
        DateTimeCase{"LocalInSummer", ":20240705T100000", "20240705T1400Z", 0},
        DateTimeCase{"ZoneInWinter", ";TZID=Europe/Berlin:20240105T100000", "20240105T0900Z", 0},
        DateTimeCase{"ZoneInSummer", ";TZID=Europe/Berlin:20240705T100000", "20240705T0800Z", 0},
        DateTimeCase{"QuotedZone", ";TZID=\"Europe/Berlin\":20240105T100000", "20240105T0900Z", 0},
        DateTimeCase{"GmtPlusOneWithCity", ";TZID=\"GMT +0100 (Standard) / GMT +0200 (Daylight)\":20240705T100000",
                     "20240705T0800Z", 0},
        DateTimeCase{"WindowsZoneName", ";TZID=Pacific Standard Time:20240105T100000", "20240105T1800Z", 0},
        // A zone nobody knows is taken as UTC.
        DateTimeCase{"UnknownZone", ";TZID=Mars/Olympus:20240105T100000", "20240105T1000Z", 0},
        // The value begins after the last ":" before a digit and ends at ";".
        DateTimeCase{"CutAtSemicolon", ";X-A=b:c:20240105T100000Z;X=1", "20240105T1000Z", 0,
                     ";X-A=b:c:20240105T100000Z"},
        DateTimeCase{"NoColon", "20240105T100000Z", "", 0}, DateTimeCase{"NoDigitAfterColon", ";X=a:b", "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Values that end or remove instances of a series: a bare date keeps the
// reading such values have in a series with times (the start of the day on
// the local clock); in an all-day series it is a date.
TEST_F(CalendarTest, SeriesValuesReadDatesForTheirSeries) {
    const struct {
        const char *text;
        bool allDaySeries;
        const char *expected;
        int result;
    } cases[] = {
        {":20240105", false, "20240105T0500Z", 0},
        {":20240105", true, "20240105T1200Z", 1},
        {";VALUE=DATE:20240105", false, "20240105T1200Z", 1},
        {";TZID=Europe/Berlin:20240105;X=1", false, "20240104T2300Z", 0},
        {":20240105T100000Z", false, "20240105T1000Z", 0},
        {":20240105T000000", true, "20240105T0500Z", 0},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        FILETIME time{};
        EXPECT_EQ(toolkit::ParseSeriesDateTime(text, time, c.allDaySeries, entryZone_, settings_), c.result) << c.text;
        EXPECT_EQ(utcText(time), c.expected) << c.text << (c.allDaySeries ? " all day" : "");
    }
}

TEST_F(CalendarTest, TheEntrysOwnZoneGivesItsOffset) {
    // An entry's VTIMEZONE named "Office" at UTC+2: its times are moved by
    // its standard offset.
    (void)copyToBuffer(entryZone_.ZoneName, "Office");
    entryZone_.StandardOffset = 120;
    std::string text = ";TZID=Office:20240105T100000";
    FILETIME time{};
    toolkit::ParseICalDateTime(text, time, entryZone_, settings_);
    EXPECT_EQ(utcText(time), "20240105T0800Z");
}

TEST_F(CalendarTest, AKnownZoneBecomesTheEntrysZoneName) {
    std::string text = ";TZID=Europe/Berlin:20240105T100000";
    FILETIME time{};
    toolkit::ParseICalDateTime(text, time, entryZone_, settings_);
    EXPECT_NE(std::string(entryZone_.ZoneName), "");
    EXPECT_NE(std::string(entryZone_.ZoneName), "Europe/Berlin");
}

TEST_F(CalendarTest, LocalTimesFollowTheEntrysDaylightDates) {
    // The entry's VTIMEZONE puts daylight time from 1 January to 1 February
    // 2024, so a January time is moved by the daylight bias too.
    (void)copyToBuffer(entryZone_.ZoneName, "Office");
    entryZone_.DaylightStart = utc(2024, 1, 1, 7);
    entryZone_.StandardStart = utc(2024, 2, 1, 6);
    entryZone_.DaylightOffset = -240;
    entryZone_.StandardOffset = -300;
    std::string text = ":20240105T100000";
    FILETIME time{};
    toolkit::ParseICalDateTime(text, time, entryZone_, settings_);
    EXPECT_EQ(utcText(time), "20240105T1400Z");
}

TEST(AlarmTrigger, ReadsTheDurationInMinutes) {
    const struct {
        const char *text;
        int minutes;
    } cases[] = {
        {":-PT15M", 15},
        {";RELATED=START:-PT15M", 15},
        {":P1DT2H", 1560},
        {":-P1DT2H30M", 1590},
        {":P2W", 20160},
        {";RELATED=END:PT0S", 0},
        {"-PT15M", 0},
        {"", 0},
        // Durations beyond an int's minutes stay at the longest one.
        {":P213000W", 2147040000},
        {":P213503W", std::numeric_limits<int>::max()},
        {":P10000000D", std::numeric_limits<int>::max()},
        {":P999999999W999999999DT999999999H999999999M", std::numeric_limits<int>::max()},
    };
    for (const auto &c : cases) {
        int minutes = -1;
        EXPECT_EQ(toolkit::ParseAlarmTrigger(c.text, minutes), 0);
        EXPECT_EQ(minutes, c.minutes) << c.text;
    }
}

} // namespace
} // namespace qp::calendar_test
