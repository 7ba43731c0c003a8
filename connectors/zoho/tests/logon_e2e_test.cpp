// The logon against the fake Zoho account: the folder table it builds and
// its counts, report-only and probe calls, every failing step in one
// table, bad answers, and a log without secrets under /DEBUG and
// /CURLDEBUG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/logon.h"
#include "connectors/zoho/tests/zoho_fixture.h"
#include "connectors/zoho/zoho_state.h"

namespace qp::zoho::test {
namespace {

// A weekly series with one changed and one deleted instance, and a single
// event: two live events.
constexpr const char *kMainIcs = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                 "BEGIN:VEVENT\r\nUID:series-1\r\nSUMMARY:Weekly\r\nDTSTART:20240108T100000Z\r\n"
                                 "DTEND:20240108T110000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nEND:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nUID:series-1\r\nRECURRENCE-ID:20240115T100000Z\r\n"
                                 "SUMMARY:Weekly (moved)\r\nDTSTART:20240115T120000Z\r\nDTEND:20240115T130000Z\r\n"
                                 "END:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nUID:gone-1\r\nSUMMARY:Cancelled\r\nSTATUS:CANCELLED\r\n"
                                 "DTSTART:20240110T100000Z\r\nDTEND:20240110T110000Z\r\nEND:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nUID:single-1\r\nSUMMARY:Lunch\r\nDTSTART:20240111T120000Z\r\n"
                                 "DTEND:20240111T130000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// One short event, so the calendar seeded from this text is expected with a count of 1.
constexpr const char *kTeamIcs = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                 "BEGIN:VEVENT\r\nUID:team-1\r\nSUMMARY:Stand-up\r\nDTSTART:20240108T090000Z\r\n"
                                 "DTEND:20240108T091500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// Two cards, which the folder table must show as a Contacts count of 2.
constexpr const char *kCards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
                               "EMAIL:ann@example.org\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nFN:Bob Roe\r\n"
                               "EMAIL:bob@example.org\r\nEND:VCARD\r\n";

// Holds one engine job and one connector state per test. The usual order is seedAccount(), then
// QP_REQUIRE_ZOHO_FAKE, then logon(); the log helpers work only after logon(), because job_ is
// null until then.
class ZohoLogonTest : public ZohoAccountTest {
protected:
    // Logs off while the base fixture is still up, and only then lets the base tear down. The
    // result is dropped because some tests end with a logon that failed or was never completed.
    void TearDown() override {
        (void)zohoLogoff(state_);
        ZohoAccountTest::TearDown();
    }

    // Fills the account with counts that differ enough to tell the folders apart in the table.
    void seedAccount() {
        seedMail("Inbox", 3);
        seedMail("Inbox/Work", 2, 100);
        // 450 is more than two full pages of 200, so counting this folder has to cross page
        // borders and end on a partly filled page of 50.
        seedMail("Archive", 450, 200);
        // The calendar marked isdefault is expected in the table as "Calendar", not under its own
        // name "Main". Its text has four VEVENT blocks but a count of 2: the two blocks of
        // series-1 make one event, the cancelled gone-1 makes none, and single-1 makes the other.
        seedCalendar("Main", kMainIcs, R"({"name": "Ann's own", "isdefault": true})");
        // The caret separates levels in the table's paths, as in "Inbox^Work", so a caret inside a
        // calendar's name has to come out as a slash: "Team/Ops".
        seedCalendar("Team^Ops", kTeamIcs);
        seedFile("contacts.vcf", kCards);
        seedFile("tasks.json", R"([{"title": "Call Bob"}, {"title": "Write the plan"}, {"title": "Book rooms"}])");
    }

    // The engine's logon call with the job's switches.
    int logon(const std::string &parameters = "", LogonArguments arguments = {}) {
        // The old job is destroyed before the new one is built. Assigning the result of
        // make_unique alone would construct the second job while the first still existed.
        job_.reset();
        job_ = std::make_unique<qp::test::EngineJob>(parameters);
        // Only empty fields are filled in, so a test can set its own tag or database but cannot
        // pass an empty one through this helper.
        if (arguments.database.empty())
            arguments.database = kAnn;
        if (arguments.tag.empty())
            arguments.tag = "ZOHO";
        // state_ is not reset between calls. A test that logs on several times uses the same state
        // throughout, and whatever it set in state_ beforehand is what the logon starts from.
        return zohoLogon(state_, arguments);
    }
    // GetFolderNames takes a callback without a context argument, and the lambda captures nothing.
    // The static pointer is how it reaches the local vector, so this helper must not be nested or
    // run on two threads at once.
    std::vector<std::string> folderTexts() {
        static std::vector<std::string> *collected = nullptr;
        std::vector<std::string> texts;
        collected = &texts;
        (void)GetFolderNames(state_.folders, [](char *text) { collected->push_back(text); });
        // Cleared before returning so that no pointer to the finished call's vector is left
        // behind.
        collected = nullptr;
        return texts;
    }
    // Reads the log of the latest logon() call's job, and dereferences job_, so it must not be
    // called before logon().
    std::string logText() const { return qp::test::readFile(job_->systemDir() + "qplog.txt"); }
    bool logHas(const std::string &line) const { return job_->logHas(line); }
    std::string logLineStarting(const std::string &prefix) const { return job_->logLineStarting(prefix); }

    std::unique_ptr<qp::test::EngineJob> job_;
    // Tests change the refresh key or the transport's ceiling here before calling logon(), which
    // therefore has to honour the values it finds.
    ZohoState state_;
};

TEST_F(ZohoLogonTest, FoldersAndTheirCountsFromTheAccount) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE();
    ASSERT_EQ(logon(), 0) << logText() << fake_->output();
    // The order is part of the expectation: calendars first, then contacts, tasks and the mail
    // folders, with Archive ahead of Inbox although it was seeded last. The checks below rely on
    // these positions, 4 for Archive and 6 for Inbox^Work.
    EXPECT_EQ(folderTexts(), (std::vector<std::string>{
                                 "Calendar {QP:2:FCLASS:2}",
                                 "Team/Ops {QP:1:FCLASS:2}",
                                 "Contacts {QP:2:FCLASS:1}",
                                 "Tasks {QP:3:FCLASS:3}",
                                 "Archive {QP:450:FCLASS:0}",
                                 "Inbox {QP:3:FCLASS:0}",
                                 "Inbox^Work {QP:2:FCLASS:0}",
                             }));
    char path[kFolderPathSize];
    ASSERT_EQ(GetTrueFolder(state_.folders, 6, path), 0);
    EXPECT_STREQ(path, "Inbox^Work");
    // Indexes start at 0, so with seven folders 7 is the first one outside the table. The buffer
    // still holds "Inbox^Work" from the call before, which means the empty string can only come
    // from this call clearing it.
    EXPECT_EQ(GetTrueFolder(state_.folders, 7, path), 1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(state_.logon.accountId, kAccountId);
    EXPECT_TRUE(logHas("Logon for Zoho mail, database=ann@zoho.example, Tag=ZOHO, AdrType=0"));

    std::vector<std::string> starts;
    // The "&" after the id keeps an id that is merely the beginning of a longer one from matching.
    // The substring runs to the end of the query, so the comparison below also requires start to
    // be the last parameter.
    for (const auto &request : requests("messages"))
        if (request.query.find("folderId=" + state_.folders.folders[4].Id + "&") != std::string::npos)
            starts.push_back(request.query.substr(request.query.find("start=")));
    // The next start is the last one plus the messages received, not plus the limit: 1 + 200 =
    // 201, 201 + 200 = 401, 401 + 50 = 451. The short page does not end the listing; the empty
    // page at 451 does.
    EXPECT_EQ(starts, (std::vector<std::string>{"start=1", "start=201", "start=401", "start=451"}));
    for (const auto &request : requests("messages"))
        EXPECT_NE(request.query.find("&limit=200&"), std::string::npos) << request.query;
    expectNoRefusal();
    // Tasks are paged from offset 0, while contacts below are paged from page 1. Three tasks and
    // two cards fit the first page of 499.
    EXPECT_EQ(requests("tasks").at(0).query, "view=assignedtome&action=view&limit=499&from=0");
    EXPECT_EQ(requests("contacts").at(0).query, "per_page=499&page=1");
    EXPECT_EQ(requests("categories").at(0).query, "include=contacts.total_count");
}

// Three logons in a row on one state: a report-only tag, the literal text "NULL" in misc, and a
// probe with param 0. The first two give 0 and the probe gives 1.
TEST_F(ZohoLogonTest, ReportOnlyAndProbeSendNothing) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE();
    LogonArguments reportOnly;
    reportOnly.tag = "MRO7x";
    EXPECT_EQ(logon("", reportOnly), 0);
    EXPECT_TRUE(logHas("Logon for Migration Report Only"));
    LogonArguments nullMisc;
    nullMisc.misc = "NULL";
    EXPECT_EQ(logon("", nullMisc), 0);
    LogonArguments probe;
    probe.param = 0;
    EXPECT_EQ(logon("", probe), 1);
    // Checked once after all three calls, so a request sent by any of them would show up here.
    EXPECT_TRUE(fake_->requests().empty());
    EXPECT_TRUE(state_.folders.folders.empty());
}

TEST_F(ZohoLogonTest, NoTokenOrRefreshKeyReachesTheLogUnderDebugSwitches) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE();
    ASSERT_EQ(logon("/DEBUG^/CURLDEBUG"), 0) << logText();
    const std::string log = logText();
    // The token is taken from a request the fake received, so the search below looks for the value
    // that was really sent.
    const std::string authorization = requests("folders").at(0).headers.at("Authorization");
    const std::string token = authorization.substr(std::string("Zoho-oauthtoken ").size());
    // Searching for an empty string finds it at position 0, so an empty token would make the next
    // check fail for a misleading reason.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(kRefreshKey), std::string::npos);
    // The key is kept in scrambled form in the state, so that form must stay out of the log as
    // well.
    EXPECT_EQ(log.find(scrambled(kRefreshKey)), std::string::npos);
    // These two lines show that the headers and curl's debug output were in fact logged. Without
    // them the searches above would also pass on a log that had recorded nothing.
    EXPECT_NE(log.find("Authorization: *****"), std::string::npos);
    EXPECT_NE(log.find("curl debug: infotype="), std::string::npos);
}

TEST_F(ZohoLogonTest, DataDebugDumpsTheListsIndented) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE();
    ASSERT_EQ(logon("/DATADEBUG"), 0) << logText();
    const std::string folder = job_->systemDir() + "debug/" + kAnn + "/";
    for (const char *name :
         {"calendar_list.js", "category_list.js", "contact_list.js", "task_list.js", "folder_list.js"}) {
        const std::string text = qp::test::readFile(folder + name);
        // rfind with position 0 can match only at the very start, so this is a prefix test: an
        // opening brace, a line break and a tab mean the dump was indented.
        EXPECT_EQ(text.rfind("{\n\t", 0), 0u) << name << ": " << text.substr(0, 80);
        EXPECT_TRUE(logHas("QP Info: printed " + folder + name)) << name;
    }
}

// Each request of the logon failing in turn: the line logged and the
// result. Steps that the logon can go on without (tasks, mail folders)
// leave their folders out and give 0.
struct StepCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    const char *script;   // fake_zoho.py's script
    int result;           // of the logon
    const char *logStart; // the line's beginning
    // Compared as a prefix of each folder text, so a name is enough without its count.
    const char *absent;   // a folder text that must be missing, "" none
    // Lowering it makes an ordinary answer too large, which lets a case fail in the transport
    // while the fake's script stays empty.
    std::size_t ceiling = kResponseCeiling;
};

class ZohoLogonSteps : public ZohoLogonTest, public ::testing::WithParamInterface<StepCase> {};

// Runs one row of the table: seeds the full account, lets the script spoil one step, then checks
// the result, the log line and, where given, the missing folder.
TEST_P(ZohoLogonSteps, FailureLineAndResult) {
    const StepCase &c = GetParam();
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE(c.script);
    state_.transport.ceiling = c.ceiling;
    EXPECT_EQ(logon(), c.result) << logText();
    const std::string line = logLineStarting(c.logStart);
    EXPECT_FALSE(line.empty()) << logText();
    // Most rows give only the beginning of the line, so the request's name is checked separately
    // for all of them.
    EXPECT_NE(line.find("GET /"), std::string::npos) << "the line names the request: " << line;
    if (*c.absent) {
        for (const std::string &text : folderTexts())
            EXPECT_EQ(text.rfind(c.absent, 0), std::string::npos) << text;
    }
}

// Each script lists answers per request in turn, and {} stands for the normal answer. Statuses
// such as 403 fail at once and need one entry; a 500 or a cut answer is tried again, so five
// entries are needed to exhaust the tries. MessagePageCutShort lets the first page through and
// cuts the second five times. In CalendarElementsOfWrongType the 1 and the numeric uid 5 make the
// 2 passed over, while "c9" has a usable uid and is not counted.
INSTANTIATE_TEST_SUITE_P(
    Steps, ZohoLogonSteps,
    ::testing::Values(
        StepCase{"CalendarsRefused", R"({"calendars": [{"status": 403, "json": {"error": "x"}}]})", 4,
                 "QP Error: cannot read calendar, httpResponse=403 (GET /api/v1/calendars)", ""},
        StepCase{"CalendarsNoJson", R"({"calendars": [{"body": "<html>busy</html>"}]})", 4,
                 "QP Error: unable to parse zoho calendar data (GET /api/v1/calendars: the answer is no JSON", ""},
        StepCase{"CalendarsAnArray", R"({"calendars": [{"json": [1, 2]}]})", 4,
                 "QP Error: unable to parse zoho calendar data", ""},
        StepCase{"CalendarsOfWrongType", R"({"calendars": [{"json": {"calendars": "Main"}}]})", 4,
                 "QP Error: unable to parse zoho calendar data (GET /api/v1/calendars: \"calendars\" is no array)", ""},
        StepCase{"CalendarsOverTheCeiling", "{}", 4, "QP Error: cannot read calendar, httpResponse=0", "", 50},
        StepCase{
            "CalendarsCutShort",
            R"({"calendars": [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"calendars\": ["}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"calendars\": ["}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"calendars\": ["}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"calendars\": ["}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"calendars\": ["}]})",
            4, "QP Error: cannot read calendar, httpResponse=0", ""},
        StepCase{
            "CalendarsDroppedMidBody",
            R"({"calendars": [{"json": {"calendars": []}, "drop_after": 5}, {"json": {"calendars": []}, "drop_after": 5}, {"json": {"calendars": []}, "drop_after": 5}, {"json": {"calendars": []}, "drop_after": 5}, {"json": {"calendars": []}, "drop_after": 5}]})",
            4, "QP Error: cannot read calendar, httpResponse=0", ""},
        StepCase{"CategoriesMissing", R"({"categories": [{"status": 404, "json": {}}]})", 4,
                 "QP Error: unable to obtain contact category data (GET /api/v1/accounts/self/categories", ""},
        StepCase{"CategoriesNoJson", R"({"categories": [{"body": "x"}]})", 4,
                 "QP Error: unable to parse zoho contact category data", ""},
        StepCase{"ContactsRefused", R"({"contacts": [{"status": 401, "json": {}}]})", 4,
                 "QP Error: unable to obtain contacts data (GET /api/v1/accounts/self/contacts?per_page=499&page=1",
                 ""},
        StepCase{"ContactsNoJson", R"({"contacts": [{"body": "[]"}]})", 4,
                 "QP Error: unable to parse zoho contact data", ""},
        StepCase{"TasksRefused", R"({"tasks": [{"status": 403, "json": {}}]})", 0,
                 "QP Warning: Cannot obtain task list, error 403 (GET /api/tasks/", "Tasks "},
        StepCase{"TasksNoJson", R"({"tasks": [{"body": "{"}]})", 4, "QP Error: unable to parse zoho task data", ""},
        StepCase{
            "FoldersBusyFiveTimes",
            R"({"folders": [{"status": 500, "json": {}}, {"status": 500, "json": {}}, {"status": 500, "json": {}}, {"status": 500, "json": {}}, {"status": 500, "json": {}}]})",
            0, "QP Warning: Cannot obtain mail folders, error 500 (GET /api/accounts/2560000000019/folders)", "Inbox"},
        StepCase{"FoldersWithoutData", R"({"folders": [{"json": {"status": {"code": 200}}}]})", 4,
                 "QP Error: unable to parse Zoho folder data (GET /api/accounts/2560000000019/folders: no \"data\"",
                 ""},
        StepCase{
            "CalendarElementsOfWrongType",
            R"({"calendars": [{"json": {"calendars": [1, {"uid": 5, "name": "Five"}, {"uid": "c9", "name": 7}]}}]})", 0,
            "QP Warning: 2 calendars without a uid are passed over (GET /api/v1/calendars)", "Five"},
        StepCase{"CalendarWithoutAName", R"({"calendars": [{"json": {"calendars": [{"uid": "c9"}]}}]})", 0,
                 "QP Warning: calendar c9 has no name; it is offered under its uid (GET /api/v1/calendars)", ""},
        StepCase{"FolderElementsOfWrongType",
                 R"({"folders": [{"json": {"data": [{"folderId": 7, "path": "/Seven"}, "Eight"]}}]})", 0,
                 "QP Warning: 2 mail folders without a folderId or path are passed over (GET /api/accounts/", "Seven"},
        StepCase{"MessagePageOfWrongType", R"({"messages": [{"json": {"data": {"messageId": "1"}}}]})", 0,
                 "QP Warning: the count of mail folder ", ""},
        StepCase{"EventsRefused", R"({"events": [{"status": 403, "json": {}}, {}]})", 0,
                 "QP Warning: the events of calendar ", ""},
        StepCase{
            "MessagePageCutShort",
            R"({"messages": [{}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"}, {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"}]})",
            0, "QP Warning: the count of mail folder ", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZohoLogonTest, AFailedSignInEndsTheLogon) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE();
    // Replaced before logon(), which signs in with it. The account itself is fully seeded, so the
    // missing calendar request below can only be due to the sign-in.
    state_.logon.refreshKey = scrambled("1000.revoked");
    EXPECT_EQ(logon(), 4);
    EXPECT_TRUE(logHas("debug: return from com_ZohoAuthenticate: 4")) << logText();
    EXPECT_TRUE(requests("calendars").empty());
}

TEST_F(ZohoLogonTest, BusyAnswersWaitOnTheClockAndTheLogonGoesOn) {
    seedAccount();
    QP_REQUIRE_ZOHO_FAKE(R"({"calendars": [{"status": 429, "json": {}}, {"status": 429, "json": {}}, {}]})");
    const std::uint64_t before = clock_.monotonicMilliseconds();
    ASSERT_EQ(logon(), 0) << logText();
    const std::uint64_t waited = clock_.monotonicMilliseconds() - before;
    // The two 429 answers cause two waits, checked as a range because their total is not fixed.
    // The measurement spans the whole logon, so any other wait on this clock would count towards
    // the upper bound too.
    EXPECT_GE(waited, 3000u);
    EXPECT_LE(waited, 4996u);
    // Two refused requests and the one that was answered; the count of 2 below shows that the
    // retried answer was used in full.
    EXPECT_EQ(requests("calendars").size(), 3u);
    EXPECT_EQ(folderTexts().at(0), "Calendar {QP:2:FCLASS:2}");
}

} // namespace
} // namespace qp::zoho::test
