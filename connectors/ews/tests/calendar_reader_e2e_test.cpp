// EWS calendar to Transport File through qpcmd: calendars of .ics files
// (calendar_seed.py, python3-icalendar) served by the fake EWS server are
// archived by calendar jobs, and check_trf.py reads every entry back with
// its series fields, breakouts and recipients, compared with what the
// fake's items hold: the six patterns and three ranges, deleted and
// changed occurrences, the global object id for a missing UID, the
// organizer, responses and resources, /ULMEX2's ResolveNames, the
// upcoming-only check box and /CALDATE, and answers the reader must refuse.
// Every request passes the fake's schema check.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Cal-Pw-3";
const char *const kTrfPassword = "trf-password";

using Fields = std::map<std::string, std::string>;

// One archived calendar entry as check_trf.py shows it.
struct Entry {
    Fields item, calendar;
    std::vector<Fields> breakouts, recipients;
};

Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// FILETIME ticks of a UTC time "2024-03-13T13:00:00Z", as check_trf.py
// prints them.
std::string ticksOf(const std::string &utc) {
    std::tm tm{};
    tm.tm_year = std::stoi(utc.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(utc.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(utc.substr(8, 2));
    tm.tm_hour = std::stoi(utc.substr(11, 2));
    tm.tm_min = std::stoi(utc.substr(14, 2));
    tm.tm_sec = std::stoi(utc.substr(17, 2));
    return std::to_string((static_cast<unsigned long long>(timegm(&tm)) + 11644473600ULL) * 10000000ULL);
}

// A calendar job (EWSS to TF) against the fake seeded from `seed`.
struct CalendarJob {
    TempDir dir;
    std::string logText;
    std::map<std::string, Entry> entries; // by title
    std::vector<std::string> titles;      // in archive order
    std::vector<RecordedRequest> requests;
    std::string statusText;

    void run(const std::string &seed, const std::string &switches = "", const std::string &checkValue = "0") {
        FakeEwsServer server(seed, kUser, kPassword);
        if (!server.running())
            GTEST_SKIP() << server.why();
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
        const std::string trf = dir.file("cal.trf");
        const std::string job = "[SwitchData]\n/LTEXT " + switches +
                                "\n[Migrating]\n0 0 1 0\n[CalFrom]\nEWSS\n127.0.0.1:" + std::to_string(server.port()) +
                                "\n" + kUser + "\n" + kPassword + "\n\n" + checkValue + "\n[CalTo]\nTF\n" + trf +
                                "\nann\n" + kTrfPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job7.qpd"), job);
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D",
                                           dir.file("work/"), "/ERRSW", "1", "/USER", "ann"},
                                          "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
            logText += line + "\n";
        requests = server.requests();
        for (const auto &request : requests)
            EXPECT_EQ(request.schemaError, "") << request.operation;
        ASSERT_TRUE(fs::exists(trf)) << result.output << result.errors << logText;
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        Entry *entry = nullptr;
        for (std::size_t at = 0; at < checked.output.size();) {
            std::size_t end = checked.output.find('\n', at);
            if (end == std::string::npos)
                end = checked.output.size();
            const std::string line = checked.output.substr(at, end - at);
            const std::string kind = line.substr(0, line.find('\t'));
            at = end + 1;
            if (kind == "item") {
                pending_ = lineFields(line);
                entry = nullptr;
            } else if (kind == "calendar") {
                Fields calendar = lineFields(line);
                titles.push_back(calendar["title"]);
                entry = &entries[calendar["title"]];
                entry->item = pending_;
                entry->calendar = calendar;
            } else if (kind == "breakout" && entry) {
                entry->breakouts.push_back(lineFields(line));
            } else if (kind == "recipient" && entry) {
                entry->recipients.push_back(lineFields(line));
            }
        }
    }
    bool logHas(const std::string &text) const { return logText.find(text) != std::string::npos; }
    int count(const std::string &operation) const {
        int n = 0;
        for (const auto &request : requests)
            n += request.operation == operation;
        return n;
    }

private:
    Fields pending_;
};

void seedCalendar(const std::string &seed, const std::vector<std::string> &arguments) {
    std::vector<std::string> command = {python3(), sourceDir() + "/connectors/ews/tests/calendar_seed.py", seed};
    command.insert(command.end(), arguments.begin(), arguments.end());
    CommandResult made = runCommand(command);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The calendar fields named in `names` as "name=value" texts.
std::string calendarText(const Entry &entry, const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
        const auto found = entry.calendar.find(name);
        text += (text.empty() ? "" : " ") + name + "=" + (found == entry.calendar.end() ? "?" : found->second);
    }
    return text;
}

std::string recipientsText(const Entry &entry) {
    std::string text;
    for (const Fields &r : entry.recipients)
        text += r.at("type") + "/" + r.at("status") + " " + r.at("name") + " <" + r.at("address") + ">\n";
    return text;
}

class CalendarReader : public ::testing::Test {
protected:
    void SetUp() override {
        QP_REQUIRE_FIXTURES();
        seedCalendar(seed_.path(), {"patterns"});
    }
    TempDir seed_;
};

TEST_F(CalendarReader, PatternsRangesAndOccurrencesAsTheServerHoldsThem) {
    CalendarJob job;
    job.run(seed_.path());
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_EQ(job.titles.size(), 8u) << job.logText;
    const std::vector<std::string> series = {"recurType", "interval", "index",   "daysOfWeek",
                                             "month",     "day",      "endType", "occurrences"};
    // A daily series of 10: its UntilDate is the start of the last
    // occurrence (09:00 New York after the change to daylight time).
    const Entry &daily = job.entries["Daily stand-up"];
    EXPECT_EQ(calendarText(daily, series),
              "recurType=6 interval=1 index=0 daysOfWeek=0 month=0 day=0 endType=0 occurrences=10");
    EXPECT_EQ(daily.calendar.at("untilDate"), ticksOf("2024-03-13T13:00:00Z"));
    EXPECT_EQ(daily.item.at("startDate"), ticksOf("2024-03-04T14:00:00Z"));
    // An end date: 23:59 of that date in its own offset (-04:00), in UTC;
    // the MeetingTimeZone's RelativeYearlyRecurrence is not the pattern.
    const Entry &until = job.entries["Weekly until"];
    EXPECT_EQ(calendarText(until, series),
              "recurType=5 interval=1 index=0 daysOfWeek=4 month=0 day=0 endType=1 occurrences=0");
    EXPECT_EQ(until.calendar.at("untilDate"), ticksOf("2024-03-27T03:59:00Z"));
    EXPECT_EQ(until.calendar.at("timeZoneName"), "Eastern Standard Time");
    EXPECT_EQ(calendarText(job.entries["Last Friday"], series),
              "recurType=4 interval=1 index=5 daysOfWeek=32 month=0 day=0 endType=0 occurrences=6");
    EXPECT_EQ(calendarText(job.entries["Independence Day"], series),
              "recurType=1 interval=0 index=0 daysOfWeek=0 month=7 day=4 endType=2 occurrences=0");
    EXPECT_EQ(calendarText(job.entries["Thanksgiving"], series),
              "recurType=2 interval=0 index=4 daysOfWeek=16 month=11 day=0 endType=0 occurrences=3");
    EXPECT_EQ(calendarText(job.entries["Mid-month review"], series),
              "recurType=3 interval=2 index=0 daysOfWeek=0 month=0 day=15 endType=0 occurrences=4");

    // One deleted and one changed occurrence: two breakouts.
    const Entry &sync = job.entries["Team sync"];
    ASSERT_EQ(sync.breakouts.size(), 2u);
    EXPECT_EQ(sync.breakouts[0].at("deleted"), "0");
    EXPECT_EQ(sync.breakouts[0].at("original"), ticksOf("2024-04-15T13:00:00Z"));
    EXPECT_EQ(sync.breakouts[0].at("start"), ticksOf("2024-04-15T15:00:00Z"));
    EXPECT_EQ(sync.breakouts[0].at("end"), ticksOf("2024-04-15T16:00:00Z"));
    EXPECT_EQ(sync.breakouts[1].at("deleted"), "1");
    EXPECT_EQ(sync.breakouts[1].at("original"), ticksOf("2024-04-08T13:00:00Z"));
    EXPECT_EQ(sync.breakouts[1].at("start"), "0");
    EXPECT_EQ(sync.item.at("partCount"), "2"); // the body and the attachment GetAttachment gave

    // The meeting: no UID, so the global object id in hexadecimal; the
    // organizer missing from the attendees comes last as type 31, status
    // 1; NoResponseReceived after an Accept is 0; the room is a resource
    // (8); the user's own status is MyResponse (Tentative, 3). Without
    // /ULMEX2 the principal stays empty.
    const Entry &meeting = job.entries["Budget meeting"];
    std::string hex = "04000000";
    for (const char c : std::string("meeting-no-uid")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    EXPECT_EQ(meeting.calendar.at("uid"), hex);
    EXPECT_EQ(recipientsText(meeting), "3/1 Carol <carol@contoso.example>\n"
                                       "3/0 Dan <dan@contoso.example>\n"
                                       "3/3 Ann <ann@contoso.example>\n"
                                       "8/1 Room 1 <room1@contoso.example>\n"
                                       "31/1 Bob Lee <bob@contoso.example>\n");
    EXPECT_EQ(meeting.calendar.at("myResponse"), "3");
    EXPECT_EQ(meeting.calendar.at("organizerAddress"), "bob@contoso.example");
    EXPECT_EQ(meeting.calendar.at("location"), ""); // not the adjacent meeting's room
    EXPECT_EQ(meeting.calendar.at("senderPrincipal"), "");
    EXPECT_EQ(meeting.item.at("senderAddress"), kUser);
    EXPECT_EQ(job.count("ResolveNames"), 0);
    EXPECT_EQ(job.count("GetItem"), 8);
}

TEST_F(CalendarReader, Ulmex2ResolvesTheX500Principal) {
    CalendarJob job;
    job.run(seed_.path(), "/ULMEX2");
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(job.entries["Budget meeting"].calendar.at("senderPrincipal"), "bob.lee@contoso.example") << job.logText;
    EXPECT_EQ(job.count("ResolveNames"), 1);
}

TEST_F(CalendarReader, D271GivesTheChangedOccurrenceItsOwnSubject) {
    CalendarJob job;
    job.run(seed_.path(), "/D271");
    if (HasFatalFailure() || IsSkipped())
        return;
    const Entry &sync = job.entries["Team sync"];
    ASSERT_EQ(sync.breakouts.size(), 2u) << job.logText;
    EXPECT_EQ(sync.breakouts[0].at("subject"), "Team sync (moved)");
    EXPECT_EQ(sync.breakouts[0].at("start"), ticksOf("2024-04-15T15:00:00Z"));
    EXPECT_EQ(job.count("GetItem"), 9); // the eight entries and the changed occurrence
}

TEST_F(CalendarReader, CalendarDateRangeReportsEntriesOutsideAsOutOfRange) {
    CalendarJob job;
    job.run(seed_.path(), "/CALDATE 1/1/2024-3/31/2024");
    if (HasFatalFailure() || IsSkipped())
        return;
    // The single meeting of 20 March is in; every series that reaches into
    // the range is in; Independence Day (July on) and Thanksgiving are out.
    EXPECT_EQ(job.entries.count("Budget meeting"), 1u) << job.logText;
    EXPECT_EQ(job.entries.count("Independence Day"), 0u);
    EXPECT_EQ(job.entries.count("Thanksgiving"), 0u);
    EXPECT_EQ(job.entries.count("Daily stand-up"), 1u);
}

// Entries one day before the job and a month after it, and weekly series
// that go on and that ended, with the check box "Upcoming events only".
TEST(CalendarReaderCheckBox, UpcomingOnlyReportsAnEntryThatStartedYesterday) {
    QP_REQUIRE_FIXTURES();
    TempDir seed;
    const std::string script = R"(
import datetime, os, sys
from icalendar import Calendar, Event
folder = os.path.join(sys.argv[1], "Calendar")
os.makedirs(folder)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
for name, days, rule in (("Yesterday", -1, None), ("Next month", 30, None),
                         ("Ongoing weekly", -10, {"FREQ": "WEEKLY"}),
                         ("Ended weekly", -30, {"FREQ": "WEEKLY", "COUNT": 2})):
    calendar = Calendar()
    calendar.add("PRODID", "-//test//EN")
    calendar.add("VERSION", "2.0")
    entry = Event()
    entry.add("UID", name)
    entry.add("SUMMARY", name)
    entry.add("DTSTART", now + datetime.timedelta(days=days))
    entry.add("DTEND", now + datetime.timedelta(days=days, hours=1))
    if rule:
        entry.add("RRULE", rule)
    calendar.add_component(entry)
    open(os.path.join(folder, name + ".ics"), "wb").write(calendar.to_ical())
)";
    CommandResult made = runCommand({python3(), "-c", script, seed.path()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    CalendarJob job;
    job.run(seed.path(), "", "1");
    if (HasFatalFailure() || IsSkipped())
        return;
    // A series that goes on has occurrences to come; one whose last
    // occurrence is past is out.
    EXPECT_EQ(job.titles, (std::vector<std::string>{"Next month", "Ongoing weekly"})) << job.logText;
    EXPECT_TRUE(job.logHas("QP Warning: calender entry is in the past")) << job.logText;
}

TEST(CalendarReaderBadAnswers, EntriesThatCannotBeReadAreNamedAndTheFolderGoesOn) {
    QP_REQUIRE_FIXTURES();
    TempDir seed;
    seedCalendar(seed.path(), {"bad"});
    CalendarJob job;
    job.run(seed.path(), "/D271");
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"No start\": it has no start time, entry not converted"))
        << job.logText;
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"Slashed date\": its start \"2024/03/10\" is no date"));
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"Fifth week\": its DayOfWeekIndex \"Fifth\" names no week"));
    EXPECT_TRUE(job.logHas("QP Warning: unable to retrieve calendar entry, HTTP error 200, "
                           "response=ErrorInternalServerError"));
    // 600 deleted occurrences: the first 511 are kept and the rest named.
    ASSERT_EQ(job.entries.count("Many deleted"), 1u);
    EXPECT_EQ(job.entries["Many deleted"].breakouts.size(), 511u);
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"Many deleted\": 89 changed or deleted occurrences beyond "
                           "the 511 an entry holds are left out"));
    // A changed occurrence GetItem does not deliver keeps its new times.
    const Entry &missing = job.entries["Missing occurrence"];
    ASSERT_EQ(missing.breakouts.size(), 2u);
    EXPECT_EQ(missing.breakouts[0].at("start"), ticksOf("2024-04-16T15:00:00Z"));
    EXPECT_TRUE(job.logHas("QP Warning: unable to retrieve modified occurrence"));
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"Missing occurrence\": 1 changed occurrences could not be "
                           "fetched, they keep their new times only"));
    // An attachment GetAttachment does not deliver fails its entry.
    EXPECT_TRUE(job.logHas("QP Warning: calendar entry \"Lost attachment\": an attachment could not be fetched, "
                           "entry not converted"));
    EXPECT_EQ(job.titles, (std::vector<std::string>{"Many deleted", "Missing occurrence", "Fine entry"}));
}

} // namespace
} // namespace qp::test
