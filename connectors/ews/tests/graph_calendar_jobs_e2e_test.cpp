// Graph calendar reading through qpcmd (/USEGRAPH with app-only /AUTHEWSO)
// against the Graph fake run from its command line, its calendar seeded
// from .ics files (graph_events.py), into a Transport File read back with
// check_trf.py: the member mapping, the recurrence patterns, changed and
// cancelled occurrences as breakouts, /D179's single occurrences, the
// "Upcoming events only" check box, attachments, answers that cannot be
// read, delete mode, and a job under /DEDUP killed half-way and run again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/ews/tests/trf_archive.h"
#include "platform/filetime.h"
#include "qp/migrated_marker.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The user and the app id must agree between the job text and the fake's configuration. config()
// spells this address out again in its user list, so change both together.
const char *const kUser = "ann@contoso.example";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";
// Archive dates are compared as FILETIME values, counted in units of 100 nanoseconds: 60 seconds
// times 10,000,000 make 600,000,000 per minute.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;
constexpr std::uint64_t kTicksPerDay = 1440 * kTicksPerMinute;

// Days since 1970-01-01 of today (UTC).
std::int64_t today() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole division drops the time of day, so dates built from this value start at midnight UTC.
    return seconds / 86400;
}
// Turns a day counted from 1970 into ticks counted from 1601. daysFromCivil(1601, 1, 1) is
// -134774, so day 0 becomes 134774 days of ticks, 116444736000000000. Days before 1601 would wrap
// around in the unsigned cast.
std::uint64_t ticksOfDay(std::int64_t days, int hour = 0, int minute = 0) {
    return static_cast<std::uint64_t>(days - platform::daysFromCivil(1601, 1, 1)) * kTicksPerDay +
           static_cast<std::uint64_t>(hour * 60 + minute) * kTicksPerMinute;
}
std::uint64_t ticksOf(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    return ticksOfDay(platform::daysFromCivil(year, month, day), hour, minute);
}
// "20240305" of a day, with "T093000Z" when `time` is set.
std::string icsDay(std::int64_t days, const char *time = "") {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    platform::civilFromDays(days, year, month, day);
    // A date takes 8 characters and a time such as "T093000Z" another 8, so 32 bytes leave room
    // for the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02u%02u%s", static_cast<long long>(year), month, day, time);
    return text;
}

// One VEVENT (or several: the series first, then its changed occurrences).
std::string ics(const std::string &events) {
    // The closing line is appended directly, so `events` must end with a line break, as the text
    // from vevent() does.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}
// `lines` is placed straight before END:VEVENT, so each property in it needs its own trailing
// "\r\n". Two events with the same uid form one series when the second carries a RECURRENCE-ID.
std::string vevent(const std::string &uid, const std::string &summary, const std::string &lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240201T080000Z\r\nSUMMARY:" + summary + "\r\n" + lines +
           "END:VEVENT\r\n";
}

// Each archived calendar entry as check_trf.py summarises it: the item
// line's fields with its calendar line's, in archive order.
std::vector<std::map<std::string, std::string>> calendarEntries(const std::string &summary) {
    std::vector<std::map<std::string, std::string>> entries;
    std::map<std::string, std::string> item;
    // The step is taken at the bottom of the loop. When the last line has no line break, `end`
    // becomes the size and the next position lies past it, which ends the loop.
    for (std::size_t at = 0; at < summary.size();) {
        std::size_t end = summary.find('\n', at);
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        // An item line comes before its calendar line, so its fields are held back until that
        // calendar line arrives.
        if (line.rfind("item\t", 0) == 0)
            item = trf_archive::lineFields(line);
        else if (line.rfind("calendar\t", 0) == 0) {
            auto fields = trf_archive::lineFields(line);
            // map::insert leaves existing keys alone, so where both lines have a field of the same
            // name the calendar line's value is kept.
            fields.insert(item.begin(), item.end());
            entries.push_back(fields);
        }
        at = end + 1;
    }
    return entries;
}
// One job in its own temporary directory. Tests first write the seed with event(), then start()
// runs the fake and qpcmd, and finish() gathers log, requests, status and archive into the fields
// below. A test that needs two runs against one fake calls writeSettings(), jobText(), qpcmd() and
// finish() itself.
struct GraphCalendarJob {
    TempDir dir;
    // Members are initialised in the order they are declared, so `dir` must stay above this line.
    // The trailing slash matters because paths are appended as plain text.
    std::string seed = dir.file("seed/");
    CommandResult run;
    std::string logText;
    std::vector<RecordedRequest> requests;
    // Kept in archive order like `entries`, so the same index means the same event in both. item()
    // relies on this.
    std::vector<trf_archive::ArchivedItem> items;            // the archive's Calendar folder
    std::map<std::string, std::string> status;               // the job's last status record
    std::vector<std::map<std::string, std::string>> entries; // calendarEntries of the archive

    // Writes one event into the fake's Calendar folder. The optional `side` JSON goes into a file
    // of the same name plus ".json" and changes what the fake answers for that event, for example
    // by setting or omitting members or by adding attachments. Call it before the fake is created,
    // since the fake receives the seed directory then.
    void event(const std::string &name, const std::string &text, const std::string &side = "") {
        fs::create_directories(seed + "calendars/Calendar");
        writeFile(seed + "calendars/Calendar/" + name + ".ics", text);
        if (!side.empty())
            writeFile(seed + "calendars/Calendar/" + name + ".ics.json", side);
    }

    // Builds the job file. The tenant, app id and secret joined by '|' in /AUTHEWSO must match the
    // app that config() registers with the fake, or the sign-in has no counterpart there.
    std::string jobText(const std::string &switches, bool upcomingOnly) const {
        std::string job = "[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO contoso.example|" + std::string(kAppId) + "|" +
                          kAppSecret + " " + switches + "\n[Migrating]\n0 0 1 0\n";
        // The four sources are identical except for the last line of a section, which is 1 just
        // for CalFrom and just when `upcomingOnly` is set.
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            job += std::string("[") + section + "]\nEWSS\nworldwide\n" + kUser + "\nunused\n\n" +
                   (upcomingOnly && std::string(section) == "CalFrom" ? "1" : "0") + "\n";
        // All four targets name the same Transport File. The password written here has to be the
        // one finish() and summaryOf() pass to check_trf.py.
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            job += std::string("[") + section + "]\nTF\n" + dir.file("box.trf") + "\nann\ntf-password\n\n0\n";
        return job + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    }

    // Builds the fake's JSON configuration. `extra` is pasted between the user list and the
    // closing brace, so a non-empty value must begin with a comma, as in `, "ids": {...}`.
    std::string config(const std::string &extra) const {
        return std::string(R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": ")") + kAppId +
               R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}])" +
               extra + "}";
    }

    // Data directory and home both lie inside the temporary directory, so settings and stored
    // state stay with this job and a second run in the same job finds them again.
    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}};
    }
    // The environment is a parameter so that the crash test can add its variables to one run and
    // leave them out of the next. The log and status that finish() reads appear under job5, beside
    // the job file, not in the /D directory.
    CommandResult qpcmd(const std::map<std::string, std::string> &env) const {
        return runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/"),
                           "/ERRSW", "1", "/USER", "ann"},
                          "", env);
    }
    // Needs a running fake, because its host goes into the settings. Sign-in and Graph calls are
    // both directed to that one host, and the test CA is named so that its certificate can be
    // verified.
    void writeSettings(const FakeIdentityServer &graph) const {
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\nMicrosoftIdentityHost=" +
                                                      graph.host() + "\nMicrosoftGraphHost=" + graph.host() + "\n");
    }

    // Runs the whole job against a fake that lives only for this call, so whatever a test needs
    // from it must be copied out by finish() before the return. Failures and skips in here end
    // just this function; tests therefore call it through QP_RUN.
    void start(const std::string &switches, const std::string &configExtra = "", bool upcomingOnly = false) {
        // Creates the folder even when no event was seeded, so the fake has a Calendar to serve in
        // that case too.
        fs::create_directories(seed + "calendars/Calendar");
        FakeIdentityServer graph(config(configExtra), "", 1, seed);
        if (!graph.running())
            GTEST_SKIP() << graph.why() << graph.output();
        writeSettings(graph);
        // The archive, and further down the log, are removed before the run so that finish()
        // cannot take an earlier run's files for this one's.
        fs::remove(dir.file("box.trf"));
        writeFile(dir.file("job5.qpd"), jobText(switches, upcomingOnly));
        fs::remove(dir.file("job5/qplog-5.txt"));
        run = qpcmd(environment());
        finish(graph);
    }

    // Collects the results while the fake is still alive. Log, requests and status are read before
    // the archive is looked at, so they are available even when the job wrote no archive.
    void finish(FakeIdentityServer &graph) {
        logText.clear();
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        requests = graph.requests();
        const std::string output = graph.output();
        // This applies to each job that ends here: a complaint in the fake's output about Graph's
        // metadata fails the test even if the archive turned out as expected.
        EXPECT_EQ(output.find("fails Graph's metadata"), std::string::npos) << output;
        const auto records = readStatusRecords(dir.file("job5/5.status"));
        // Only the last record counts. Without any record the map is empty, and a lookup such as
        // status["MessageCount"] gives an empty string, which fails the comparison instead of
        // crashing.
        status = records.empty() ? std::map<std::string, std::string>{} : records.back();
        items.clear();
        if (!fs::exists(dir.file("box.trf")))
            return;
        CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir.file("box.trf")}, "tf-password");
        // The log is added to the message because a broken archive is usually explained there. The
        // assertion leaves finish() only; the caller has to check for the fatal failure.
        ASSERT_EQ(checked.exitCode, 0) << checked.errors << logText;
        items = trf_archive::readArchive(checked.output)["Calendar"];
        entries = calendarEntries(checked.output);
    }

    // The archived item titled `title` (its recipients and parts).
    const trf_archive::ArchivedItem *item(const std::string &title) const {
        // Titles are found in `entries`, while recipients and parts are in `items`, so the shared
        // index joins the two. Both sizes are checked because the lists are filled separately. The
        // first match wins, and the pointer is valid until `items` changes.
        for (std::size_t i = 0; i < entries.size() && i < items.size(); ++i)
            if (entries[i].count("title") && entries[i].at("title") == title)
                return &items[i];
        return nullptr;
    }
    // Counts occurrences of the text, not lines. The search resumes one character after each hit,
    // so two hits in one line count as two.
    std::size_t logCount(const std::string &part) const {
        std::size_t count = 0;
        for (std::size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1))
            ++count;
        return count;
    }
    // Matches part of the path only; the query is a separate field of the request. The comparison
    // yields 0 or 1, which is added to the count.
    std::size_t requestsTo(const std::string &part, const std::string &method = "GET") const {
        std::size_t count = 0;
        for (const auto &request : requests)
            count += request.method == method && request.path.find(part) != std::string::npos;
        return count;
    }
};

// Returns the first entry with this title, or an empty map. Tests read the result with at(), which
// throws on a missing field, so a lost event fails the test instead of comparing empty values.
std::map<std::string, std::string> calendarLine(const std::string &summary, const std::string &title) {
    for (auto &entry : calendarEntries(summary))
        if (entry["title"] == title)
            return entry;
    return {};
}

// ASSERT and GTEST_SKIP inside start() return from start() alone. This has to be a macro so that
// its `return` leaves the test body, which would otherwise go on with results that were not filled
// in.
#define QP_RUN(job, ...)                                                                                               \
    do {                                                                                                               \
        (job).start(__VA_ARGS__);                                                                                      \
        if (HasFatalFailure() || IsSkipped())                                                                          \
            return;                                                                                                    \
    } while (0)

// Runs check_trf.py again because finish() keeps only the parsed results, and some tests need the
// raw text, for example for the breakout lines. The archive must still exist, so the job object
// has to be alive.
std::string summaryOf(const GraphCalendarJob &job) {
    return runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", job.dir.file("box.trf")},
                      "tf-password")
        .output;
}

// Three events cover the mapping from different sides: one with nearly each member set, one with
// an HTML body and low values, and one with nothing but times to show the defaults. PRIORITY 1, 9
// and none, for example, must arrive as importance 2, 0 and 1.
TEST(GraphCalendarJobs, EventMembersMapOntoTheEntry) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    // The side file makes the mailbox's own user the organizer, who is not among the two
    // attendees. That is what leads to the third recipient checked below.
    job.event(
        "allday",
        ics(vevent("u-allday", "Offsite",
                   "DTSTART;VALUE=DATE:20240610\r\nDTEND;VALUE=DATE:20240611\r\nLOCATION:Lake house\r\n"
                   "CATEGORIES:Red,Blue\r\nPRIORITY:1\r\nCLASS:PRIVATE\r\nX-MICROSOFT-CDO-BUSYSTATUS:OOF\r\n"
                   "DESCRIPTION:Bring boots\r\n"
                   "ATTENDEE;CN=Amy Ash;PARTSTAT=ACCEPTED:mailto:amy@contoso.example\r\n"
                   "ATTENDEE;CN=Ben Birch;PARTSTAT=NEEDS-ACTION;ROLE=OPT-PARTICIPANT:mailto:ben@contoso.example\r\n"
                   "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nDESCRIPTION:r\r\nEND:VALARM\r\n")),
        R"({"set": {"isOrganizer": true, "organizer": {"emailAddress": {"name": "Ann Lee",
                  "address": "ann@contoso.example"}}}})");
    // The side file replaces the body with HTML, so this event's part must be called "HTML Part",
    // while the plain description of the first one becomes "Comments".
    job.event("html",
              ics(vevent("u-html", "Review",
                         "DTSTART:20240611T140000Z\r\nDTEND:20240611T150000Z\r\nPRIORITY:9\r\n"
                         "TRANSP:TRANSPARENT\r\n")),
              R"({"set": {"body": {"contentType": "html", "content": "<html><body><p>Agenda</p></body></html>"}}})");
    job.event("plain", ics(vevent("u-plain", "Lunch", "DTSTART:20240612T120000Z\r\nDTEND:20240612T130000Z\r\n")));
    QP_RUN(job, "");
    ASSERT_EQ(job.items.size(), 3u) << job.run.errors << job.logText;
    const std::string summary = summaryOf(job);

    const auto *allday = job.item("Offsite");
    ASSERT_NE(allday, nullptr);
    const auto a = calendarLine(summary, "Offsite");
    EXPECT_EQ(a.at("apptType"), "2");
    EXPECT_EQ(a.at("allDay"), "1");
    EXPECT_EQ(allday->fields.at("startDate"), std::to_string(ticksOf(2024, 6, 10))) << "the date as Graph sent it";
    // The end of an all-day event is exclusive: one day on 10 June ends at midnight of 11 June.
    EXPECT_EQ(a.at("endDate"), std::to_string(ticksOf(2024, 6, 11)));
    EXPECT_EQ(a.at("location"), "Lake house");
    // Each category is followed by a semicolon, the last one included.
    EXPECT_EQ(allday->fields.at("categories"), "Red;Blue;");
    EXPECT_EQ(a.at("importance"), "2");
    EXPECT_EQ(a.at("private"), "1");
    EXPECT_EQ(a.at("busyStatus"), "3");
    EXPECT_EQ(a.at("reminderSet"), "1");
    EXPECT_EQ(a.at("reminderPeriod"), "30");
    EXPECT_EQ(a.at("organizerName"), "Ann Lee");
    EXPECT_EQ(a.at("organizerAddress"), "ann@contoso.example");
    // Two attendees plus the organizer. The order is checked too: attendees as listed, the
    // organizer at the end.
    ASSERT_EQ(allday->recipients.size(), 3u);
    EXPECT_EQ(allday->recipients[0].at("address"), "amy@contoso.example");
    EXPECT_EQ(allday->recipients[0].at("status"), "1");
    EXPECT_EQ(allday->recipients[0].at("type"), "3");
    EXPECT_EQ(allday->recipients[1].at("name"), "Ben Birch");
    EXPECT_EQ(allday->recipients[1].at("status"), "0") << "notResponded is none of the four mapped responses";
    EXPECT_EQ(allday->recipients[1].at("type"), "11") << "an optional attendee";
    EXPECT_EQ(allday->recipients[2].at("address"), "ann@contoso.example") << "the organizer, added";
    EXPECT_EQ(allday->recipients[2].at("status"), "1");
    ASSERT_EQ(allday->parts.size(), 1u);
    EXPECT_EQ(allday->parts[0].at("name"), "Comments");

    const auto *html = job.item("Review");
    ASSERT_NE(html, nullptr);
    const auto h = calendarLine(summary, "Review");
    EXPECT_EQ(h.at("apptType"), "0");
    EXPECT_EQ(h.at("importance"), "0");
    EXPECT_EQ(h.at("busyStatus"), "0");
    EXPECT_EQ(h.at("private"), "0");
    EXPECT_EQ(h.at("reminderSet"), "0");
    EXPECT_EQ(html->fields.at("startDate"), std::to_string(ticksOf(2024, 6, 11, 14)));
    EXPECT_EQ(h.at("endDate"), std::to_string(ticksOf(2024, 6, 11, 15)));
    EXPECT_TRUE(html->recipients.empty()) << "no attendees: the organizer is not added";
    ASSERT_EQ(html->parts.size(), 1u);
    EXPECT_EQ(html->parts[0].at("name"), "HTML Part");

    // Without PRIORITY and a busy status the entry gets normal importance, 1, and busy status 2,
    // which differs from the 0 of the transparent event.
    const auto l = calendarLine(summary, "Lunch");
    EXPECT_EQ(l.at("importance"), "1");
    EXPECT_EQ(l.at("busyStatus"), "2");
    EXPECT_EQ(job.status["MessageCount"], "3") << job.logText;
}

TEST(GraphCalendarJobs, RecurrencePatternsAndRanges) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *title, *rule;
        std::map<std::string, std::string> expected;
    };
    // daysOfWeek is a bit mask starting with Sunday as 1, so MO, WE and FR give 2 + 8 + 32 = 42,
    // and TH alone gives 16. Index 5 stands for the last weekday of the month, written -1 in the
    // rule. endType is 0 for a count, 1 for an end date and 2 for no end. The until date takes
    // over the series' start time, hence 9:30.
    const std::vector<Case> cases = {
        {"daily",
         "FREQ=DAILY;INTERVAL=2;COUNT=10",
         {{"recurType", "6"}, {"interval", "2"}, {"endType", "0"}, {"occurrences", "10"}}},
        {"weekly",
         "FREQ=WEEKLY;UNTIL=20250630;BYDAY=MO,WE,FR",
         {{"recurType", "5"},
          {"interval", "1"},
          {"daysOfWeek", "42"},
          {"endType", "1"},
          {"untilDate", std::to_string(ticksOf(2025, 6, 30, 9, 30))}}},
        {"monthly on a date", "FREQ=MONTHLY;BYMONTHDAY=15", {{"recurType", "3"}, {"day", "15"}, {"endType", "2"}}},
        {"monthly on a weekday",
         "FREQ=MONTHLY;BYDAY=-1FR;COUNT=4",
         {{"recurType", "4"}, {"index", "5"}, {"daysOfWeek", "32"}, {"occurrences", "4"}}},
        {"yearly on a date",
         "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=7;COUNT=3",
         {{"recurType", "1"}, {"month", "3"}, {"day", "7"}}},
        {"yearly on a weekday",
         "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=3",
         {{"recurType", "2"}, {"month", "11"}, {"index", "4"}, {"daysOfWeek", "16"}}},
    };
    GraphCalendarJob job;
    int n = 0;
    for (const Case &c : cases) {
        // The number gives each series its own file name and uid. The titles must differ as well,
        // because the results are looked up by title.
        const std::string number = std::to_string(++n);
        job.event("r" + number, ics(vevent("u-r" + number, c.title,
                                           std::string("DTSTART:20240307T093000Z\r\nDTEND:20240307T100000Z\r\nRRULE:") +
                                               c.rule + "\r\n")));
    }
    QP_RUN(job, "");
    ASSERT_EQ(job.items.size(), cases.size()) << job.logText;
    const std::string summary = summaryOf(job);
    for (const Case &c : cases) {
        const auto fields = calendarLine(summary, c.title);
        // Stops with the title of the missing series; at() on an empty map below would only throw.
        ASSERT_FALSE(fields.empty()) << c.title;
        // Each case lists just the fields its rule decides, and other fields of the entry are not
        // compared.
        for (const auto &[name, value] : c.expected)
            EXPECT_EQ(fields.at(name), value) << c.title << " " << name;
    }
    // One listing, one event, one instance page and the series once more
    // for each series: no request per occurrence.
    EXPECT_EQ(job.requestsTo("/instances"), cases.size());
}

TEST(GraphCalendarJobs, ChangedAndCancelledOccurrencesBecomeBreakouts) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    // Weekly from 13 weeks ago: one occurrence changed 4 weeks ago, one
    // changed 4 weeks ahead (both moved a day later), one cancelled.
    const std::int64_t first = today() - 91;
    // The distances 63, 119 and 35 are multiples of 7, so all three dates fall on occurrences of
    // the weekly series. Counted from today they are 28 days back, 28 days ahead and 56 days back.
    const std::int64_t past = first + 63, future = first + 119, cancelled = first + 35;
    // The side file adds three cancelled ids that must not lead to breakouts: one without a date,
    // one with month 13, and one dated 1999, long before the series began. The count of exactly
    // three breakouts below depends on their being passed over.
    job.event("series",
              ics(vevent("u-series", "Standup",
                         "DTSTART:" + icsDay(first, "T093000Z") + "\r\nDTEND:" + icsDay(first, "T094500Z") +
                             "\r\nRRULE:FREQ=WEEKLY\r\nEXDATE:" + icsDay(cancelled, "T093000Z") + "\r\n") +
                  vevent("u-series", "Standup moved",
                         "RECURRENCE-ID:" + icsDay(past, "T093000Z") + "\r\nDTSTART:" + icsDay(past + 1, "T100000Z") +
                             "\r\nDTEND:" + icsDay(past + 1, "T101500Z") + "\r\n") +
                  vevent("u-series", "Standup later",
                         "RECURRENCE-ID:" + icsDay(future, "T093000Z") + "\r\nDTSTART:" +
                             icsDay(future + 1, "T110000Z") + "\r\nDTEND:" + icsDay(future + 1, "T111500Z") + "\r\n")),
              R"({"cancelled_texts": ["OID.nodate", "OID.x.2024-13-01", "OID.x.1999-05-05"]})");
    QP_RUN(job, "");
    const auto *series = job.item("Standup");
    ASSERT_NE(series, nullptr) << job.logText;
    const std::string summary = summaryOf(job);
    std::vector<std::map<std::string, std::string>> breakouts;
    // The search text begins with the line break before the record, so `at + 1` is where the line
    // starts and its length is the next break minus `at` minus 1. Advancing `at` moves past the
    // current hit.
    for (std::size_t at = 0; (at = summary.find("\nbreakout\t", at)) != std::string::npos; ++at)
        breakouts.push_back(trf_archive::lineFields(summary.substr(at + 1, summary.find('\n', at + 1) - at - 1)));
    ASSERT_EQ(breakouts.size(), 3u) << summary;
    // Changed occurrences come first, in date order. `original` keeps the date and time the series
    // had planned, while start and end hold the moved ones.
    EXPECT_EQ(breakouts[0].at("deleted"), "0");
    EXPECT_EQ(breakouts[0].at("original"), std::to_string(ticksOfDay(past, 9, 30)));
    EXPECT_EQ(breakouts[0].at("start"), std::to_string(ticksOfDay(past + 1, 10)));
    EXPECT_EQ(breakouts[0].at("end"), std::to_string(ticksOfDay(past + 1, 10, 15)));
    EXPECT_EQ(breakouts[1].at("deleted"), "0");
    EXPECT_EQ(breakouts[1].at("original"), std::to_string(ticksOfDay(future, 9, 30)));
    EXPECT_EQ(breakouts[1].at("start"), std::to_string(ticksOfDay(future + 1, 11)));
    // The cancelled occurrence comes last although it is the earliest of the three. It has only
    // its original date, and start and end are 0.
    EXPECT_EQ(breakouts[2].at("deleted"), "1");
    EXPECT_EQ(breakouts[2].at("original"), std::to_string(ticksOfDay(cancelled, 9, 30)));
    EXPECT_EQ(breakouts[2].at("start"), "0");
    EXPECT_EQ(breakouts[2].at("end"), "0");
    // The instances were asked from the series' first day on.
    bool fromStart = false;
    // One request to /instances with a matching startDateTime is enough. The comparison covers the
    // year, the first four characters of icsDay().
    for (const auto &request : job.requests)
        if (request.path.find("/instances") != std::string::npos)
            fromStart =
                fromStart || request.query.find("startDateTime=" + icsDay(first).substr(0, 4)) != std::string::npos;
    EXPECT_TRUE(fromStart);
}

TEST(GraphCalendarJobs, D179WritesEachOccurrenceThatIsNotCancelled) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    // Six weekly occurrences from 5 March fall on 5, 12, 19 and 26 March and 2 and 9 April. The
    // 19th is cancelled, which leaves five.
    job.event("weekly", ics(vevent("u-weekly", "Weekly review",
                                   "DTSTART:20240305T093000Z\r\nDTEND:20240305T103000Z\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n"
                                   "EXDATE:20240319T093000Z\r\n")));
    job.event("single", ics(vevent("u-single", "Single", "DTSTART:20240306T093000Z\r\nDTEND:20240306T100000Z\r\n")));
    QP_RUN(job, "/D179");
    const std::string summary = summaryOf(job);
    std::vector<std::string> starts;
    std::set<std::string> uids;
    for (auto &entry : calendarEntries(summary)) {
        // Under /D179 nothing may remain a series, so each entry, the single event included, must
        // have recurrence type 0.
        EXPECT_EQ(entry["recurType"], "0") << entry["title"];
        starts.push_back(entry["startDate"]);
        if (entry["title"] == "Weekly review")
            uids.insert(entry["uid"]);
    }
    // Five different uids show that the occurrences do not share the series' uid, so a reader of
    // the archive cannot take them for one and the same event.
    EXPECT_EQ(uids.size(), 5u) << summary << job.logText;
    const std::vector<std::string> expected = {
        std::to_string(ticksOf(2024, 3, 5, 9, 30)),  std::to_string(ticksOf(2024, 3, 6, 9, 30)),
        std::to_string(ticksOf(2024, 3, 12, 9, 30)), std::to_string(ticksOf(2024, 3, 26, 9, 30)),
        std::to_string(ticksOf(2024, 4, 2, 9, 30)),  std::to_string(ticksOf(2024, 4, 9, 9, 30))};
    // A multiset ignores the order of the entries but still notices an occurrence that was written
    // twice.
    std::multiset<std::string> got(starts.begin(), starts.end());
    EXPECT_EQ(got, std::multiset<std::string>(expected.begin(), expected.end())) << "five occurrences and the single";
    EXPECT_EQ(job.logCount("5 calendar entries expanded"), 1u) << job.logText;
    // Two different counts: the status counts source events, here the series and the single one,
    // while the folder line counts the items written, 5 + 1 = 6.
    EXPECT_EQ(job.status["MessageCount"], "2") << "the series is reported once";
    EXPECT_EQ(job.logCount("Folder Calendar: Entries=6"), 1u) << "six items handed to the writer";
}

TEST(GraphCalendarJobs, UpcomingOnlyLeavesOutAnEventThatStartedYesterday) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    // Read once, so that all three events are placed relative to the same day.
    const std::int64_t day = today();
    job.event("yesterday", ics(vevent("u-y", "Yesterday",
                                      "DTSTART:" + icsDay(day - 1, "T090000Z") +
                                          "\r\nDTEND:" + icsDay(day - 1, "T100000Z") + "\r\n")));
    job.event("tomorrow", ics(vevent("u-t", "Tomorrow",
                                     "DTSTART:" + icsDay(day + 1, "T090000Z") +
                                         "\r\nDTEND:" + icsDay(day + 1, "T100000Z") + "\r\n")));
    // The first occurrence is 30 days old, but the rule has neither COUNT nor UNTIL, so the series
    // has no end. Judging it by its start date alone would wrongly drop it.
    job.event("ongoing", ics(vevent("u-o", "Ongoing series",
                                    "DTSTART:" + icsDay(day - 30, "T090000Z") +
                                        "\r\nDTEND:" + icsDay(day - 30, "T100000Z") + "\r\nRRULE:FREQ=WEEKLY\r\n")));
    QP_RUN(job, "", "", true);
    ASSERT_EQ(job.items.size(), 2u) << job.logText;
    EXPECT_NE(job.item("Tomorrow"), nullptr);
    EXPECT_NE(job.item("Ongoing series"), nullptr) << "a series that goes on is upcoming";
    EXPECT_EQ(job.logCount("QP Warning: calender entry is in the past"), 1u) << job.logText;
    // The event left out is not lost from the report: it is counted as out of range.
    EXPECT_EQ(job.status["OutOfRangeCount"], "1");
}

TEST(GraphCalendarJobs, AttachmentsArriveByteForByte) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    // The event has no description, so its parts are attachments only. The middle one is refused
    // by the fake, to show that the attachment after it is still fetched.
    job.event("files", ics(vevent("u-f", "With files", "DTSTART:20240610T090000Z\r\nDTEND:20240610T100000Z\r\n")),
              R"({"attachments": [{"name": "agenda.txt", "content": "QWdlbmRhOiBvbmUsIHR3bw0K"},
                  {"name": "refused.pdf", "content": "eHh4", "refuse": true},
                  {"name": "blob.bin", "content": "AAECAwT/gIGCg4SFhoeIiQ=="}]})");
    QP_RUN(job, "");
    const auto *item = job.item("With files");
    ASSERT_NE(item, nullptr) << job.logText;
    std::map<std::string, std::string> digests;
    for (const auto &part : item->parts)
        digests[part.at("name")] = part.at("sha1");
    TempDir scratch;
    // Hashes the expected bytes through a scratch file with the same digest the archive check
    // reports. If the file cannot be hashed the result is "?", which matches no digest.
    auto sha1 = [&](const std::string &bytes) {
        writeFile(scratch.file("x"), bytes);
        return testconnector::fileSha1(scratch.file("x")).value_or("?");
    };
    // Two of the three attachments arrived; the refused one must not leave an empty part behind.
    ASSERT_EQ(digests.size(), 2u) << job.logText;
    EXPECT_EQ(digests["agenda.txt"], sha1("Agenda: one, two\r\n"));
    // The length 16 is given because the data begins with a zero byte, where a plain C string
    // would end. Zero bytes and values above 0x7F would also reveal any treatment of the content
    // as text.
    EXPECT_EQ(digests["blob.bin"],
              sha1(std::string("\x00\x01\x02\x03\x04\xff\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89", 16)));
    // The number in the warning is the attachment's position counted from 1, so refused.pdf is 2.
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve attachment 2 (\"refused.pdf\")"), 1u) << job.logText;
    EXPECT_EQ(job.status["MessageCount"], "1");
}

// One good event and four with different defects share a job, so the test also shows that a bad
// answer affects only its own event. An unreadable event or a missing start means no entry, while
// unusable instances or attachments still leave the event itself in the archive.
TEST(GraphCalendarJobs, AnswersThatCannotBeReadGiveItemResults) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    const std::string times = "DTSTART:20240610T090000Z\r\nDTEND:20240610T100000Z\r\n";
    job.event("a", ics(vevent("u-a", "Good", times)));
    job.event("b", ics(vevent("u-b", "Not JSON", times)), R"({"get_text": "{\"id\": "})");
    job.event("c", ics(vevent("u-c", "No start", times)), R"({"omit": ["start"]})");
    // The moved occurrence would normally become a breakout. Without the type member it cannot be
    // told from an ordinary one, so the series must come over with no breakout at all.
    job.event("d",
              ics(vevent("u-d", "Untyped", times + "RRULE:FREQ=DAILY;COUNT=3\r\n") +
                  vevent("u-d", "Untyped moved",
                         "RECURRENCE-ID:20240611T090000Z\r\nDTSTART:20240611T120000Z\r\n"
                         "DTEND:20240611T130000Z\r\n")),
              R"({"instances_omit": ["type"]})");
    job.event("e", ics(vevent("u-e", "Attachments fail", times)),
              R"({"attachments": [{"name": "a.txt", "content": "eA=="}]})");
    // The "ids" entry gives e.ics a known id, so that the fault can name that event's attachment
    // request by path. The other events are not touched by the 404.
    QP_RUN(job, "", R"(, "ids": {"calendars/Calendar/e.ics": "event-e"},
        "faults": [{"path": "/events/event-e/attachments\\?", "status": 404, "times": 0}])");
    EXPECT_NE(job.item("Good"), nullptr) << job.logText;
    EXPECT_EQ(job.item("Not JSON"), nullptr);
    EXPECT_EQ(job.item("No start"), nullptr);
    const auto *untyped = job.item("Untyped");
    ASSERT_NE(untyped, nullptr);
    const std::string summary = summaryOf(job);
    EXPECT_EQ(summary.find("\nbreakout\t"), std::string::npos) << "no breakout invented";
    const auto *failed = job.item("Attachments fail");
    ASSERT_NE(failed, nullptr);
    // The event is kept without parts when its attachment list cannot be fetched.
    EXPECT_TRUE(failed->parts.empty());
    EXPECT_EQ(job.items.size(), 3u);
    EXPECT_EQ(job.logCount("is not JSON, not converted"), 1u) << job.logText;
    EXPECT_EQ(job.logCount("cannot be converted: it has no readable start"), 1u) << job.logText;
    // COUNT=3 gives three instances, and all three lack the type. They are reported together in
    // one line.
    EXPECT_EQ(job.logCount("3 occurrences without a type or date"), 1u) << job.logText;
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve attachments, http error 404"), 1u) << job.logText;
    EXPECT_EQ(job.status["MessageCount"], "3");
    EXPECT_EQ(job.status["MailboxMessageCount"], "5") << "every event is reported, the two not converted as not "
                                                         "written";
}

// Only events whose marker matches exactly are deleted. The second differs just in the case of its
// first letter and the third has no marker, so both must stay.
TEST(GraphCalendarJobs, DeleteModeDeletesTheMarkedEvents) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    const std::string times = "DTSTART:20240610T090000Z\r\nDTEND:20240610T100000Z\r\n";
    job.event("1", ics(vevent("u1", "Marked", times)), R"({"marker": "Quorvane migrated item"})");
    job.event("2", ics(vevent("u2", "Other case", times)), R"({"marker": "quorvane migrated item"})");
    job.event("3", ics(vevent("u3", "Plain", times)));
    job.event("4", ics(vevent("u4", "Marked too", times)), R"({"marker": "Quorvane migrated item"})");
    // Fixed ids for the two marked events let the DELETE requests be checked one by one. Two in
    // total, with one for each id, leaves none for the other events.
    QP_RUN(job, "/DELETEMSG", R"(, "ids": {"calendars/Calendar/1.ics": "ev1", "calendars/Calendar/4.ics": "ev4"})");
    EXPECT_TRUE(job.items.empty()) << job.logText;
    EXPECT_EQ(job.requestsTo("/events/", "DELETE"), 2u) << job.logText;
    EXPECT_EQ(job.requestsTo("/events/ev1", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/events/ev4", "DELETE"), 1u);
    // No event is converted in this mode, so no occurrences are asked for.
    EXPECT_EQ(job.requestsTo("/instances"), 0u);
    EXPECT_EQ(job.logCount("QP Info: failed to delete event"), 0u);
    EXPECT_EQ(job.status["MailboxMessageCount"], "4") << "four events looked at";
    EXPECT_EQ(job.status["MessageCount"], "6") << "each event reported once, the two deleted once more";
}

// The first run is killed part of the way through, and the second continues with the same archive,
// data directory and fake. Dedup must then skip what was recorded before the kill, so that all 60
// events are present and at most one of them is there twice.
TEST(GraphCalendarJobs, AKilledJobRunAgainUnderDedupLeavesEveryEventOnce) {
    QP_REQUIRE_FIXTURES();
    GraphCalendarJob job;
    constexpr int kEvents = 60;
    for (int i = 0; i < kEvents; ++i) {
        char day[16];
        // The day runs from 1 to 28 and starts again, so each date is valid in May.
        std::snprintf(day, sizeof day, "202405%02d", 1 + i % 28);
        // Starting at 100 gives all names the same length, e100 to e159.
        const std::string name = "e" + std::to_string(100 + i);
        std::string lines = std::string("DTSTART:") + day + "T090000Z\r\nDTEND:" + day + "T100000Z\r\n";
        std::string changed;
        // This holds for i = 0, 5, 10 and so on, which makes 12 of the 60 events. 8 and 15 May are
        // the second and third occurrence of a weekly series from 1 May, so each series must end
        // up with two breakouts.
        if (i % 5 == 0) {
            // A fifth are weekly series from 2024-05-01 with a cancelled and a changed occurrence.
            lines = "DTSTART:20240501T090000Z\r\nDTEND:20240501T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=8\r\n"
                    "EXDATE:20240508T090000Z\r\n";
            changed =
                vevent("u-" + name, "Event " + name + " moved",
                       "RECURRENCE-ID:20240515T090000Z\r\nDTSTART:20240516T090000Z\r\nDTEND:20240516T100000Z\r\n");
        }
        job.event(name, ics(vevent("u-" + name, "Event " + name, lines) + changed));
    }
    // The fake is created here and not by start(), because it has to serve both runs, and start()
    // would also delete the archive left by the first.
    FakeIdentityServer graph(job.config(""), "", 1, job.seed);
    QP_REQUIRE_PEER(graph);
    job.writeSettings(graph);
    writeFile(job.dir.file("job5.qpd"), job.jobText("/DEDUP", false));
    std::map<std::string, std::string> env = job.environment();
    // The crash point names md5.dat and the number 30. The second run must report exactly that
    // many duplicates as skipped, which ties the kill to what had been recorded by then.
    env["QP_CRASH_AT"] = "after-close:30:md5.dat";
    // Loads the crash point library into qpcmd for this run only, since the second run uses the
    // plain environment.
    env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
    const char *asan = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer refuses to start when another library is preloaded ahead of its runtime, so
    // that check is switched off. Options already set are kept in front, separated by a colon.
    env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    const CommandResult killed = job.qpcmd(env);
    // An exit code of -1 means that the process was ended by the kill. Any other value means that
    // the job finished, and the rest of the test would then prove nothing.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    // Only the log is removed, so the text checked below comes from the second run alone. The
    // archive and the data directory must stay, because the second run builds on them.
    fs::remove(job.dir.file("job5/qplog-5.txt"));
    job.run = job.qpcmd(job.environment());
    job.finish(graph);
    EXPECT_NE(job.logText.find("QP Info: Duplicates skipped (total): 30"), std::string::npos) << job.logText;
    std::map<std::string, int> titles;
    int twice = 0;
    // The counter passes 2 once per title, so `twice` counts titles that appear more than once,
    // however often they do.
    for (const auto &entry : job.entries)
        if (++titles[entry.at("title")] == 2)
            ++twice;
    // The " moved" titles must not show up here: changed occurrences belong to their series and
    // are not entries of their own.
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(kEvents)) << job.logText;
    EXPECT_LE(twice, 1) << "only the event in flight at the kill may be there twice";
    for (const auto &[title, count] : titles)
        EXPECT_LE(count, 2) << title;
    // Every series came over with its changed and its cancelled occurrence.
    std::size_t series = 0;
    // Recurrence type 5 is the weekly pattern, which only the seeded series have. Both breakouts
    // must be there for each, including one that was in progress at the kill.
    for (std::size_t i = 0; i < job.entries.size(); ++i)
        if (job.entries[i].at("recurType") == "5") {
            ++series;
            EXPECT_EQ(job.entries[i].at("breakoutCount"), "2") << job.entries[i].at("title");
        }
    // 60 / 5 = 12 series are expected. A thirteenth is possible when the event written twice is
    // itself a series, so this is a lower limit.
    EXPECT_GE(series, static_cast<std::size_t>(kEvents / 5));
}

} // namespace
} // namespace qp::test
