// Whole jobs through qpcmd from a Kerio store (the qppop reader, tag EMLK)
// into the fake GroupWise server (GWS): the store's contacts folder (three
// cards and a group of two) becomes contacts in the address book named by
// /GWCF, the group's members each a contact of their own first; no request
// is refused by the fake's schema and nothing is lost. Cards, calendar
// entries and tasks written from .vcf and .ics files are read back out of
// GroupWise into a Transport File and compared field by field with what
// python3-vobject, python3-icalendar and python3-dateutil read from those
// files. A job killed (SIGKILL) while the fake holds a create answer and
// run again under /DEDUP leaves every item in GroupWise once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const std::string kUsers =
    R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org", "displayName": "Ann Lee"}]})";

class KerioToGroupwise : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed/contacts/Friends", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("seed/users.json"), kUsers);
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        const auto made =
            runCommand({python3(), sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", dir_.file("store/")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // Reads the fake's address books back out into a Transport File.
    CommandResult runReadBack(const std::string &name, const FakeGroupwiseServer &server) {
        writeFile(dir_.file(name + ".qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n[ABFrom]\nGWS\n" +
                                                server.base() + "\nann\nsecret\n\n0\n[ABTo]\nTF\n" +
                                                dir_.file("out.trf") +
                                                "\nann\ntf-password\n\n0\n[FolderConvert]\n[FolderExclude]\n"
                                                "[FolderMap]\n[TranslationTable]\n");
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", name.substr(3), "/D", dir_.file("work/")},
            "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    }
    CommandResult runJob(const std::string &name, const FakeGroupwiseServer &server) {
        writeFile(dir_.file(name + ".qpd"),
                  "[SwitchData]\n/LTEXT /GWCF Friends\n[Migrating]\n0 1 0 0\n[ABFrom]\nEMLK\n" + dir_.file("store/") +
                      "\nann\n\n\n0\n[ABTo]\nGWS\n" + server.base() +
                      "\nann\nsecret\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                      "[TranslationTable]\n");
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", name.substr(3), "/D", dir_.file("work/")},
            "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    }
    std::string log(const std::string &job) const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file(job + "/qplog-" + job.substr(3) + ".txt")))
            text += line + "\n";
        return text;
    }
    TempDir dir_;
};

TEST_F(KerioToGroupwise, CardsAndGroupBecomeGroupWiseContacts) {
    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    const CommandResult job = runJob("job1", server);
    const std::string text = log("job1");
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text << job.output << job.errors;
    EXPECT_EQ(text.find("QP Warning"), std::string::npos) << text;
    std::size_t contacts = 0, groups = 0;
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
        contacts += request.operation == "createItemRequest" &&
                    request.body.find("<item type=\"Contact\">") != std::string::npos;
        groups +=
            request.operation == "createItemRequest" && request.body.find("<item type=\"Group\">") != std::string::npos;
    }
    EXPECT_EQ(groups, 1u) << text;
    EXPECT_EQ(contacts, 5u) << text; // three cards and the group's two members
    const std::string created = readFile(dir_.file("seed/created.txt"));
    EXPECT_EQ(std::count(created.begin(), created.end(), '\n'), 6) << created;
    EXPECT_EQ(created.find("Friends\t"), 0u) << created;

    // Read back out of GroupWise: the system book is empty, Friends holds
    // the three cards, the two members and the group.
    const CommandResult back = runReadBack("job2", server);
    const std::string backLog = log("job2");
    EXPECT_EQ(backLog.find("QP Error"), std::string::npos) << backLog << back.output << back.errors;
    EXPECT_NE(backLog.find("Contact Folders: 2; Entries: 6"), std::string::npos) << backLog;
}

// The store's calendar folders (the qppop calendar reader) into the
// GroupWise calendar: every entry created, no request refused.
TEST_F(KerioToGroupwise, CalendarEntriesBecomeAppointments) {
    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    writeFile(dir_.file("cal.qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n[CalFrom]\nEMLK\n" +
                                        dir_.file("store/") + "\nann\n\n\n0\n[CalTo]\nGWS\n" + server.base() +
                                        "\nann\nsecret\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                        "[TranslationTable]\n");
    const CommandResult job =
        runCommand({binDir() + "/qpcmd", "/F", dir_.file("cal.qpd"), "/JOBNO", "3", "/D", dir_.file("work/")}, "",
                   {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    const std::string text = log("job3");
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text << job.output << job.errors;
    EXPECT_EQ(text.find("QP Warning: failed"), std::string::npos) << text;
    std::size_t appointments = 0;
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
        appointments += request.operation == "createItemRequest" &&
                        request.body.find("<item type=\"Appointment\">") != std::string::npos;
    }
    EXPECT_GT(appointments, 0u) << text;
}

// Jobs from a Kerio store made of .vcf and .ics files (make_pim_store.py).
class PimToGroupwise : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed/contacts/Friends", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("seed/users.json"), kUsers);
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    void source(const std::string &relative, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(dir_.file("src/" + relative)).parent_path());
        writeFile(dir_.file("src/" + relative), text);
    }
    void makeStore() {
        const auto made = runCommand({python3(), sourceDir() + "/connectors/groupwise-ws/tests/make_pim_store.py",
                                      dir_.file("store/"), dir_.file("src")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // The job file `name` moving address books, calendars and tasks as
    // `migrating` ("0 1 1 1") from `from` to `to` (tag, database, user,
    // password lines).
    void jobFile(const std::string &name, const std::string &switches, const std::string &migrating,
                 const std::string &from, const std::string &to) {
        std::string text = "[SwitchData]\n" + switches + "\n[Migrating]\n" + migrating + "\n";
        for (const auto &[in, out] : {std::pair{"ABFrom", "ABTo"}, {"CalFrom", "CalTo"}, {"TaskFrom", "TaskTo"}})
            text += std::string("[") + in + "]\n" + from + "\n\n0\n[" + out + "]\n" + to + "\n\n0\n";
        writeFile(dir_.file(name + ".qpd"),
                  text + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    std::vector<std::string> argv(const std::string &name) const {
        return {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO",
                name.substr(3),      "/D", dir_.file("work/")};
    }
    std::map<std::string, std::string> env() const {
        return {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}};
    }
    std::string kerio() const { return "EMLK\n" + dir_.file("store/") + "\nann\n"; }
    std::string gws(const FakeGroupwiseServer &server) const { return "GWS\n" + server.base() + "\nann\nsecret"; }
    std::string log(const std::string &job) const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file(job + "/qplog-" + job.substr(3) + ".txt")))
            text += line + "\n";
        return text;
    }
    std::size_t creates(const FakeGroupwiseServer &server) const {
        std::size_t count = 0;
        for (const auto &request : server.requests())
            count += request.operation == "createItemRequest";
        return count;
    }
    TempDir dir_;
};

// Three cards (one with every field the writer knows, one with only a fax,
// one with markup in its company), a group of two (its FN before KIND), a single meeting with an
// organizer and attendees of three states, weekly, monthly and yearly
// series, and four tasks: into GroupWise and back out into a Transport
// File, then compared with the files' own reading.
TEST_F(PimToGroupwise, CardsEntriesAndTasksReadBackEqual) {
    QP_REQUIRE_FIXTURES();
    source("contacts/Friends/1-cards.vcf",
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Dee\r\nN:Dee;Cy;;;\r\nEMAIL;TYPE=INTERNET:cy@example.org\r\n"
           "EMAIL;TYPE=INTERNET:cy.home@example.org\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0101\r\n"
           "TEL;TYPE=HOME:+1 555 0102\r\nTEL;TYPE=FAX:+1 555 0103\r\nADR;TYPE=WORK:;;1 Main St\\nSuite 4;Springfield;"
           "IL;62701;USA\r\nADR;TYPE=HOME:;;2 Elm Rd;Shelbyville;IL;62565;USA\r\nORG:Acme\r\nTITLE:Engineer\r\n"
           "URL:https://acme.example.org\r\nBDAY:1975-12-31\r\nNOTE:Met at the fair\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed Ray\r\nN:Ray;Zed;;;\r\nEMAIL:zed@example.org\r\n"
           "TEL;TYPE=FAX:+1 555 0200\r\nBDAY:1980-02-29\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve Poe\r\nN:Poe;Eve;;;\r\nORG:Acme & Co <Ltd>\r\n"
           "TEL;TYPE=WORK:+1 555 0300\r\nEND:VCARD\r\n");
    source("contacts/Friends/2-team.vcf",
           "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\nMEMBER:mailto:cy@example.org\r\n"
           "MEMBER:mailto:zed@example.org\r\nEND:VCARD\r\n");
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n";
    source("calendar/Calendar/1-meeting.ics",
           head + "BEGIN:VEVENT\r\nUID:m1@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Budget review\r\n"
                  "LOCATION:Room <4> & hall\r\nDTSTART:20240305T140000Z\r\nDTEND:20240305T153000Z\r\n"
                  "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
                  "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"
                  "ATTENDEE;CN=Cy Dee;PARTSTAT=DECLINED:mailto:cy@example.org\r\n"
                  "ATTENDEE;CN=Zed Ray;PARTSTAT=ACCEPTED:mailto:zed@example.org\r\n"
                  "DESCRIPTION:Figures for Q2.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    source("calendar/Calendar/2-weekly.ics",
           head + "BEGIN:VEVENT\r\nUID:w1@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Standup\r\n"
                  "DTSTART:20240304T090000Z\r\nDTEND:20240304T091500Z\r\nRRULE:FREQ=WEEKLY;COUNT=6;BYDAY=MO,WE\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
    source("calendar/Calendar/3-monthly.ics",
           head + "BEGIN:VEVENT\r\nUID:n1@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Board\r\n"
                  "DTSTART:20240312T160000Z\r\nDTEND:20240312T170000Z\r\nRRULE:FREQ=MONTHLY;COUNT=4;BYDAY=2TU\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
    source("calendar/Calendar/4-yearly.ics",
           head + "BEGIN:VEVENT\r\nUID:y1@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Anniversary\r\n"
                  "DTSTART:20240214T120000Z\r\nDTEND:20240214T130000Z\r\n"
                  "RRULE:FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=14\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    source("tasks/Tasks/todo.ics",
           head + "BEGIN:VTODO\r\nUID:t1@example.org\r\nDTSTAMP:20240301T090000Z\r\nDTSTART;VALUE=DATE:20240302\r\n"
                  "DUE;VALUE=DATE:20240310\r\nSUMMARY:File the report\r\nPRIORITY:1\r\nDESCRIPTION:Both copies.\r\n"
                  "END:VTODO\r\nBEGIN:VTODO\r\nUID:t2@example.org\r\nDTSTAMP:20240301T090000Z\r\n"
                  "SUMMARY:Call back\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n"
                  "BEGIN:VTODO\r\nUID:t3@example.org\r\nDTSTAMP:20240301T090000Z\r\nSUMMARY:Half done\r\n"
                  "DUE:20240320T170000Z\r\nPERCENT-COMPLETE:40\r\nPRIORITY:9\r\nEND:VTODO\r\n"
                  "BEGIN:VTODO\r\nUID:t4@example.org\r\nDTSTAMP:20240301T090000Z\r\nSUMMARY:All done\r\n"
                  "PERCENT-COMPLETE:100\r\nSTATUS:IN-PROCESS\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    makeStore();
    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    jobFile("job1", "/LTEXT /GWCF Friends", "0 1 1 1", kerio(), gws(server));
    const CommandResult job = runCommand(argv("job1"), "", env());
    const std::string text = log("job1");
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text << job.output << job.errors;
    EXPECT_EQ(text.find("QP Warning"), std::string::npos) << text;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;

    jobFile("job2", "/LTEXT", "0 1 1 1", gws(server), "TF\n" + dir_.file("out.trf") + "\nann\ntf-password");
    const CommandResult back = runCommand(argv("job2"), "", env());
    const std::string backLog = log("job2");
    EXPECT_EQ(backLog.find("QP Error"), std::string::npos) << backLog << back.output << back.errors;
    EXPECT_NE(backLog.find("Task Folders: 1; Entries: 4"), std::string::npos) << backLog;
    const CommandResult listing = runCommand(
        {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file("out.trf")}, "tf-password");
    ASSERT_EQ(listing.exitCode, 0) << listing.errors << backLog;
    writeFile(dir_.file("listing.txt"), listing.output);
    const std::string tests = sourceDir() + "/connectors/groupwise-ws/tests/";
    const CommandResult contacts =
        runCommand({python3(), tests + "contact_expectations.py", dir_.file("src/contacts/Friends"),
                    dir_.file("listing.txt"), "--written"});
    EXPECT_EQ(contacts.exitCode, 0) << contacts.output << contacts.errors << listing.output;
    EXPECT_NE(contacts.output.find("ok 3 cards, 1 group"), std::string::npos) << contacts.output;
    const CommandResult entries =
        runCommand({python3(), tests + "calendar_expectations.py", dir_.file("src/calendar/Calendar"),
                    dir_.file("listing.txt"), "--written"});
    EXPECT_EQ(entries.exitCode, 0) << entries.output << entries.errors << listing.output;
    EXPECT_NE(entries.output.find("ok 14 entries"), std::string::npos) << entries.output;
    EXPECT_NE(listing.output.find("\tlocation=Room <4> & hall\t"), std::string::npos) << listing.output;
    const CommandResult tasks =
        runCommand({python3(), tests + "task_expectations.py", dir_.file("src/tasks/Tasks"), dir_.file("listing.txt")});
    EXPECT_EQ(tasks.exitCode, 0) << tasks.output << tasks.errors << listing.output;
    EXPECT_NE(tasks.output.find("ok 4 tasks"), std::string::npos) << tasks.output;
}

struct KillCase {
    const char *kind;      // the store's source folder
    const char *migrating; // the job's [Migrating] line
    const char *itemType;  // the held request's item type
};

// qpcmd killed (SIGKILL) while the fake holds the answer of the seventh
// create of a kind, then the same job again under /DEDUP: every item of
// the store is in GroupWise once (the fake stores nothing whose answer it
// could not send; the rerun skips what the first run recorded). For
// contacts the held create is a group's, after its members were created:
// the rerun takes them from the group note instead of making them again.
TEST_F(PimToGroupwise, KilledJobRunAgainStoresEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    const KillCase cases[] = {{"contacts/Friends", "0 1 0 0", "Contact"},
                              {"calendar/Calendar", "0 0 1 0", "Appointment"},
                              {"tasks/Tasks", "0 0 0 1", "Task"}};
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n";
    for (const KillCase &c : cases) {
        std::filesystem::remove_all(dir_.file("src"));
        std::filesystem::remove_all(dir_.file("store"));
        std::filesystem::remove(dir_.file("seed/created.txt"));
        std::filesystem::remove(dir_.file("dups.dat"));
        std::vector<std::string> expected;
        for (int i = 1; i <= 15; ++i) {
            const std::string n = std::to_string(i), day = (i < 10 ? "0" : "") + n;
            std::string text;
            if (std::string(c.itemType) == "Contact" && i == 4) {
                // Its three members are the 4th to 6th creates, the group
                // itself the held 7th: the rerun must not make them again.
                text = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\n";
                for (int m = 1; m <= 3; ++m) {
                    text += "MEMBER;CN=\"Member " + std::to_string(m) + "\":mailto:m" + std::to_string(m) +
                            "@example.org\r\n";
                    expected.push_back("Friends\tMember " + std::to_string(m));
                }
                text += "END:VCARD\r\n";
                expected.push_back("Friends\tTeam");
            } else if (std::string(c.itemType) == "Contact") {
                text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + n + "\r\nN:P" + n + ";Person;;;\r\nEMAIL:p" + n +
                       "@example.org\r\nEND:VCARD\r\n";
                expected.push_back("Friends\tPerson P" + n);
            } else if (std::string(c.itemType) == "Appointment") {
                text = head + "BEGIN:VEVENT\r\nUID:e" + n + "\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Entry " + n +
                       "\r\nDTSTART:202404" + day + "T090000Z\r\nDTEND:202404" + day +
                       "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
                expected.push_back("Calendar\tEntry " + n);
            } else {
                text = head + "BEGIN:VTODO\r\nUID:t" + n + "\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Task " + n +
                       "\r\nDUE;VALUE=DATE:202404" + day + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
                expected.push_back("Checklist\tTask " + n);
            }
            source(std::string(c.kind) + "/" + day + ".txt", text);
        }
        std::sort(expected.begin(), expected.end());
        makeStore();
        FakeGroupwiseServer server(dir_.file("seed"),
                                   R"({"answers": [{"action": "createItemRequest", "after": 6, "delay": 5}]})");
        QP_REQUIRE_PEER(server);
        jobFile("job5", "/LTEXT /GWCF Friends\n/DEDUP " + dir_.file("dups.dat"), c.migrating, kerio(), gws(server));
        {
            struct Environment {
                std::string data = std::getenv("QP_DATA_DIR") ? std::getenv("QP_DATA_DIR") : "";
                std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
                ~Environment() {
                    for (const auto &[name, value] : {std::pair{"QP_DATA_DIR", data}, std::pair{"HOME", home}})
                        value.empty() ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1);
                }
            } saved;
            ::setenv("QP_DATA_DIR", dir_.file("data").c_str(), 1);
            ::setenv("HOME", dir_.file("home").c_str(), 1);
            PeerProcess first;
            ASSERT_TRUE(first.start(argv("job5"), dir_.file("first.out")));
            for (int wait = 0; wait < 600 && first.alive() && creates(server) < 7; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(first.alive()) << c.kind << ": the job ended before the kill";
            ::kill(first.pid(), SIGKILL);
            first.stop();
        }
        const std::string before = readFile(dir_.file("seed/created.txt"));
        EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 6) << c.kind << "\n" << before;
        const CommandResult rerun = runCommand(argv("job5"), "", env());
        std::vector<std::string> stored;
        std::istringstream lines(readFile(dir_.file("seed/created.txt")));
        for (std::string line; std::getline(lines, line);)
            stored.push_back(line);
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, expected) << c.kind << "\n" << log("job5") << rerun.output;
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
}

// Dropped connections through qpcmd under /DEDUP: a member whose first
// create is dropped is sent again and stored once; a group whose create is
// dropped on both attempts fails (its members stay in GroupWise) and the
// job goes on. The same job again makes only that group, with the members
// the first run made: every card, member and group in the fake once.
TEST_F(PimToGroupwise, DroppedCreatesAndAFailedGroupRunAgainStoreEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    source("contacts/Friends/01.txt",
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person 1\r\nN:P1;Person;;;\r\nEMAIL:p1@example.org\r\nEND:VCARD\r\n");
    std::string team = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\n";
    for (int m = 1; m <= 3; ++m)
        team += "MEMBER;CN=\"Member " + std::to_string(m) + "\":mailto:m" + std::to_string(m) + "@example.org\r\n";
    source("contacts/Friends/02.txt", team + "END:VCARD\r\n");
    source("contacts/Friends/03.txt",
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person 3\r\nN:P3;Person;;;\r\nEMAIL:p3@example.org\r\nEND:VCARD\r\n");
    makeStore();
    // Creates: Person 1, the members (the second one dropped once), then
    // Team dropped on every attempt (two posts, each of which libcurl may
    // send again on a fresh connection: a drop this leaves over falls on
    // Person 3's first post, which is sent again).
    FakeGroupwiseServer server(dir_.file("seed"),
                               R"({"answers": [{"action": "createItemRequest", "after": 2, "drop": true},
                                               {"action": "createItemRequest", "after": 5, "drop": true,
                                                "times": 4}]})");
    QP_REQUIRE_PEER(server);
    jobFile("job6", "/LTEXT /GWCF Friends\n/DEDUP " + dir_.file("dups.dat"), "0 1 0 0", kerio(), gws(server));
    const auto stored = [&] {
        std::vector<std::string> lines;
        std::istringstream text(readFile(dir_.file("seed/created.txt")));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const CommandResult first = runCommand(argv("job6"), "", env());
    const std::string firstLog = log("job6");
    EXPECT_NE(firstLog.find("QP Warning: failed to create contact, name=Team"), std::string::npos) << firstLog;
    EXPECT_EQ(firstLog.find("could not be created"), std::string::npos) << firstLog;
    EXPECT_EQ(stored(), (std::vector<std::string>{"Friends\tMember 1", "Friends\tMember 2", "Friends\tMember 3",
                                                  "Friends\tPerson P1", "Friends\tPerson P3"}))
        << firstLog << first.output;
    const std::size_t firstCreates = creates(server);

    // A finished run removes its job file: the same job is written again.
    jobFile("job6", "/LTEXT /GWCF Friends\n/DEDUP " + dir_.file("dups.dat"), "0 1 0 0", kerio(), gws(server));

    const CommandResult rerun = runCommand(argv("job6"), "", env());
    const std::string rerunLog = log("job6");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Friends\tMember 1", "Friends\tMember 2", "Friends\tMember 3",
                                                  "Friends\tPerson P1", "Friends\tPerson P3", "Friends\tTeam"}))
        << rerunLog << rerun.output << rerun.errors;
    EXPECT_EQ(creates(server), firstCreates + 1) << rerunLog; // the group alone
    EXPECT_NE(rerunLog.find("member Member 2 <m2@example.org> was created by an earlier run"), std::string::npos)
        << rerunLog;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
