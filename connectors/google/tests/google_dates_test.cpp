// The Calendar API's date values under fixed machine zones (TZ), with
// python3's datetime and zoneinfo as the oracle, and AddRecipient's copies.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/google/google_dates.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

std::int64_t secondsOf(FILETIME time) { return platform::unixSecondsFromTicks(platform::toTicks(time)); }
FILETIME timeOf(std::int64_t seconds) { return platform::fromTicks(platform::ticksFromUnixSeconds(seconds)); }

// Python's answers for one zone and one date: the UTC seconds of local
// noon, the seconds of the local clock's reading of that day's 00:00 UTC
// (taken as if it were UTC), and the zone's offset text at 15:00 UTC.
struct Oracle {
    std::int64_t localNoon = 0;
    std::int64_t midnightOnLocalClock = 0;
    std::string offsetText;
};

Oracle pythonOracle(const std::string &zone, const std::string &date) {
    const auto run =
        qp::test::runCommand({qp::test::python3(), "-c",
                              "import sys, calendar, datetime, zoneinfo\n"
                              "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
                              "d = datetime.date.fromisoformat(sys.argv[2])\n"
                              "noon = datetime.datetime(d.year, d.month, d.day, 12, tzinfo=z)\n"
                              "utc = datetime.datetime(d.year, d.month, d.day, tzinfo=datetime.timezone.utc)\n"
                              "clock = utc.astimezone(z).replace(tzinfo=None)\n"
                              "m = int(datetime.datetime(d.year, d.month, d.day, 15, tzinfo=datetime.timezone.utc)"
                              ".astimezone(z).utcoffset().total_seconds()) // 60\n"
                              "print(int(noon.timestamp()), calendar.timegm(clock.timetuple()),\n"
                              "      '%s%02d:%02d' % ('-' if m < 0 else '+', abs(m) // 60, abs(m) % 60))\n",
                              zone, date});
    Oracle oracle;
    std::istringstream(run.output) >> oracle.localNoon >> oracle.midnightOnLocalClock >> oracle.offsetText;
    return oracle;
}

// A state whose zone values are the machine zone's, as the logon sets them.
GoogleState zoneState() {
    GoogleState state;
    const platform::ZoneRules zone = platform::localZone();
    state.logon.gBias = zone.bias;
    state.logon.gDaylightBias = zone.daylightBias;
    return state;
}

const char *const kZones[] = {"America/New_York", "Asia/Kolkata", "UTC"};

TEST(ParseGoogleDateTime, DateTimesBecomeUtcWhateverTheZone) {
    struct Row {
        const char *text;
        bool noon;
        const char *utc; // python's reading of the expected instant
    } rows[] = {
        {"2024-01-05T09:30:00-05:00", false, "2024-01-05T14:30:00+00:00"},
        {"2024-01-05T09:30:00+01:00", false, "2024-01-05T08:30:00+00:00"},
        {"2024-01-05T09:30:00Z", false, "2024-01-05T09:30:00+00:00"},
        {"2024-01-05T09:30:00.000Z", false, "2024-01-05T09:30:00+00:00"},
        {"2024-07-05T09:30:00+05:30", false, "2024-07-05T04:00:00+00:00"},
        {"2024-01-05T09:30-05:00", false, "2024-01-05T14:30:00+00:00"},
        {"2024-01-05T09:30:00-05:00", true, "2024-01-05T17:00:00+00:00"},
    };
    std::vector<std::string> command = {
        qp::test::python3(), "-c",
        "import sys, datetime\n"
        "for t in sys.argv[1:]: print(int(datetime.datetime.fromisoformat(t).timestamp()))"};
    for (const Row &row : rows)
        command.push_back(row.utc);
    std::istringstream answers(qp::test::runCommand(command).output);
    std::vector<std::int64_t> expected;
    for (std::int64_t seconds = 0; answers >> seconds;)
        expected.push_back(seconds);
    ASSERT_EQ(expected.size(), std::size(rows));
    for (const char *zoneName : kZones) {
        qp::test::ScopedEnv tz("TZ", zoneName);
        GoogleState state = zoneState();
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row &row = rows[i];
            FILETIME out{};
            int dateOnly = 7;
            ASSERT_EQ(ParseGoogleDateTime(state, row.text, out, dateOnly, row.noon, false), 1) << row.text;
            EXPECT_EQ(dateOnly, 0);
            EXPECT_EQ(secondsOf(out), expected[i]) << zoneName << " " << row.text;
            // The reverse form reads a date-time the same way, noon flag or not.
            FILETIME reversed{};
            ASSERT_EQ(ParseGoogleDateTime(state, row.text, reversed, dateOnly, false, true), 1);
            if (!row.noon) {
                EXPECT_EQ(secondsOf(reversed), secondsOf(out)) << row.text;
            }
        }
    }
}

// A date is local noon; in a zone's standard time a daylight-saving zone
// gives the noon of its summer time, one hour early, which the calendar
// reader's all-day rule moves back. The reverse form is the local clock's
// reading of the day's 00:00 UTC, likewise with the reader's hour.
TEST(ParseGoogleDateTime, DatesAreLocalNoonOrTheReverseFormAgainstPython) {
    for (const char *zoneName : kZones) {
        qp::test::ScopedEnv tz("TZ", zoneName);
        GoogleState state = zoneState();
        const platform::ZoneRules zone = platform::localZone();
        ASSERT_EQ(zone.ianaName, zoneName);
        for (const char *date : {"2024-01-05", "2024-07-05"}) {
            const Oracle oracle = pythonOracle(zoneName, date);
            ASSERT_NE(oracle.localNoon, 0) << zoneName << " " << date;
            FILETIME out{};
            int dateOnly = 0;
            ASSERT_EQ(ParseGoogleDateTime(state, date, out, dateOnly, false, false), 1);
            EXPECT_EQ(dateOnly, 1);
            const bool summer = platform::isDaylightAtUtc(zone, platform::toTicks(out));
            const std::int64_t readerHour = summer ? 0 : -zone.daylightBias * 60;
            EXPECT_EQ(secondsOf(out) + readerHour, oracle.localNoon) << zoneName << " " << date;

            FILETIME reversed{};
            ASSERT_EQ(ParseGoogleDateTime(state, date, reversed, dateOnly, false, true), 1);
            EXPECT_EQ(dateOnly, 1);
            EXPECT_EQ(secondsOf(reversed) - readerHour, oracle.midnightOnLocalClock) << zoneName << " " << date;
        }
    }
}

TEST(ParseGoogleDateTime, TextsWithoutADateLeaveTheTimeAlone) {
    GoogleState state;
    const FILETIME before{123, 456};
    for (const char *text : {"", "2024", "2024-01", "20240105T093000Z", "2024-01-05T09", "2024-13-05",
                             "2024-02-30T10:00:00Z", "99999-01-01"}) {
        FILETIME out = before;
        int dateOnly = 5;
        EXPECT_EQ(ParseGoogleDateTime(state, text, out, dateOnly, false, false), 0) << text;
        EXPECT_EQ(out.dwLowDateTime, before.dwLowDateTime) << text;
        EXPECT_EQ(out.dwHighDateTime, before.dwHighDateTime) << text;
        EXPECT_EQ(dateOnly, 0) << text;
    }
}

TEST(FormatGoogleDateTime, JanuaryAndJulyEachCarryTheirOwnOffset) {
    qp::test::ScopedEnv tz("TZ", "America/New_York");
    GoogleState state = zoneState();
    std::string text, member;
    const std::int64_t january = 1'705'330'800; // 2024-01-15 15:00 UTC
    const std::int64_t july = 1'721'055'600;    // 2024-07-15 15:00 UTC
    const Oracle winter = pythonOracle("America/New_York", "2024-01-15");
    const Oracle summer = pythonOracle("America/New_York", "2024-07-15");
    ASSERT_EQ(winter.offsetText, "-05:00");
    ASSERT_EQ(summer.offsetText, "-04:00");

    EXPECT_EQ(FormatGoogleDateTime(state, text, timeOf(january), false, false, false, member), 0);
    EXPECT_EQ(text, "2024-01-15T15:00:00" + winter.offsetText);
    EXPECT_EQ(member, "dateTime");
    EXPECT_EQ(state.calendar.gLastOffset, winter.offsetText);
    (void)FormatGoogleDateTime(state, text, timeOf(july), false, false, false, member);
    EXPECT_EQ(text, "2024-07-15T15:00:00" + summer.offsetText);
    // Reusing the offset: the end of an entry carries its start's.
    (void)FormatGoogleDateTime(state, text, timeOf(january + 60), false, false, true, member);
    EXPECT_EQ(text, "2024-01-15T15:01:00" + summer.offsetText);
    // The reverse form moves the time back by gBias (300 minutes).
    (void)FormatGoogleDateTime(state, text, timeOf(january), false, true, false, member);
    EXPECT_EQ(text, "2024-01-15T10:00:00-05:00");
    (void)FormatGoogleDateTime(state, text, timeOf(july), true, true, false, member);
    EXPECT_EQ(text, "2024-07-15");
    EXPECT_EQ(member, "date");
}

TEST(FormatGoogleDateTime, ReadsBackWhatItWrote) {
    for (const char *zoneName : kZones) {
        qp::test::ScopedEnv tz("TZ", zoneName);
        GoogleState state = zoneState();
        for (std::int64_t seconds : {1'705'330'800LL, 1'721'055'600LL}) {
            std::string text, member;
            // A local wall-clock time with the local offset names one instant.
            const FILETIME utc = timeOf(seconds);
            const FILETIME local =
                platform::fromTicks(platform::utcToLocalTicks(platform::localZone(), platform::toTicks(utc)));
            (void)FormatGoogleDateTime(state, text, local, false, false, false, member);
            FILETIME back{};
            int dateOnly = 0;
            ASSERT_EQ(ParseGoogleDateTime(state, text, back, dateOnly, false, false), 1) << text;
            // The offset is the one at the wall-clock reading, which is the
            // UTC instant's own except within hours of a change.
            EXPECT_EQ(secondsOf(back), seconds) << zoneName << " " << text;
        }
    }
}

TEST(AddRecipient, CopiesBoundedTextsAndStopsWhenTheRecordIsFull) {
    qp::test::EngineJob job;
    auto record = std::make_unique<MessageRecord>();
    const std::string longAddress = std::string(300, 'a') + "@example.org";
    ASSERT_EQ(AddRecipient(*record, 3, 1, "", longAddress), 1);
    ASSERT_EQ(int(record->Fields.RecipientCount), 1);
    EXPECT_EQ(std::string(record->Recipients[0]->Name), longAddress.substr(0, kRecipientNameLimit));
    EXPECT_EQ(std::string(record->Recipients[0]->Address), longAddress.substr(0, kRecipientAddressLimit));
    EXPECT_EQ(record->Recipients[0]->Type, 3);
    EXPECT_EQ(record->Recipients[0]->Status, 1);

    ASSERT_EQ(AddRecipient(*record, 8, 2, "Room 1 \t\r\n", "room1@example.org"), 1);
    EXPECT_EQ(std::string(record->Recipients[1]->Name), "Room 1");
    // A blank-only name is an empty one.
    ASSERT_EQ(AddRecipient(*record, 3, 0, " \t", "bob@example.org"), 1);
    EXPECT_EQ(std::string(record->Recipients[2]->Name), "bob@example.org");
    // A long name is cut between UTF-8 characters, never inside one.
    std::string accented;
    for (int i = 0; i < 100; ++i)
        accented += "\xC3\xA9";
    ASSERT_EQ(AddRecipient(*record, 3, 0, accented, "e@example.org"), 1);
    EXPECT_EQ(std::string(record->Recipients[3]->Name), accented.substr(0, 134));

    while (record->Fields.RecipientCount < 5000)
        ASSERT_EQ(AddRecipient(*record, 3, 0, "x", "x@example.org"), 1) << int(record->Fields.RecipientCount);
    EXPECT_EQ(AddRecipient(*record, 3, 0, "one more", "more@example.org"), 0);
    EXPECT_EQ(int(record->Fields.RecipientCount), 5000);
    (void)com_Deallocate_All(record.get(), job.workDir().c_str());
}

} // namespace
} // namespace qp::google
