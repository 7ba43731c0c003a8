// Zone names, date-time values and RRULEs through the connector's
// settings, the machine zone fixed with TZ; the local start's day and
// month by python3's zoneinfo.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "connectors/google/calendar_rules.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// The tests write instants as Unix seconds, while the record holds FILETIME, which counts
// 100-nanosecond ticks from 1601. This function and the next convert in opposite directions,
// through the platform's ticks.
FILETIME timeOf(std::int64_t seconds) { return platform::fromTicks(platform::ticksFromUnixSeconds(seconds)); }
std::int64_t secondsOf(FILETIME time) { return platform::unixSecondsFromTicks(platform::toTicks(time)); }

constexpr const char *kZone = "America/New_York";

// The offsets come from the machine's zone, so TZ must already be set to New York when this is
// called; otherwise the state describes whatever zone the machine has.
GoogleState newYorkState() {
    GoogleState state;
    const platform::ZoneRules zone = platform::localZone();
    state.logon.gBias = zone.bias; // 300
    state.logon.gDaylightBias = zone.daylightBias;
    return state;
}

TEST(CalendarZones, NamesGiveOffsetsAndWindowsZones) {
    struct Row {
        const char *name;
        // Minutes east of UTC in standard time: -(3 * 60 + 30) = -210 for Newfoundland. The sign
        // is the opposite of gBias, which is 300 for New York. An unknown name gives -1.
        int offset;
        const char *display; // "" for none
    } rows[] = {
        {"America/St_Johns", -210, "(UTC-03:30) Newfoundland"},
        {"Asia/Yangon", 390, "(UTC+06:30) Yangon (Rangoon)"},
        {"Nepal Standard Time", 345, "(UTC+05:45) Kathmandu"},
        {"Pacific/Guam", 600, "(UTC+10:00) Guam, Port Moresby"},
        // The table takes an IANA "Europe/" name's zone from the zone data.
        {"Europe/Warsaw", 60, "(UTC+01:00) Sarajevo, Skopje, Warsaw, Zagreb"},
        {"Europe/London", 0, "(UTC) Dublin, Edinburgh, Lisbon, London"},
        {"Pacific Standard Time", -480, ""},
        {"Pacific/Auckland", 720, "(UTC+12:00) Auckland, Wellington"},
        {"Central Europe Standard Time", 60, ""},
        {"US Mountain Standard Time", -420, ""},
        {"GMT-0500", -300, ""},
        {"(GMT+01:00) Amsterdam, Berlin", 60, ""},
        {"GMT", 0, ""},
        {"Mars/Olympus", -1, ""},
        {"America/New_York", -300, "(UTC-05:00) Eastern Time (US & Canada)"},
        {"Asia/Kolkata", 330, "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
        {"US/Eastern", -300, ""},
    };
    for (const Row &row : rows) {
        // Set anew for each row, so that an index left by the row before cannot decide the check
        // below.
        int zoneIndex = 0;
        EXPECT_EQ(TimeZoneNameToOffset(row.name, &zoneIndex), row.offset) << row.name;
        EXPECT_EQ(IanaToWindowsZone(row.name), row.display) << row.name;
        // A zone index and a display name go together: a name has both or neither. "US/Eastern"
        // and "GMT-0500" have an offset but no index, so an offset alone does not mean that the
        // zone was found in the table.
        EXPECT_EQ(zoneIndex == toolkit::kNoZoneIndex, row.display[0] == '\0') << row.name;
    }
}

TEST(CalendarZones, DateTimeValuesUseTheJobsZone) {
    // TZ has to be set before the state is built from it; the assertion on gBias then makes sure
    // the setting took effect.
    qp::test::ScopedEnv tz("TZ", kZone);
    GoogleState state = newYorkState();
    ASSERT_EQ(state.logon.gBias, 300);
    struct Row {
        const char *text;
        // 1 for a date without a time, 0 for a date with one. Text without a colon also gives 0,
        // so 0 does not by itself say that a time was read.
        int result;
        // The date-only row ends at 12:00 UTC, not at New York's noon, which would be 17:00 UTC.
        std::int64_t utc;
    } rows[] = {
        {":20240105T093000Z", 0, 1'704'447'000},           // 09:30 UTC
        {":20240105T093000", 0, 1'704'465'000},            // 09:30 EST is 14:30 UTC
        {":20240705T093000", 0, 1'720'186'200},            // 09:30 EDT is 13:30 UTC
        {"DTSTART;VALUE=DATE:20240105", 1, 1'704'456'000}, // noon, not moved
    };
    for (const Row &row : rows) {
        std::string text = row.text;
        FILETIME out{};
        EXPECT_EQ(ParseICalDateTime(state, text, out), row.result) << row.text;
        EXPECT_EQ(secondsOf(out), row.utc) << row.text;
    }
    std::string noColon = "20240105T093000Z";
    // Two values no parsed date would leave behind, so the checks below show that text without a
    // colon does not touch the output.
    FILETIME untouched{7, 8};
    EXPECT_EQ(ParseICalDateTime(state, noColon, untouched), 0);
    EXPECT_EQ(untouched.dwLowDateTime, 7u);
    EXPECT_EQ(untouched.dwHighDateTime, 8u);
}

// python3's local day and month of a UTC instant in `zone`.
std::pair<int, int> pythonLocalDayMonth(const char *zone, std::int64_t seconds) {
    const auto run =
        qp::test::runCommand({qp::test::python3(), "-c",
                              "import sys, datetime, zoneinfo\n"
                              "t = datetime.datetime.fromtimestamp(int(sys.argv[2]), zoneinfo.ZoneInfo(sys.argv[1]))\n"
                              "print(t.day, t.month)\n",
                              zone, std::to_string(seconds)});
    // No date has day 0, so if python3 fails or prints nothing, the assertions on the two known
    // dates stop the test.
    std::pair<int, int> dayMonth{0, 0};
    std::istringstream(run.output) >> dayMonth.first >> dayMonth.second;
    return dayMonth;
}

TEST(CalendarRules, RRulesFillTheRecurrenceFields) {
    qp::test::ScopedEnv tz("TZ", kZone);
    GoogleState state = newYorkState();
    // The first start is a Sunday in UTC and in New York alike. The other two fall on different
    // days there, so a day, month or weekday taken from UTC would be seen.
    constexpr std::int64_t sunday = 1'704'639'600;       // 2024-01-07 15:00 UTC, 10:00 EST
    constexpr std::int64_t lateSaturday = 1'704'596'400; // 2024-01-07 03:00 UTC, 6 January 22:00 EST
    constexpr std::int64_t newYearsEve = 1'704'078'000;  // 2024-01-01 03:00 UTC, 31 December 22:00 EST
    const auto saturdayLocal = pythonLocalDayMonth(kZone, lateSaturday);
    const auto eveLocal = pythonLocalDayMonth(kZone, newYearsEve);
    ASSERT_EQ(saturdayLocal, std::make_pair(6, 1));
    ASSERT_EQ(eveLocal, std::make_pair(31, 12));
    struct Row {
        const char *rule;
        std::int64_t start;
        // daysOfWeek is a sum of bits from Sunday = 1 to Saturday = 64: MO, WE and FR give 2 + 8 +
        // 32 = 42, Monday to Friday 62. Index 5 stands for the last weekday of a month. endType is
        // 0 for a count, 1 for a date and 2 for no end; with both COUNT and UNTIL the date wins. A
        // 0 for day, month or occurrences means that the field is not compared.
        int recurType, interval, index, daysOfWeek, day, month, endType, occurrences;
        std::int64_t until;      // 0: not set
        // A weekly rule moves the start forward to the first day in its mask: from Sunday to
        // Monday for MO,WE,FR, to Tuesday for TU. The monthly, daily and yearly rules here leave
        // it where it was.
        std::int64_t movedStart; // where StartDate ends
    } rows[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", sunday, 5, 1, 0, 42, 0, 0, 2, 0, 0, sunday + 86'400},
        {"FREQ=MONTHLY;BYDAY=-1FR", sunday, 4, 1, 5, 32, 0, 0, 2, 0, 0, sunday},
        {"FREQ=MONTHLY;BYMONTHDAY=15", lateSaturday, 3, 1, 0, 0, saturdayLocal.first, 0, 2, 0, 0, lateSaturday},
        {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", sunday, 7, 1, 0, 62, 0, 0, 2, 0, 0, sunday},
        {"FREQ=YEARLY;COUNT=5", newYearsEve, 1, 1, 0, 0, eveLocal.first, eveLocal.second, 0, 5, 0, newYearsEve},
        {"FREQ=DAILY;COUNT=3;UNTIL=20240110T000000Z", sunday, 6, 1, 0, 0, 0, 0, 1, 3, 1'704'844'800, sunday},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", sunday, 5, 2, 0, 4, 0, 0, 2, 0, 0, sunday + 2 * 86'400},
        // The until date comes before the first Tuesday: the start stays.
        {"FREQ=WEEKLY;BYDAY=TU;UNTIL=20240108T000000Z", sunday, 5, 1, 0, 4, 0, 0, 1, 0, 1'704'672'000, sunday},
        // A weekly rule without days recurs on the start's local weekday.
        {"FREQ=WEEKLY", lateSaturday, 5, 1, 0, 64, 0, 0, 2, 0, 0, lateSaturday},
    };
    for (const Row &row : rows) {
        auto record = std::make_unique<MessageRecord>();
        record->Fields.StartDate = timeOf(row.start);
        // The event lasts an hour, and the last check of the loop expects that hour again: the end
        // has to move with the start.
        record->Fields.EndDate = timeOf(row.start + 3600);
        std::string rule = row.rule;
        EXPECT_EQ(ParseRecurrenceRule(state, rule, *record), 0);
        const ItemFields &f = record->Fields;
        EXPECT_EQ(int(f.RecurType), row.recurType) << row.rule;
        EXPECT_EQ(int(f.Interval), row.interval) << row.rule;
        EXPECT_EQ(int(f.Index), row.index) << row.rule;
        EXPECT_EQ(int(f.DaysOfWeek), row.daysOfWeek) << row.rule;
        if (row.day != 0) {
            EXPECT_EQ(int(f.Day), row.day) << row.rule;
        }
        if (row.month != 0) {
            EXPECT_EQ(int(f.Month), row.month) << row.rule;
        }
        EXPECT_EQ(int(f.EndType), row.endType) << row.rule;
        if (row.occurrences != 0) {
            EXPECT_EQ(int(f.Occurrences), row.occurrences) << row.rule;
        }
        if (row.until != 0) {
            EXPECT_EQ(secondsOf(f.UntilDate), row.until) << row.rule;
        }
        EXPECT_EQ(secondsOf(f.StartDate), row.movedStart) << row.rule;
        EXPECT_EQ(secondsOf(f.EndDate), row.movedStart + 3600) << row.rule;
    }
}

TEST(CalendarRules, WeekdayMaskAndAlignment) {
    qp::test::ScopedEnv tz(std::string("TZ"), kZone);
    GoogleState state = newYorkState();
    auto record = std::make_unique<MessageRecord>();
    // Only the day names set bits, 4 for Tuesday and 16 for Thursday; the words before and after
    // them add none.
    ParseWeekdayMask("W1 TU TH #0", *record);
    EXPECT_EQ(int(record->Fields.DaysOfWeek), 4 | 16);

    // Sunday 10:00 EST moves to Tuesday; a limit at Monday 10:00 EST stops it
    // there (the limit may be an instance itself).
    const std::int64_t sunday = 1'704'639'600;
    FILETIME start = timeOf(sunday), end = timeOf(sunday + 3600);
    // Mask 4 is Tuesday, two days after the start. The zero FILETIME stands for no limit.
    AdvanceToMaskedWeekday(state, 4, start, end, FILETIME{});
    EXPECT_EQ(secondsOf(start), sunday + 2 * 86'400);
    EXPECT_EQ(secondsOf(end), sunday + 2 * 86'400 + 3600);
    // The call above changed both times in place, so they are set back before the next one.
    start = timeOf(sunday);
    end = timeOf(sunday + 3600);
    // Monday 10:00 is just reached, Tuesday would be past the limit. In the table above the limit
    // is Monday 00:00 UTC, before even the first step, so there the start does not move at all.
    AdvanceToMaskedWeekday(state, 4, start, end, timeOf(sunday + 86'400));
    EXPECT_EQ(secondsOf(start), sunday + 86'400);
}

} // namespace
} // namespace qp::google
