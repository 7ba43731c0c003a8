// Graph contact and task reading through qpcmd (/USEGRAPH with app-only
// /AUTHEWSO) against the Graph fake run from its command line, contacts
// seeded from .vcf files (graph_contacts.py, python3-vobject), tasks from
// .ics files (graph_tasks.py, python3-icalendar) and contact groups from
// its configuration, into a Transport File read back with check_trf.py:
// the member mappings, the status table, contact groups as distribution
// lists (Unicode and ANSI member entries, every page, names holding ";",
// entries that cannot be read), task attachments, delete mode, and answers
// that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/ews/tests/trf_archive.h"
#include "platform/filetime.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The same address is spelled out again in the user entry that config() writes, and with "@" as
// "%40" in request paths the tests count, so a change here has to be made there too.
const char *const kUser = "ann@contoso.example";
// Id and secret are written twice from these constants, into the /AUTHEWSO switch by jobText() and
// into the fake's app list by config(), so that the sign-in qpcmd attempts matches what the fake
// was told.
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";
// Ticks are 100 ns units: 60 seconds of 10,000,000 ticks each.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;
constexpr std::uint64_t kTicksPerDay = 1440 * kTicksPerMinute;

// Gives UTC civil time as ticks since 1601-01-01, the form in which task dates are compared.
// 2024-06-14 17:00 is 154662 days and 1020 minutes, so 133628580000000000. The day difference is
// taken signed and then cast, so a date before 1601 would wrap to a huge number.
std::uint64_t ticksOf(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    return static_cast<std::uint64_t>(platform::daysFromCivil(year, month, day) - platform::daysFromCivil(1601, 1, 1)) *
               kTicksPerDay +
           static_cast<std::uint64_t>(hour * 60 + minute) * kTicksPerMinute;
}

// Each line in `lines` must bring its own CRLF, since END:VCARD is appended directly; without it
// the last property and the end marker would run together.
std::string vcard(const std::string &lines) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n"; }
// The summary is also the UID, so titles should differ between tasks. It goes in unescaped, which
// rules out commas, semicolons and line breaks in it. As with vcard(), `lines` is either empty or
// ends in CRLF.
std::string vtodo(const std::string &summary, const std::string &lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:" + summary +
           "\r\nDTSTAMP:20240201T080000Z\r\nSUMMARY:" + summary + "\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// Each archived item of a folder with the fields of its own kind's line
// ("contact" or "task"), in archive order, its recipients and parts beside.
struct Entry {
    // The item line's values keep their plain names, while those of the contact or task line get a
    // "." in front. Both can then sit in one map without overwriting each other: "objectType" is
    // from the item line, ".entryType" from the detail line.
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, std::string>> recipients, parts;
};
// Reads the checker's summary in one pass and relies on its order: a folder line opens a folder,
// an item line adds an entry to it, and detail, recipient and part lines belong to the entry added
// last. Lines that come before the folder or item they would need are passed over, as are other
// kinds.
std::map<std::string, std::vector<Entry>> entriesByFolder(const std::string &summary) {
    std::map<std::string, std::vector<Entry>> folders;
    // May be kept across later insertions because std::map does not move its elements when it
    // grows.
    std::vector<Entry> *folder = nullptr;
    for (std::size_t at = 0; at < summary.size();) {
        std::size_t end = summary.find('\n', at);
        // A last line with no newline is still read; `at` then lands one past the size and ends
        // the loop.
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        // Without a tab, find() gives npos and the whole line is the kind.
        const std::string kind = line.substr(0, line.find('\t'));
        auto fields = trf_archive::lineFields(line);
        // A folder name met a second time continues the same vector, so its entries are gathered
        // and not replaced.
        if (kind == "folder")
            folder = &folders[fields["name"]];
        else if (kind == "item" && folder)
            folder->push_back({fields, {}, {}});
        else if ((kind == "contact" || kind == "task") && folder && !folder->empty())
            for (auto &[name, value] : fields)
                folder->back().fields["." + name] = value;
        else if (kind == "recipient" && folder && !folder->empty())
            folder->back().recipients.push_back(fields);
        else if (kind == "part" && folder && !folder->empty())
            folder->back().parts.push_back(fields);
        at = end + 1;
    }
    return folders;
}

// One qpcmd job from seed to result. A test first writes seeds with contact() and task(), then
// calls start() through QP_RUN, which brings up the fake, writes settings and job file and runs
// qpcmd; finish() then fills the log, requests, status and folders that find(), count(),
// logCount() and requestsTo() query. Those results describe the latest run only.
struct GraphPimJob {
    TempDir dir;
    // Built from `dir`, which therefore has to stay declared before it, as members are initialised
    // in order of declaration.
    std::string seed = dir.file("seed/");
    CommandResult run;
    std::string logText, summary;
    std::vector<RecordedRequest> requests;
    std::map<std::string, std::vector<Entry>> folders; // by folder name
    std::map<std::string, std::string> status;         // the job's last status record

    // `side` is optional JSON put beside the card under the same name plus ".json"; no file is
    // written when it is empty. The tests use it for what a vCard can't express, such as "set",
    // "marker" or "get_text". The path below the seed directory, for instance
    // "contacts/Contacts/c1.vcf", is also the key by which the "ids" setting fixes an item's id.
    void contact(const std::string &name, const std::string &text, const std::string &side = "",
                 const std::string &folder = "Contacts") {
        fs::create_directories(seed + "contacts/" + folder);
        writeFile(seed + "contacts/" + folder + "/" + name + ".vcf", text);
        if (!side.empty())
            writeFile(seed + "contacts/" + folder + "/" + name + ".vcf.json", side);
    }
    void task(const std::string &name, const std::string &text, const std::string &side = "",
              const std::string &list = "Tasks") {
        fs::create_directories(seed + "todo/" + list);
        writeFile(seed + "todo/" + list + "/" + name + ".ics", text);
        if (!side.empty())
            writeFile(seed + "todo/" + list + "/" + name + ".ics.json", side);
    }

    // Source and target sections are written for all four kinds, whatever the job moves; the four
    // flags in `migrating` pick the kinds, in the order of the sections. The lines inside a
    // section are positional, so the blank and "unused" ones have to stay. The target password
    // must equal the one finish() hands to the checker.
    std::string jobText(const std::string &switches, const std::string &migrating) const {
        std::string job = "[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO contoso.example|" + std::string(kAppId) + "|" +
                          kAppSecret + " " + switches + "\n[Migrating]\n" + migrating + "\n";
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            job += std::string("[") + section + "]\nEWSS\nworldwide\n" + kUser + "\nunused\n\n0\n";
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            job += std::string("[") + section + "]\nTF\n" + dir.file("box.trf") + "\nann\ntf-password\n\n0\n";
        return job + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    }
    // `extra` is pasted in just before the closing brace, so it must be empty or start with a
    // comma, as in `, "contact_groups": [...]`.
    std::string config(const std::string &extra) const {
        return std::string(R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": ")") + kAppId +
               R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}])" +
               extra + "}";
    }
    // QP_DATA_DIR has to name the directory where writeSettings() puts settings.conf, or qpcmd
    // would not be pointed at the fake. HOME is kept inside the job's own directory as well, away
    // from the home of whoever runs the tests.
    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}};
    }
    // The number 5 ties several paths together: job5.qpd here, and job5/qplog-5.txt and
    // job5/5.status which finish() reads. The environment is a parameter so that the kill test can
    // add its crash settings to one run and leave them out of the next.
    CommandResult qpcmd(const std::map<std::string, std::string> &env) const {
        return runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/"),
                           "/ERRSW", "1", "/USER", "ann"},
                          "", env);
    }
    // Needs a running fake, since host() is written into the file, and has to come before qpcmd().
    // Sign-in and Graph requests both go to that one fake, with the test CA named for its
    // certificate.
    void writeSettings(const FakeIdentityServer &graph) const {
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\nMicrosoftIdentityHost=" +
                                                      graph.host() + "\nMicrosoftGraphHost=" + graph.host() + "\n");
    }

    // Contacts "0 1 0 0", tasks "0 0 0 1".
    void start(const std::string &switches, const std::string &migrating, const std::string &configExtra = "") {
        // Both default folders are made even if the test seeds only one kind or none.
        fs::create_directories(seed + "contacts/Contacts");
        fs::create_directories(seed + "todo/Tasks");
        FakeIdentityServer graph(config(configExtra), "", 1, seed);
        // GTEST_SKIP returns from start() alone; QP_RUN checks for the skip and leaves the test.
        if (!graph.running())
            GTEST_SKIP() << graph.why() << graph.output();
        writeSettings(graph);
        // finish() takes any archive it finds as this run's result, so an old one must not be left
        // behind.
        fs::remove(dir.file("box.trf"));
        writeFile(dir.file("job5.qpd"), jobText(switches, migrating));
        // An old log would add its lines to what logCount() counts.
        fs::remove(dir.file("job5/qplog-5.txt"));
        run = qpcmd(environment());
        finish(graph);
    }
    void finish(FakeIdentityServer &graph) {
        logText.clear();
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        requests = graph.requests();
        const std::string output = graph.output();
        // Applies to each job that gets here: a request the fake reports as not fitting Graph's
        // metadata fails the test. It is an EXPECT, so the results are still read and can show
        // more about the cause.
        EXPECT_EQ(output.find("fails Graph's metadata"), std::string::npos) << output;
        const auto records = readStatusRecords(dir.file("job5/5.status"));
        // A job writes a record for more than one stage, so with contacts and tasks together the
        // values are those of the tasks. With no record the map is empty, and a lookup with []
        // yields "".
        status = records.empty() ? std::map<std::string, std::string>{} : records.back();
        folders.clear();
        summary.clear();
        // With no archive, `folders` stays empty, so count() gives 0 and find() gives nullptr.
        // Tests that expect items thus have to check for them themselves.
        if (!fs::exists(dir.file("box.trf")))
            return;
        CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir.file("box.trf")}, "tf-password");
        // Fatal, because the output of a failed check can't be relied on for the summary. It only
        // leaves finish(); QP_RUN then ends the test.
        ASSERT_EQ(checked.exitCode, 0) << checked.errors << logText;
        summary = checked.output;
        folders = entriesByFolder(summary);
    }

    // The archived item of `folder` whose `field` is `value`.
    const Entry *find(const std::string &folder, const std::string &field, const std::string &value) const {
        auto it = folders.find(folder);
        if (it == folders.end())
            return nullptr;
        for (const Entry &entry : it->second)
            if (entry.fields.count(field) && entry.fields.at(field) == value)
                return &entry;
        return nullptr;
    }
    std::size_t count(const std::string &folder) const {
        auto it = folders.find(folder);
        return it == folders.end() ? 0 : it->second.size();
    }
    // Counts places in the text, not lines, and resumes one character after each hit, so
    // overlapping matches count too.
    std::size_t logCount(const std::string &part) const {
        std::size_t n = 0;
        for (std::size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1))
            ++n;
        return n;
    }
    // `part` may match anywhere in the path, while the method must be equal. How the text ends
    // therefore matters: "/contacts/" finds requests for a single contact, but not a listing whose
    // path goes on with "?".
    std::size_t requestsTo(const std::string &part, const std::string &method = "GET") const {
        std::size_t n = 0;
        for (const auto &request : requests)
            n += request.method == method && request.path.find(part) != std::string::npos;
        return n;
    }
};

// A macro and not a function because the `return` must leave the test body: ASSERT_ and GTEST_SKIP
// inside start() or finish() only leave the function they stand in. Without the check, a test
// would go on comparing results that were never filled.
#define QP_RUN(job, ...)                                                                                               \
    do {                                                                                                               \
        (job).start(__VA_ARGS__);                                                                                      \
        if (HasFatalFailure() || IsSkipped())                                                                          \
            return;                                                                                                    \
    } while (0)

// Goes through a scratch file because the helper hashes files. If that fails the result is "?",
// which equals no hex digest, so the comparison fails visibly.
std::string sha1Of(const std::string &bytes) {
    TempDir scratch;
    writeFile(scratch.file("x"), bytes);
    return testconnector::fileSha1(scratch.file("x")).value_or("?");
}

// Amy has more values than the record has places, to pin down which are kept; Ben has the odd
// ones. Of her three home numbers the first becomes homePhone and the second otherPhone, while
// homePhone2 stays empty. Of four addresses three are mapped, and of two work links the later one
// ends up in webPage.
TEST(GraphContactTaskJobs, ContactMembersMapOntoTheRecord) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.contact("amy", vcard("FN:Amy Ash\r\nN:Ash;Amy;Beth;Dr.;Jr.\r\nNICKNAME:Ames\r\nTITLE:Engineer\r\n"
                             "ORG:Contoso;Research\r\nX-MANAGER:Carl Cole\r\nX-ASSISTANT:Dana Dee\r\n"
                             "X-SPOUSE:Evan Ash\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=HOME:+1 555 0101\r\n"
                             "TEL;TYPE=HOME:+1 555 0102\r\nTEL;TYPE=HOME:+1 555 0103\r\n"
                             "TEL;TYPE=WORK:+1 555 0200\r\nTEL;TYPE=WORK:+1 555 0201\r\n"
                             "EMAIL:amy@contoso.example\r\nEMAIL:amy@home.example\r\nEMAIL:ames@club.example\r\n"
                             "EMAIL:fourth@club.example\r\n"
                             "ADR;TYPE=HOME:;;12 Elm Street\\nFlat 3;Springfield;IL;62704;USA\r\n"
                             "ADR;TYPE=WORK:;;1 Main Road;Shelbyville;KY;40065;USA\r\n"
                             "URL;TYPE=WORK:https://contoso.example/amy\r\nURL;TYPE=HOME:https://amy.example\r\n"
                             "URL;TYPE=WORK:https://contoso.example/team\r\n"
                             "BDAY:1980-05-07\r\nNOTE:Met at the fair\r\n"));
    // The side file sets values directly in the Graph answer, here a birthday that no valid BDAY
    // line would give and a website type with a capital letter.
    job.contact(
        "plain", vcard("FN:Ben Birch\r\nN:Birch;Ben;;;\r\nEMAIL:ben@contoso.example\r\n"),
        R"({"set": {"birthday": "not a date", "websites": [{"type": "Home", "address": "https://ben.example"}]}})");
    QP_RUN(job, "", "0 1 0 0");
    ASSERT_EQ(job.count("Contacts"), 2u) << job.run.errors << job.logText;
    const Entry *amy = job.find("Contacts", ".firstName", "Amy");
    ASSERT_NE(amy, nullptr) << job.summary;
    // Dotted names are from the contact line, "categories" and "objectType" from the item line.
    // The street is seeded as one value with a line break and is expected split over homeStreet
    // and homeStreet2; the one-line work street leaves businessStreet2 empty.
    const std::map<std::string, std::string> expected = {
        {".lastName", "Ash"},
        {".middleName", "Beth"},
        {".namePrefix", "Dr."},
        {".suffix", "Jr."},
        {".nickName", "Ames"},
        {".title", "Engineer"},
        {".company", "Contoso"},
        {".department", "Research"},
        {".managerName", "Carl Cole"},
        {".assistantName", "Dana Dee"},
        {".spouse", "Evan Ash"},
        {".mobilePhone", "+1 555 0100"},
        {".homePhone", "+1 555 0101"},
        {".otherPhone", "+1 555 0102"},
        {".homePhone2", ""},
        {".businessPhone", "+1 555 0200"},
        {".businessPhone2", "+1 555 0201"},
        {".emailAddress", "amy@contoso.example"},
        {".emailAddress2", "amy@home.example"},
        {".emailAddress3", "ames@club.example"},
        {".homeStreet", "12 Elm Street"},
        {".homeStreet2", "Flat 3"},
        {".homeCity", "Springfield"},
        {".homeState", "IL"},
        {".homePostalCode", "62704"},
        {".homeCountry", "USA"},
        {".businessStreet", "1 Main Road"},
        {".businessStreet2", ""},
        {".businessCity", "Shelbyville"},
        {".businessCountry", "USA"},
        {".homePage", "https://amy.example"},
        {".webPage", "https://contoso.example/team"},
        {".birthday", "05/07/1980"},
        {".addressBookName", "Contacts"},
        {".entryType", "0"},
        {"categories", "Contacts"},
        {"objectType", "1"},
    };
    // at() throws if the field is missing, so a mapping that vanishes is not mistaken for an empty
    // value.
    for (const auto &[name, value] : expected)
        EXPECT_EQ(amy->fields.at(name), value) << name;
    // The note is no field of the contact line; it arrives as a part, which the summary describes
    // by name and hash.
    ASSERT_EQ(amy->parts.size(), 1u);
    EXPECT_EQ(amy->parts[0].at("name"), "Comments");
    EXPECT_EQ(amy->parts[0].at("sha1"), sha1Of("Met at the fair"));

    const Entry *ben = job.find("Contacts", ".firstName", "Ben");
    ASSERT_NE(ben, nullptr);
    EXPECT_EQ(ben->fields.at(".birthday"), "") << "a birthday that is no date is left out";
    EXPECT_EQ(ben->fields.at(".homePage"), "https://ben.example") << "the type is compared without case";
    EXPECT_TRUE(ben->parts.empty()) << "no notes, no body";
    // One listing page and one fetch per contact from the beta endpoint.
    EXPECT_EQ(job.requestsTo("/beta/users/ann%40contoso.example/contacts/"), 2u);
    EXPECT_EQ(job.status["MessageCount"], "2") << job.logText;
}

TEST(GraphContactTaskJobs, TaskStatusesDatesAndReminder) {
    QP_REQUIRE_FIXTURES();
    // `expected` holds just the fields a row is about; others are not compared. The titles are the
    // lookup keys and have to be unique.
    struct Case {
        const char *title, *lines, *side;
        std::map<std::string, std::string> expected;
    };
    const std::string due = std::to_string(ticksOf(2024, 6, 14, 17));
    // The rows walk through taskStatus 1 to 5, with entryType 1 for a task in progress, 2 for a
    // completed one and 0 for the rest. PRIORITY 1 gives importance 2, PRIORITY 9 gives 0 and a
    // missing one gives 1. The first row has a DTSTART, yet startDate is expected as 0. Waiting
    // and deferred are set through the side file because iCalendar has no such STATUS values.
    const std::vector<Case> cases = {
        {"not started",
         "STATUS:NEEDS-ACTION\r\nDTSTART:20240601T080000Z\r\nDUE:20240614T170000Z\r\nPRIORITY:1\r\n",
         "",
         {{".taskStatus", "1"},
          {".entryType", "0"},
          {".percentComplete", "0"},
          {".endDate", due},
          {".startDate", "0"},
          {".importance", "2"},
          {".reminderSet", "0"}}},
        {"in progress",
         "STATUS:IN-PROCESS\r\nPRIORITY:9\r\n",
         "",
         {{".taskStatus", "2"}, {".entryType", "1"}, {".importance", "0"}}},
        {"completed",
         "STATUS:COMPLETED\r\nCOMPLETED:20240610T123000Z\r\nDUE:20240614T170000Z\r\n",
         "",
         {{".taskStatus", "3"},
          {".entryType", "2"},
          {".percentComplete", "100"},
          {".completedDate", std::to_string(ticksOf(2024, 6, 10, 12, 30))},
          {".importance", "1"}}},
        {"waiting", "", R"({"set": {"status": "waitingOnOthers"}})", {{".taskStatus", "4"}, {".entryType", "0"}}},
        {"deferred", "", R"({"set": {"status": "deferred"}})", {{".taskStatus", "5"}, {".entryType", "0"}}},
        {"reminded",
         "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240613T090000Z\r\nDESCRIPTION:r\r\n"
         "END:VALARM\r\n",
         "",
         {{".reminderSet", "1"}, {".reminderTime", std::to_string(ticksOf(2024, 6, 13, 9))}}},
    };
    GraphPimJob job;
    int n = 0;
    for (const Case &c : cases)
        job.task("t" + std::to_string(++n), vtodo(c.title, c.lines), c.side);
    // Kept out of the table because each table row is checked to have no part. It is also the
    // extra one in the counts: six rows and this make seven.
    job.task("body", vtodo("with body", "DESCRIPTION:Call the plumber\r\n"));
    QP_RUN(job, "", "0 0 0 1");
    ASSERT_EQ(job.count("Tasks"), cases.size() + 1) << job.run.errors << job.logText;
    for (const Case &c : cases) {
        const Entry *entry = job.find("Tasks", ".title", c.title);
        ASSERT_NE(entry, nullptr) << c.title << job.summary;
        EXPECT_EQ(entry->fields.at("objectType"), "3");
        for (const auto &[name, value] : c.expected)
            EXPECT_EQ(entry->fields.at(name), value) << c.title << " " << name;
        EXPECT_TRUE(entry->parts.empty()) << c.title << ": an empty body adds no part";
    }
    const Entry *body = job.find("Tasks", ".title", "with body");
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->parts.size(), 1u);
    EXPECT_EQ(body->parts[0].at("sha1"), sha1Of("Call the plumber"));
    EXPECT_EQ(job.status["MessageCount"], std::to_string(cases.size() + 1)) << job.logText;
}

// One task has a text and a binary attachment, compared by hash so that any changed byte shows.
// The other has an attachment the fake refuses, which must cost neither the task nor the
// attachment before it.
TEST(GraphContactTaskJobs, TaskAttachmentsArriveByteForByteFromTheTodoTask) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.task("files", vtodo("With files", ""),
             R"({"attachments": [{"name": "notes.txt", "content": "Tm90ZXM6IG9uZSwgdHdvDQo="},
                 {"name": "blob.bin", "content": "AAECAwT/gIGCg4SFhoeIiQ=="}]})");
    job.task("refused", vtodo("One refused", ""),
             R"({"attachments": [{"name": "a.txt", "content": "eA=="}, {"name": "b.txt", "content": "eQ==",
                 "refuse": true}]})");
    QP_RUN(job, "", "0 0 0 1");
    const Entry *files = job.find("Tasks", ".title", "With files");
    ASSERT_NE(files, nullptr) << job.logText;
    ASSERT_EQ(files->parts.size(), 2u);
    EXPECT_EQ(files->parts[0].at("name"), "notes.txt");
    EXPECT_EQ(files->parts[0].at("sha1"), sha1Of("Notes: one, two\r\n"));
    EXPECT_EQ(files->parts[1].at("name"), "blob.bin");
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would be empty.
    EXPECT_EQ(files->parts[1].at("sha1"),
              sha1Of(std::string("\x00\x01\x02\x03\x04\xff\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89", 16)));
    const Entry *refused = job.find("Tasks", ".title", "One refused");
    ASSERT_NE(refused, nullptr);
    ASSERT_EQ(refused->parts.size(), 1u);
    EXPECT_EQ(refused->parts[0].at("name"), "a.txt");
    // Attachments are numbered from 1 in the log, so the refused b.txt is number 2.
    EXPECT_EQ(job.logCount("Unable to retrieve task attachment 2, error 500"), 1u) << job.logText;
    EXPECT_EQ(job.requestsTo("/outlook/tasks"), 0u) << "the attachments come from the To Do task";
}

// A member's one-off entry as hex: flags, provider, version, flags, texts.
std::string entryHex(const std::string &texts, bool unicode) {
    std::string hex = "00000000812B1FA4BEA310199D6E00DD010F54020000";
    hex += unicode ? "0190" : "0110";
    static const char digits[] = "0123456789ABCDEF";
    // Read as unsigned, since a signed char above 0x7F would shift to a negative index. "A" is
    // 0x41 and gives "41".
    for (unsigned char c : texts) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
// UTF-16LE of ASCII text.
std::string wide(const std::string &text) {
    // Each character is followed by a zero byte, low byte first, so "No" becomes 4E 00 6F 00. No
    // terminator is added.
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// The first group checks how readable entries are decoded, the second that a group with
// "name_first" false is left out, and the third that a bad entry costs only itself. Its five
// unreadable members come first and the good one last, so "Kept" arrives only if reading goes on
// after each failure.
TEST(GraphContactTaskJobs, ContactGroupsBecomeDistributionLists) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.contact("amy", vcard("FN:Amy Ash\r\nN:Ash;Amy;;;\r\n"));
    // The handmade entries each stop at a different place: after a type text with no terminator
    // and no address, after one ANSI letter, and inside the header, of which only 8 bytes are
    // there.
    const std::string groups = R"(, "contact_groups": [
        {"name": "Équipe", "members": [
            {"name": "Zoë Ångström", "address": "zoe@contoso.example"},
            {"name": "René Ansi", "address": "rene@contoso.example", "ansi": true},
            {"name": "Smith; John", "address": "john@contoso.example"}]},
        {"name": "Skipped", "name_first": false, "members": [{"name": "x", "address": "x@contoso.example"}]},
        {"name": "Broken entries", "members": [
            {"name": "Cut short", "address": "cut@contoso.example", "cut": 5},
            {"name": "Odd", "address": "odd@contoso.example", "cut": 1},
            {"hex": ")" + entryHex(wide("No") + std::string("\0\0", 2) + wide("SMTP"), true) +
                               R"("},
            {"hex": ")" + entryHex("A", false) +
                               R"("},
            {"hex": "00000000812B1FA4"},
            {"name": "Kept", "address": "kept@contoso.example"}]}])";
    QP_RUN(job, "", "0 1 0 0", groups);
    // Amy's contact and two groups; lists are archived in the contacts folder beside the contacts.
    ASSERT_EQ(job.count("Contacts"), 3u) << job.logText << job.summary;
    const Entry *team = job.find("Contacts", ".title", "Équipe");
    ASSERT_NE(team, nullptr) << job.summary;
    EXPECT_EQ(team->fields.at(".entryType"), "1");
    ASSERT_EQ(team->recipients.size(), 3u);
    EXPECT_EQ(team->recipients[0].at("name"), "Zoë Ångström") << "a Unicode entry arrives as UTF-8";
    EXPECT_EQ(team->recipients[0].at("address"), "zoe@contoso.example");
    EXPECT_EQ(team->recipients[0].at("type"), "3");
    EXPECT_EQ(team->recipients[1].at("name"), "René Ansi") << "an ANSI entry arrives as UTF-8";
    EXPECT_EQ(team->recipients[1].at("address"), "rene@contoso.example");
    EXPECT_EQ(team->recipients[2].at("name"), "Smith; John");
    EXPECT_EQ(team->recipients[2].at("address"), "john@contoso.example") << "a name with \";\" keeps its address";
    EXPECT_EQ(job.find("Contacts", ".title", "Skipped"), nullptr);
    const Entry *broken = job.find("Contacts", ".title", "Broken entries");
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(broken->recipients.size(), 1u);
    EXPECT_EQ(broken->recipients[0].at("address"), "kept@contoso.example");
    // Members are numbered from 1 in the warning, in the order the group lists them.
    for (int member = 1; member <= 5; ++member)
        EXPECT_EQ(job.logCount("QP Warning: contact group \"Broken entries\": member " + std::to_string(member) +
                               " cannot be read"),
                  1u)
            << member << job.logText;
    EXPECT_EQ(job.logCount("Getting distribution lists for default contacts folder"), 1u);
    EXPECT_EQ(job.status["MessageCount"], "3") << job.logText;
}

// Groups are read by listing and then one request each, so the test needs enough of them for a
// second listing page.
TEST(GraphContactTaskJobs, TwelveHundredGroupsOverTwoPagesAllArrive) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    std::string groups = R"(, "contact_groups": [)";
    constexpr int kGroups = 1200;
    for (int i = 0; i < kGroups; ++i) {
        char text[160];
        // The first group gets no comma before it, the others do. The number is padded to four
        // digits, so the last title is "Group 1199". The buffer must hold the longest entry, as
        // snprintf would cut it and break the JSON.
        std::snprintf(text, sizeof text,
                      R"(%s{"name": "Group %04d", "members": [{"name": "M%d", "address": "m%d@x.example"}]})",
                      i ? ", " : "", i, i, i);
        groups += text;
    }
    QP_RUN(job, "", "0 1 0 0", groups + "]");
    EXPECT_EQ(job.count("Contacts"), static_cast<std::size_t>(kGroups)) << job.logText.substr(0, 4000);
    EXPECT_NE(job.find("Contacts", ".title", "Group 1199"), nullptr);
    // Listing pages and single groups share this path, so the 1200 single reads are subtracted.
    // With fewer reads the unsigned result would wrap to a huge number, which fails as well.
    EXPECT_EQ(job.requestsTo("/folders/Contacts/items", "GET") - kGroups, 2u) << "two listing pages";
}

// Shows that the two kinds compare the marker differently: a contact's must match in case, so c2
// stays, while a task's is found in the body even in capitals, so t1 goes. The unmarked c3 and t2
// must stay too.
TEST(GraphContactTaskJobs, DeleteModeDeletesTheMarkedContactsAndTasks) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.contact("c1", vcard("FN:Marked\r\nN:Marked;;;;\r\n"), R"({"marker": "Quorvane migrated item"})");
    job.contact("c2", vcard("FN:Other case\r\nN:Case;;;;\r\n"), R"({"marker": "quorvane migrated item"})");
    job.contact("c3", vcard("FN:Plain\r\nN:Plain;;;;\r\n"));
    job.task("t1", vtodo("Marked task", "DESCRIPTION:Moved. QUORVANE MIGRATED ITEM\r\n"));
    job.task("t2", vtodo("Plain task", "DESCRIPTION:nothing\r\n"));
    // Fixed ids let the checks below name the item deleted and not merely count: one DELETE for
    // contacts in all, and that one for con1.
    QP_RUN(job, "/DELETEMSG", "0 1 0 1",
           R"(, "ids": {"contacts/Contacts/c1.vcf": "con1", "todo/Tasks/t1.ics": "task1"},
              "contact_groups": [{"name": "G", "members": []}])");
    EXPECT_EQ(job.count("Contacts") + job.count("Tasks"), 0u) << job.logText;
    EXPECT_EQ(job.requestsTo("/contacts/", "DELETE"), 1u) << job.logText;
    EXPECT_EQ(job.requestsTo("/beta/users/ann%40contoso.example/contactFolders/", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/contacts/con1", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/tasks/", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/tasks/task1", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/admin/"), 0u) << "delete mode reads no lists";
    EXPECT_EQ(job.logCount("QP Info: failed to delete"), 0u) << job.logText;
    // The last status record is the tasks': two looked at, the one deleted
    // reported once more.
    EXPECT_EQ(job.status["MailboxMessageCount"], "2");
    EXPECT_EQ(job.status["MessageCount"], "3");
}

// Covers three kinds of bad answer: JSON cut off in the middle, valid JSON that is an array and
// not an object, and an HTTP error. Each loses its own item and leaves the good one beside it.
TEST(GraphContactTaskJobs, AnswersThatCannotBeReadGiveItemResults) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.contact("a", vcard("FN:Good\r\nN:Good;;;;\r\n"));
    job.contact("b", vcard("FN:Not JSON\r\nN:Bad;;;;\r\n"), R"({"get_text": "{\"id\": "})");
    job.contact("c", vcard("FN:Gone\r\nN:Gone;;;;\r\n"));
    job.task("t1", vtodo("Good task", ""));
    job.task("t2", vtodo("Array task", ""), R"({"get_text": "[1, 2]"})");
    // Contact c gets a fixed id so that the fault's path pattern can name it. The second fault
    // refuses the mailbox id lookup, after which contacts and tasks are still expected.
    QP_RUN(job, "", "0 1 0 1",
           R"(, "ids": {"contacts/Contacts/c.vcf": "con-gone"},
              "faults": [{"path": "/contacts/con-gone$", "status": 503, "times": 0},
                         {"path": "/settings/exchange", "status": 403}])");
    EXPECT_EQ(job.count("Contacts"), 1u) << job.logText;
    EXPECT_EQ(job.count("Tasks"), 1u) << job.logText;
    EXPECT_EQ(job.logCount("QP Info: cannot parse info for contact"), 1u) << job.logText;
    EXPECT_EQ(job.logCount("QP Warning: unable to obtain contact, error 503"), 1u) << job.logText;
    // A failed fetch is logged twice, once with the HTTP status and once with the contact's id and
    // folder.
    EXPECT_EQ(job.logCount("QP Warning: contact con-gone of folder Contacts was not fetched"), 1u);
    EXPECT_EQ(job.logCount("QP Info: cannot parse info for task"), 1u);
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve Exchange mailbox id, error=403"), 1u);
    // The last status record is the tasks': both tasks reported, the
    // unreadable one as not written.
    EXPECT_EQ(job.status["MessageCount"], "1");
    EXPECT_EQ(job.status["MailboxMessageCount"], "2");
    EXPECT_EQ(job.logCount("Folder Contacts: Entries=1,"), 1u) << job.logText;
}

TEST(GraphContactTaskJobs, AFailedListingIsLoggedAndTheGroupsStillArrive) {
    QP_REQUIRE_FIXTURES();
    GraphPimJob job;
    job.contact("a", vcard("FN:Unlisted\r\nN:Unlisted;;;;\r\n"));
    // The path is a regular expression inside JSON: the raw string passes both backslashes on,
    // JSON reduces them to one, and the pattern then wants a literal "?". It thus hits the listing
    // and not a fetch by id. The groups come from a different path, so the fault leaves them
    // alone.
    QP_RUN(job, "", "0 1 0 0",
           R"(, "faults": [{"path": "/contactfolders/[^/]+/contacts\\?", "status": 403, "after": 1, "times": 0}],
              "contact_groups": [{"name": "Still here", "members": [{"name": "M", "address": "m@x.example"}]}])");
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve contacts, http error 403"), 1u) << job.logText;
    EXPECT_EQ(job.find("Contacts", ".firstName", "Unlisted"), nullptr);
    EXPECT_NE(job.find("Contacts", ".title", "Still here"), nullptr) << job.logText;
}

// A contacts job and a tasks job under /DEDUP, each killed half-way
// (after the duplicate store's 30th write) and run again: every item
// arrives, none twice but at most the one in flight at the kill.
TEST(GraphContactTaskJobs, KilledJobsRunAgainUnderDedupLeaveEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    // `field` is the one that holds each item's unique name: a contact's is seeded as the family
    // name, a task's as the title.
    struct Kind {
        const char *migrating, *folder, *field;
    };
    for (const Kind &kind : {Kind{"0 1 0 0", "Contacts", ".lastName"}, Kind{"0 0 0 1", "Tasks", ".title"}}) {
        SCOPED_TRACE(kind.folder);
        GraphPimJob job;
        constexpr int kItems = 60;
        for (int i = 0; i < kItems; ++i) {
            const std::string name = "i" + std::to_string(100 + i);
            if (std::string(kind.folder) == "Contacts")
                job.contact(name, vcard("FN:Item " + name + "\r\nN:Item " + name + ";;;;\r\n"));
            else
                job.task(name, vtodo("Item " + name, "DUE:20240614T170000Z\r\n"));
        }
        fs::create_directories(job.seed + "contacts/Contacts");
        fs::create_directories(job.seed + "todo/Tasks");
        // Set up by hand and not through start(), which would delete the archive between the runs.
        // Both runs share this fake, the job file, the data directory and the archive.
        FakeIdentityServer graph(job.config(""), "", 1, job.seed);
        QP_REQUIRE_PEER(graph);
        job.writeSettings(graph);
        writeFile(job.dir.file("job5.qpd"), job.jobText("/DEDUP", kind.migrating));
        std::map<std::string, std::string> env = job.environment();
        // The 30 here is the number of duplicates the second run is expected to skip, further
        // down; change them together.
        env["QP_CRASH_AT"] = "after-close:30:md5.dat";
        env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
        const char *asan = std::getenv("ASAN_OPTIONS");
        // AddressSanitizer stops a program at startup if another preloaded library comes before
        // its runtime, so that check is turned off. Options already set are kept in front.
        env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        const CommandResult killed = job.qpcmd(env);
        // Had the first run ended normally, the second would prove nothing about resuming.
        ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
        // Only the log goes, so that the duplicates line below is from the second run. The archive
        // and the duplicate store must stay.
        fs::remove(job.dir.file("job5/qplog-5.txt"));
        job.run = job.qpcmd(job.environment());
        job.finish(graph);
        EXPECT_NE(job.logText.find("QP Info: Duplicates skipped (total): 30"), std::string::npos) << job.logText;
        std::map<std::string, int> seen;
        int twice = 0;
        // A name is counted when its second copy turns up. With 30 of 60 items recorded at the
        // kill, the second run writes the other 30; the one in flight may already be in the
        // archive without being recorded, so 61 entries with 60 distinct names still pass.
        for (const Entry &entry : job.folders[kind.folder])
            if (++seen[entry.fields.at(kind.field)] == 2)
                ++twice;
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kItems)) << job.logText;
        EXPECT_LE(twice, 1) << "only the item in flight at the kill may be there twice";
    }
}

} // namespace
} // namespace qp::test
