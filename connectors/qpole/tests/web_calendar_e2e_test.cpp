// Web calendar and task sources through qpcmd (CalFrom and TaskFrom "VCS")
// into the recording writer ("CALDAV"): a radicale calendar collection
// whose path holds a blank, filled from fixture files, fetched with basic
// authentication and held against python3-icalendar's reading of the same
// files; a CalDAV listing page of the scripted HTTPS server whose items are
// fetched over one connection; a task source from a web address; and a job
// killed during a listing and run again under /DEDUP.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qpole/tests/radicale_peer.h"
#include "tests/calendar/ical_oracle.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

// A POSIX zone rule: five hours behind UTC, daylight time from the second Sunday of March to the
// first Sunday of November. The child process gets its local time from this text alone, so the
// host's own zone has no say in the results.
constexpr const char *kZone = "EST5EDT,M3.2.0,M11.1.0";
// The Base64 literal in the radicale test is made from "ann:" and this value, so the two must
// change together; otherwise the search for it in the log would pass without proving anything.
constexpr const char *kPassword = "Radic4le-pw";

class WebCalendarJob : public ::testing::Test {
protected:
    // The line after the user stays blank, because a web source carries its user and password
    // itself, behind bars in `database`.
    static std::string side(const std::string &section, const std::string &tag, const std::string &database) {
        return "[" + section + "]\n" + tag + "\n" + database + "\nann\n\n\n0\n";
    }
    // Runs job `number` with `kinds` ("0 0 1 0") from the VCS source to the
    // recording writer in out/.
    test::CommandResult runJob(int number, const std::string &switches, const std::string &kinds,
                               const std::string &calendar, const std::string &tasks, const char *crashAt = nullptr) {
        // Just the job file and the log carry the number. The folders work, data and out are the
        // same for each run of a test, so a second run meets what the first one left there.
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        std::string sides;
        // An empty argument leaves out both sections of that kind, so `kinds` has to agree: "0 0 1
        // 0" goes with a calendar source, "0 0 0 1" with a task source.
        if (!calendar.empty())
            sides += side("CalFrom", "VCS", calendar) + side("CalTo", "CALDAV", dir.file("out/"));
        if (!tasks.empty())
            sides += side("TaskFrom", "VCS", tasks) + side("TaskTo", "CALDAV", dir.file("out/"));
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n" + kinds + "\n" + sides +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("out"));
        fs::create_directories(dir.file("data"));
        // The job runs in a process of its own, so the test CA reaches it through a file in the
        // folder QP_DATA_DIR names. It has to be written before the process starts.
        test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + test::testCa().caFile() + "\n");
        std::map<std::string, std::string> env{
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", kZone}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer stops a program at startup when a preloaded library comes ahead of
            // its runtime, and this option turns that check off. It is appended, so options
            // already set stay in force: "detect_leaks=0" becomes
            // "detect_leaks=0:verify_asan_link_order=0".
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        // The tests here expect exit code 2 from a job that ran to its end and -1 from one that
        // was killed.
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "", env);
    }
    std::string log(int number) {
        return test::readFile(dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
    testconnector::Recording recording() { return testconnector::readRecording(dir.file("out/recording.txt")); }
    // Reads the recording anew at each call, so the result reflects the runs made so far. Titles
    // come back sorted, which means expected lists must be sorted too, and duplicates are kept, so
    // an item written twice shows up as an extra entry. Type 2 stands for events and 3 for tasks.
    std::vector<std::string> titles(int objectType) {
        std::vector<std::string> found;
        for (const auto &item : recording().items)
            if (item.field("ObjectType") == std::to_string(objectType))
                found.push_back(item.field("Title"));
        std::sort(found.begin(), found.end());
        return found;
    }

    test::TempDir dir;
};

// "2024-01-05 09:00:00" as the oracle writes it: "20240105T0900Z".
std::string oracleTime(const std::string &recorded) {
    // An empty or short date is returned unchanged, since substr throws when its start lies past
    // the end of the text. For longer ones the seconds are dropped and the "Z" is added without
    // any conversion, so the comparison counts on recorded times being UTC.
    if (recorded.size() < 16)
        return recorded;
    return recorded.substr(0, 4) + recorded.substr(5, 2) + recorded.substr(8, 2) + "T" + recorded.substr(11, 2) +
           recorded.substr(14, 2) + "Z";
}

TEST_F(WebCalendarJob, RadicaleCollectionWithABlankInItsPathGivesEveryEventAsTheOracleReadsIt) {
    QP_REQUIRE_FIXTURES();
    test::RadicalePeer radicale("ann", kPassword);
    QP_REQUIRE_PEER(radicale);
    const std::string root = qp::test::fixturesDir() + "/ical/";
    // The same five files fill the server and feed the oracle, so both readings start from
    // identical text.
    const std::vector<std::string> files = {"biweekly/issue101.ics", "biweekly/issue85.ics",
                                            "biweekly/outlook-2010.ics", "biweekly/rfc5545-example1.ics",
                                            "biweekly/rfc5545-example3.ics"};
    std::vector<std::string> seed = {qp::test::python3(),
                                     qp::test::sourceDir() + "/connectors/qpole/tests/radicale_seed.py",
                                     "files",
                                     radicale.url("/ann/cal x/"),
                                     "ann",
                                     kPassword};
    for (const std::string &file : files)
        seed.push_back(root + file);
    const test::CommandResult seeded = test::runCommand(seed);
    ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;
    // Five is the number of names in `files`. Another fixture in that list changes this figure and
    // the counts at the end of the test as well.
    ASSERT_EQ(seeded.output, "5\n");

    // The source text is address, user and password with bars between them; the blank in the
    // address is passed raw. /CURLDEBUG puts the transfer trace into the log, and without that
    // trace the searches for the password below would have little to look through.
    const test::CommandResult job =
        runJob(1, "/LTEXT /CURLDEBUG", "0 0 1 0", radicale.url("/ann/cal x/") + "|ann|" + kPassword, "");
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const std::string text = log(1);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password is in no line";
    EXPECT_EQ(text.find("YW5uOlJhZGljNGxlLXB3"), std::string::npos) << "nor its Base64";
    // In libcurl's numbering, type 2 is a header that was sent. This line shows the blank leaving
    // as %20, and the server's own log then shows it arriving decoded.
    EXPECT_NE(text.find("curl debug: infotype=2: GET /ann/cal%20x/ HTTP/1.1"), std::string::npos) << text;
    EXPECT_NE(radicale.log().find("GET request for '/ann/cal x/'"), std::string::npos)
        << "the %20 reached it as a blank";
    EXPECT_NE(radicale.log().find("Successful login: 'ann'"), std::string::npos) << radicale.log();

    const auto oracle = qp::test::runIcalOracle(root, files, 11);
    ASSERT_TRUE(oracle.has_value());
    std::vector<std::string> wanted, got;
    // Both lists use the form title|start|end|location|recurrence. The oracle's columns 4, 2, 3, 5
    // and 9 are put into that order here, so that whole entries can be compared as text.
    for (const auto &fields : *oracle)
        if (fields[1] == "VEVENT")
            wanted.push_back(qp::test::collapsed(fields[4]) + "|" + fields[2] + "|" + fields[3] + "|" + fields[5] +
                             "|" + fields[9]);
    for (const auto &item : recording().items) {
        if (item.field("ObjectType") != "2")
            continue;
        // An all-day event is compared by its date alone: "2024-01-05 00:00:00" turns into
        // "20240105T0000Z" and is then cut to its first eight characters, "20240105".
        const bool allDay = item.field("ApptType") == "2";
        const std::string start = oracleTime(item.field("StartDate"));
        const std::string end = oracleTime(item.field("EndDate"));
        // Recurrence is compared only as present or absent: an empty type or "0" gives nothing,
        // any other type gives "R".
        got.push_back(qp::test::collapsed(item.field("Title")) + "|" + (allDay ? start.substr(0, 8) : start) + "|" +
                      (allDay ? end.substr(0, 8) : end) + "|" + qp::test::collapsed(item.field("Location")) + "|" +
                      (item.field("RecurType").empty() || item.field("RecurType") == "0" ? "" : "R"));
    }
    // Each entry the oracle reads was written once; the dates an RDATE adds
    // to its event come after it as single entries of their own.
    EXPECT_EQ(wanted.size(), 5u);
    // Counting to exactly one catches a lost entry as well as a doubled one. Entries the oracle
    // does not know are caught by the total below, 5 + 3 = 8.
    for (const std::string &entry : wanted)
        EXPECT_EQ(std::count(got.begin(), got.end(), entry), 1) << entry;
    EXPECT_EQ(got.size(), wanted.size() + 3) << "the three RDATE periods of rfc5545-example3.ics";
}

// The listing page as a CalDAV server's browser page links its items.
std::string listingPage(const std::vector<std::string> &links) {
    // The links point below /sabre/caldav.php, yet the listing test expects requests for
    // /home/a.ics and /home/b.ics. Only the item's name is taken from a link and put behind the
    // source address; the path in the href is not followed.
    std::string page = "<!DOCTYPE html>\n<html><body><table>\n";
    for (const std::string &link : links)
        page += "<tr><td><a href=\"/sabre/caldav.php/calendars/ann/home/" + link + "\">" + link + "</a></td></tr>\n";
    return page + "</table></body></html>\n";
}

// Builds a one-hour event at 09:00 UTC in March 2024. The day is padded to two digits, 4 giving
// "20240304", and must lie between 1 and 31 to form a real date.
std::string eventText(const std::string &uid, const std::string &title, int day) {
    const std::string date = "202403" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title +
           "\r\nDTSTART:" + date + "T090000Z\r\nDTEND:" + date + "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Returns a complete JSON string with its surrounding quotes, so callers splice it in without
// adding their own. Quotes, backslashes and the two line end characters are escaped; other control
// characters pass through as they are and must not occur in the input.
std::string jsonText(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // The comma operator makes both appends one statement, so the unbraced if governs the two
        // of them.
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

TEST_F(WebCalendarJob, ListingItemsAreFetchedOverOneConnectionAndReadBoth) {
    // The raw pieces stop just before each body value, and jsonText supplies it, quotes included.
    // The answer for /home is a page of links instead of a calendar, and that leads the job on to
    // the items.
    test::FakeHttpsServer server(R"({"routes": [
        {"path": "/home", "responses": [{"body": )" +
                                 jsonText(listingPage({"a.ics?x", "b.ics?y"})) + R"(}]},
        {"path": "/home/a.ics", "responses": [{"body": )" +
                                 jsonText(eventText("a", "Listed A", 4)) + R"(}]},
        {"path": "/home/b.ics", "responses": [{"body": )" +
                                 jsonText(eventText("b", "Listed B", 5)) + R"(}]}]})");
    QP_REQUIRE_PEER(server);
    const test::CommandResult job =
        runJob(1, "/LTEXT /CURLDEBUG", "0 0 1 0", server.url("/home") + "|ann|" + kPassword, "");
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const std::string text = log(1);
    EXPECT_EQ(titles(2), (std::vector<std::string>{"Listed A", "Listed B"})) << text;
    EXPECT_NE(text.find("Downloading file a.ics"), std::string::npos) << text;
    EXPECT_NE(text.find("Downloading file b.ics"), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);

    std::vector<std::string> paths;
    for (const auto &request : server.requests())
        paths.push_back(request.path);
    // The page at logon and again when the folder is read, then its items.
    EXPECT_EQ(paths, (std::vector<std::string>{"/home", "/home", "/home/a.ics", "/home/b.ics"}));
    // Two downloads of the page on handles of their own, one connection for
    // both items.
    std::size_t connects = 0, reused = 0;
    // Stepping `at` by one after a hit keeps the next search from finding the same line again.
    for (std::size_t at = 0; (at = text.find("infotype=0: Connected to ", at)) != std::string::npos; ++at)
        ++connects;
    for (std::size_t at = 0; (at = text.find("infotype=0: Re-using existing connection", at)) != std::string::npos;
         ++at)
        ++reused;
    // The page at logon, the page at the folder read and the first item each open a connection,
    // which makes three; the second item uses the open one, which makes one reuse. A new handle
    // per item would give four and none. Both counts rest on the wording of libcurl's trace lines.
    EXPECT_EQ(connects, 3u) << text;
    EXPECT_EQ(reused, 1u);
}

TEST_F(WebCalendarJob, TaskSourceFromAWebAddressReadsItsTasks) {
    // The event stands between the two tasks, so the reader has to pass over it and still go on to
    // the second one.
    const std::string tasks =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Web task one\r\n"
        "DTSTART:20240301T090000Z\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Not a task\r\n"
        "DTSTART:20240301T090000Z\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nUID:t2\r\nSUMMARY:Web task two\r\n"
        "DTSTART:20240302T090000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    test::FakeHttpsServer server(R"({"routes": [{"path": "/tasks.ics", "responses": [{"body": )" + jsonText(tasks) +
                                 R"(}]}]})");
    QP_REQUIRE_PEER(server);
    const test::CommandResult job = runJob(1, "/LTEXT", "0 0 0 1", "", server.url("/tasks.ics") + "|ann|" + kPassword);
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    EXPECT_EQ(titles(3), (std::vector<std::string>{"Web task one", "Web task two"})) << log(1);
}

// Killed after the third item of a listing was recorded as migrated, the
// job run again under /DEDUP hands the writer only the items not yet
// recorded: the recording of both runs holds each event once.
TEST_F(WebCalendarJob, JobKilledDuringAListingAndRunAgainHandsEachEventOnce) {
    // More items than the crash point lets through, so that the second run has work left. The
    // number also serves as the day of the month in eventText and so may not exceed 31.
    constexpr int kItems = 8;
    std::vector<std::string> links;
    // Each item's route ends with a comma, so the route for /home has to be appended after the
    // loop to close the list as valid JSON.
    std::string routes = R"({"routes": [)";
    for (int i = 1; i <= kItems; ++i) {
        const std::string name = "e" + std::to_string(i) + ".ics";
        links.push_back(name + "?v=" + std::to_string(i));
        routes += R"({"path": "/home/)" + name + R"(", "responses": [{"body": )" +
                  jsonText(eventText("u" + std::to_string(i), "Item " + std::to_string(i), i)) + "}]},";
    }
    routes += R"({"path": "/home", "responses": [{"body": )" + jsonText(listingPage(links)) + "}]}]}";
    test::FakeHttpsServer server(routes);
    QP_REQUIRE_PEER(server);
    const std::string source = server.url("/home") + "|ann|" + kPassword;
    const test::CommandResult killed = runJob(1, "/LTEXT /DEDUP", "0 0 1 0", source, "", "after-close:3:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << log(1);
    // A range is checked and not an exact count: the rerun proves something only if at least one
    // event was handed over before the kill and at least one was not.
    const std::size_t before = titles(2).size();
    EXPECT_GE(before, 1u);
    EXPECT_LT(before, static_cast<std::size_t>(kItems));

    // The server object lives through both runs, so the source text, port included, is the same
    // each time. Without a crash point in the arguments, nothing is preloaded and the job can
    // finish.
    const test::CommandResult again = runJob(2, "/LTEXT /DEDUP", "0 0 1 0", source, "");
    ASSERT_EQ(again.exitCode, 2) << again.output << log(2);
    std::vector<std::string> wanted;
    for (int i = 1; i <= kItems; ++i)
        wanted.push_back("Item " + std::to_string(i));
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::string> got = titles(2);
    EXPECT_EQ(got, wanted) << log(2);
}

} // namespace
} // namespace qp::qpole
