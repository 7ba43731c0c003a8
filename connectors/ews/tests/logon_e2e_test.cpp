// The real logon against the fake EWS server, the library called directly
// under the manual clock: NTLM and Basic logons, the retries and failures
// with their results and extended errors, the clouds and sides, delegate
// mailboxes, folder discovery in pages, public folders, and a job log that
// never shows the password. Every request must pass the fake's schema
// check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "connectors/ews/tests/logon_fixture.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/proxy_peers.h"

namespace qp::ews {
namespace {

using namespace logon_test;

// The configuration names only some of the folders. Deleted Items, Drafts, Inbox and Sent Items
// come from the fake's own mailbox, so the listing holds seven paths.
TEST_F(EwsLogon, NtlmLogonLearnsTheServerAndListsTheMailbox) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["NTLM"], "folders": [
        {"path": "Calendar", "class": "IPF.Appointment", "distinguished": "calendar"},
        {"path": "Contacts", "class": "IPF.Contact", "distinguished": "contacts", "items": 2},
        {"path": "Inbox/Projects", "items": 3}]})"))
        << server_->why();
    // The zone must be in place before the logon, which works out the zone names, the meeting time
    // zone and the UTC offset checked below. TearDown takes the source out again.
    platform::ZoneRules berlin = platform::zoneRulesForIanaZone("Europe/Berlin").value();
    platform::FixedTimeZoneSource zone(berlin);
    platform::setTimeZoneSource(&zone);
    ASSERT_EQ(logon("/DEBUG"), LogonOk);
    // The handshake: a NEGOTIATE (without a body), then the AUTHENTICATE
    // of the NTLM scheme with the GetFolder.
    int ntlm = 0;
    // An empty operation makes requests() return all recorded requests, so the handshake's first
    // message is counted whatever operation the fake filed it under. NTLM takes two messages from
    // the client, hence at least two; later connections may add more.
    for (const auto &request : requests("")) {
        auto header = request.headers.find("Authorization");
        ntlm += header != request.headers.end() && header->second.rfind("NTLM ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(ntlm, 2);
    EXPECT_TRUE(logHas("EWS server version: 15"));
    EXPECT_EQ(state_.logon.gExchangeVersion, 15);
    EXPECT_TRUE(state_.settings.gExchange15);
    // hierarchyPaths() sorts, so the order in which the server lists folders does not matter.
    // Levels are joined with '^' here, so "Inbox/Projects" from the configuration becomes
    // "Inbox^Projects".
    EXPECT_EQ(hierarchyPaths(), (std::vector<std::string>{"Calendar", "Contacts", "Deleted Items", "Drafts", "Inbox",
                                                          "Inbox^Projects", "Sent Items"}));
    EXPECT_EQ(state_.settings.CalendarFolderName, "Calendar");
    EXPECT_EQ(state_.settings.ContactsFolderName, "Contacts");
    // No Tasks folder is configured or listed above, so this name cannot have come from the
    // listing; it must still be filled in.
    EXPECT_EQ(state_.settings.TasksFolderName, "Tasks");
    EXPECT_TRUE(logHas("Contacts folder: Contacts"));
    EXPECT_TRUE(logHas("debug: gStandardName=W. Europe Standard Time"));
    EXPECT_TRUE(logHas("debug: Standard TZ W. Europe Standard Time -> W. Europe Standard Time"));
    EXPECT_NE(job_->logLineStarting("debug: gMeetingTimeZone=<t:MeetingTimeZone>"), "");
    // Berlin is one hour ahead of UTC in winter and two in summer, so +0200 shows that the offset
    // follows the clock's date and is not the zone's standard offset.
    EXPECT_EQ(state_.logon.gUtcOffset, "+0200") << "the manual clock's June";
    EXPECT_NE(
        job_->logLineStarting("Logon for Exchange Web Services, database=" + database() + ", user=" + kUser + "/*****"),
        "");
    // The expected text starts in the middle of its log line, after a part that the test leaves
    // open, so each line is searched. The count of 3 is the "items" value configured for
    // Inbox/Projects.
    bool listed = false;
    for (const std::string &line : job_->logLines())
        listed =
            listed || line.find(": type=0, path=Inbox/Projects (original: Projects), count=3") != std::string::npos;
    EXPECT_TRUE(listed);
    // The server's answers pass through files in the job's work folder. None of these three may be
    // left after a successful logon, even under /DEBUG.
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "fullfolders.xml"));
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "folders.xml"));
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "response.xml"));
    expectSchemaValid();
}

// One row describes one logon: how the fake answers, what the job passes in, and what must come
// out. The result and the log line are checked for every row, the other expectations only where
// the row asks for them.
struct FailureCase {
    const char *name;
    const char *config;     // the fake's configuration
    const char *parameters; // the job's switches
    const char *password;
    // An empty value makes logon() fall back to the address of the running fake; a row sets its
    // own only to reach a different host.
    const char *database; // "" the fake's
    int result;
    // Zero also switches off the comparison of errorText, so a row with 0 here may leave that text
    // empty.
    int extendedCode; // 0: none looked at
    const char *errorText;
    std::uint64_t waitedMilliseconds; // UINT64_MAX: not looked at
    const char *logLine;
};

// Zero cannot mean "not looked at", because it is a real expectation: those rows demand that the
// logon fails without waiting for a retry.
constexpr std::uint64_t kAnyWait = ~0ULL;

// "times" says how often the fake repeats an answer. With 1, the first GetFolder fails with status
// 500 and the retry succeeds; with 9 or 99 the fault is meant to outlast the retries.
// MailboxUnknown has status 500 too, but its fault text turns the result into LogonBadUser. The
// waits are totals on the manual clock: the repeated 401 answers add up to 15000 ms, the
// unresolved host to 4000 ms, and the 403 and FindFolder errors to none.
const FailureCase kFailures[] = {
    {"FourUnauthorizedAnswers", R"({"auth": ["NTLM"]})", "", "wrong", "", LogonBadUser, 103,
     "QP Error: invalid user name or password", 15'000, "QP Info: HTTP error 401, faultstring=, retrying connection"},
    {"ServerErrorThenAnswer",
     R"({"answers": [{"operation": "GetFolder", "status": 500, "fault": "Busy", "times": 1}]})", "", kPassword, "",
     LogonOk, 0, "", kAnyWait, "EWS server version: 15"},
    {"NoServerVersion", R"({"answers": [{"operation": "GetFolder", "no_server_version": true}]})", "", kPassword, "",
     LogonNoConnection, 105, "QP Error: cannot find EWS server", kAnyWait, "EWS server version: 0"},
    {"MailboxUnknown",
     R"({"answers": [{"operation": "GetFolder", "status": 500, "times": 99,
                      "fault": "The SMTP address has no mailbox associated with it."}]})",
     "", kPassword, "", LogonBadUser, 0, "", kAnyWait, "QP Error: SMTP address has no associated mailbox"},
    {"HostNotFound", "{}", "", kPassword, "nohost.invalid", LogonBadDatabase, 102,
     "QP Error: invalid server name (EWS: Could not resolve host: nohost.invalid)", 4'000,
     "QP Error: invalid server name (EWS: Could not resolve host: nohost.invalid)"},
    {"OtherStatus", R"({"answers": [{"operation": "GetFolder", "status": 403, "fault": "Forbidden", "times": 9}]})", "",
     kPassword, "", LogonNoConnection, 104, "QP Error: HTTP Response 403 (faultstring=Forbidden)", 0,
     "QP Error: HTTP Response 403 (faultstring=Forbidden)"},
    {"FindFolderErrorAnswer", R"({"answers": [{"operation": "FindFolder", "codes": ["ErrorFolderNotFound"]}]})", "",
     kPassword, "", LogonBadUser, 108,
     "QP Error: FindFolder failed with error 'The specified folder could not be found in the store.'", 0,
     "QP Error: FindFolder failed with error 'The specified folder could not be found in the store.'"},
    {"FindFolderRefused",
     R"({"answers": [{"operation": "FindFolder", "status": 400, "fault": "Bad request", "times": 9}]})", "", kPassword,
     "", LogonNoConnection, 106, "QP Error: FindFolder, HTTP Response=400 (EWS: Bad request)", 0,
     "QP Error: FindFolder, HTTP Response=400 (EWS: Bad request)"},
};

// Joins the shared fixture with the table, so each row runs as a test of its own with a fresh
// fake, clock and connector state. No row sees the waits or folders of another.
class EwsLogonFailures : public EwsLogon, public ::testing::WithParamInterface<FailureCase> {};

// Runs the probe and the real logon for one row through logon(), then compares only what the row
// specifies. The job stays open afterwards, so the extended error and the log can still be read.
TEST_P(EwsLogonFailures, GiveTheirResultAndExtendedError) {
    const FailureCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(c.config)) << server_->why();
    EXPECT_EQ(logon(c.parameters, "EWS", 1, kUser, c.password, c.database), c.result);
    if (c.extendedCode != 0) {
        const ExtendedError error = extendedError();
        EXPECT_EQ(error.code, c.extendedCode);
        EXPECT_EQ(error.text, c.errorText);
    }
    if (c.waitedMilliseconds != kAnyWait) {
        // The clock belongs to the fixture and moves only by the waits, so its reading is the
        // total time this logon spent waiting between tries.
        EXPECT_EQ(clock_.monotonicMilliseconds(), c.waitedMilliseconds);
    }
    EXPECT_TRUE(logHas(c.logLine)) << c.logLine;
    // A failed logon must leave no folders behind, also when GetFolder succeeded and only the
    // later FindFolder failed.
    if (c.result != LogonOk) {
        EXPECT_EQ(state_.folders.size(), 0u);
    }
    expectSchemaValid();
}

// The row's name becomes part of the test's name. GoogleTest needs it to be unique and made of
// letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Answers, EwsLogonFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// The first folder in the answer is well formed, while the second one's id lacks its closing
// quote. The listing counts as a whole: the good folder is dropped too, and the logon fails
// instead of going on with half a mailbox.
TEST_F(EwsLogon, ADamagedListingListsNoFolder) {
    QP_REQUIRE_FIXTURES();
    // The file is placed outside seed_, because the fake fills its mailbox from that folder.
    const std::string answer = seed_.file("../damaged-findfolder.xml");
    test::writeFile(answer,
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope><s:Header><h:ServerVersionInfo "
                    "MajorVersion=\"15\"/></s:Header><s:Body><m:FindFolderResponse><m:ResponseMessages>"
                    "<m:FindFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                    "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Folders><t:Folder><t:FolderId Id=\"good\"/>"
                    "<t:DisplayName>Good</t:DisplayName></t:Folder><t:Folder><t:FolderId Id=\"open/>"
                    "<t:DisplayName>Open</t:DisplayName></t:Folder></t:Folders></m:RootFolder>"
                    "</m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse></s:Body></s:Envelope>");
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"], "answers": [{"operation": "FindFolder", "body_file": ")" + answer +
                            R"("}]})"))
        << server_->why();
    EXPECT_EQ(logon("", "EWSR"), LogonNoConnection);
    EXPECT_NE(job_->logLineStarting("QP Error: the folder list " + job_->workDir() +
                                    "fullfolders.xml is damaged: a folder id has no closing quote"),
              "");
    EXPECT_EQ(state_.folders.size(), 0u);
}

TEST_F(EwsLogon, FourUnauthorizedAnswersAreFourConnections) {
    QP_REQUIRE_FIXTURES();
    // Basic needs no handshake, so each try shows up as one GetFolder and the number of requests
    // is the number of tries. Under NTLM the handshake messages would blur that count.
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    EXPECT_EQ(logon("", "EWSR", 1, kUser, "wrong"), LogonBadUser);
    EXPECT_EQ(requests("GetFolder").size(), 4u);
    // The detail carries the HTTP status behind the failure; the table of failures above compares
    // only code and text.
    EXPECT_EQ(extendedError().detail, 401);
}

TEST_F(EwsLogon, ProbeSendsNothing) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer()) << server_->why();
    // The job is made by hand because logon() would go straight on to the real logon. The fake is
    // running, so an empty request list means that the probe sent nothing, not that nothing could
    // be reached.
    job_ = std::make_unique<test::EngineJob>("");
    EXPECT_EQ(probeLogon(state_, kPassword, "EWS"), LogonContinue);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(EwsLogon, EmptyUserIsRefusedBeforeAnyRequest) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer()) << server_->why();
    // The server and the password are good here, so the empty user id alone causes the refusal.
    EXPECT_EQ(logon("", "EWS", 1, ""), LogonBadUser);
    EXPECT_TRUE(server_->requests().empty());
}

// ---- Clouds and sides ----

TEST_F(EwsLogon, EachCloudAsksItsOwnHost) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    const std::string host = database();
    // Each cloud's host setting points to the same fake but with its own path prefix, so the path
    // of a request reveals which setting was used. For "dod", MicrosoftEwsHostDod becomes the
    // fake's address plus "/dod", and the request must arrive at /dod/EWS/Exchange.asmx. Worldwide
    // uses the setting's name without a suffix.
    for (const char *name : {"worldwide", "gcchigh", "dod", "china"}) {
        const std::string suffix = std::string(name) == "worldwide" ? ""
                                   : name[0] == 'g'                 ? "GccHigh"
                                   : name[0] == 'd'                 ? "Dod"
                                                                    : "China";
        settings_.set("MicrosoftEwsHost" + suffix, host + "/" + name);
    }
    // An empty database means that the server value is built from the path; a null graphLine means
    // that the log is not searched for a Graph host.
    struct Cloud {
        const char *database;
        std::string path;
        const char *graphLine;
    };
    // "GCCHIGH" is in capitals on purpose: the cloud is recognised whatever the case, and the log
    // repeats the name as it was given.
    const Cloud clouds[] = {
        {"worldwide", "/worldwide/EWS/Exchange.asmx", "graph.microsoft.com for cloud environment 'worldwide'"},
        {"GCCHIGH", "/gcchigh/EWS/Exchange.asmx", "graph.microsoft.us for cloud environment 'GCCHIGH'"},
        {"dod", "/dod/EWS/Exchange.asmx", "dod-graph.microsoft.us for cloud environment 'dod'"},
        {"china", "/china/EWS/Exchange.asmx", "microsoftgraph.chinacloudapi.cn for cloud environment 'china'"},
        {"", "/agency.us/EWS/Exchange.asmx", nullptr},
        {"", "/EWS/Exchange.asmx", nullptr},
    };
    for (const Cloud &cloud : clouds) {
        std::string server = cloud.database;
        // Cutting the fixed ending off the expected path leaves what the user would have typed:
        // "/agency.us/EWS/Exchange.asmx" gives the host plus "/agency.us", and
        // "/EWS/Exchange.asmx" gives the bare host.
        if (server.empty())
            server = host + cloud.path.substr(0, cloud.path.size() - std::string("/EWS/Exchange.asmx").size());
        // The one fake serves all rounds and its request list keeps growing, so the first request
        // of this round is the one at index `before`. The assertion on the size keeps that index
        // in range.
        const std::size_t before = server_->requests().size();
        EXPECT_EQ(logon("", "EWSR", 1, kUser, kPassword, server), LogonOk) << server;
        const auto sent = server_->requests();
        ASSERT_GT(sent.size(), before);
        EXPECT_EQ(sent[before].path, cloud.path) << server;
        if (cloud.graphLine) {
            bool found = false;
            for (const std::string &line : job_->logLines())
                found =
                    found || (line.rfind("Using servers ", 0) == 0 && line.find(cloud.graphLine) != std::string::npos);
            EXPECT_TRUE(found) << cloud.graphLine;
        }
        (void)logoffEws(state_);
    }
    expectSchemaValid();
}

TEST_F(EwsLogon, ADotUsServerUsesTheGovernmentGraphHost) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    // The value is no cloud name and its host is the local fake; the ".us" ending alone selects
    // the government Graph host.
    EXPECT_EQ(logon("", "EWSR", 1, kUser, kPassword, database() + "/agency.us"), LogonOk);
    EXPECT_TRUE(logHas("Using Graph server graph.microsoft.us"));
    EXPECT_EQ(state_.logon.gGraphHost, "graph.microsoft.us");
}

TEST_F(EwsLogon, AConsumerAddressTakesTheGraphRouteAndSendsNoEwsRequest) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer()) << server_->why();
    // No Graph server listens here: the Graph discovery fails at once.
    settings_.set("MicrosoftGraphHost", "127.0.0.1:1");
    // The server and the tag both ask for EWS, yet the user's outlook.com address decides the
    // route. The fake must therefore see no request, even though the Graph logon fails.
    EXPECT_EQ(logon("", "EWS", 1, "ann.example@outlook.com"), LogonNoConnection);
    EXPECT_TRUE(logHas("Logon for Microsoft Graph, user=ann.example@outlook.com/*****"));
    EXPECT_TRUE(logHas("QP Error: unable to retrieve Graph folders, error 0"));
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(EwsLogon, UndoLetsTheSourceCopyUseTheTargetSwitches) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    // The reader's own mask (NTLM for "EWS") finds no scheme it may use.
    EXPECT_EQ(logon("", "EWS", 1), LogonBadUser);
    (void)logoffEws(state_);
    // '^' separates one switch from the next and also a switch from its value, so this is /UNDO
    // followed by /AUTHHTTP2 with the value 1. Tag and reader argument are the same as in the
    // refused logon above; only the switches make the difference.
    EXPECT_EQ(logon("/UNDO^/AUTHHTTP2^1", "EWS", 1), LogonOk);
    // The call passed reader 1, so the 0 shows that /UNDO turned the side round, and with it the
    // authentication switch that applies.
    EXPECT_EQ(state_.logon.gReader, 0);
    EXPECT_EQ(state_.settings.gHttpAuth, static_cast<long>(CURLAUTH_BASIC));
}

TEST_F(EwsLogon, ModernAuthenticationWithoutAnyTokenEndsBeforeAnyRequest) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer()) << server_->why();
    EXPECT_EQ(logon("/AUTHEWSO", "EWS", 1, kUser, kPassword, "GCCHIGH"), LogonNoConnection);
    EXPECT_TRUE(logHas("QP Error: no service account or refresh token supplied"));
    // The login host and the scope are chosen from the cloud name before the missing token ends
    // the logon, so both can be checked although nothing was sent.
    EXPECT_EQ(state_.logon.gLoginHost, "login.microsoftonline.us");
    EXPECT_EQ(state_.logon.gEwsScope, "https://outlook.office365.us/.default");
    EXPECT_TRUE(server_->requests().empty());
}

// ---- Proxy ----

TEST_F(EwsLogon, TheProxySettingCarriesTheLogonUnlessTheSideRefusesIt) {
    QP_REQUIRE_FIXTURES();
    test::TinyproxyPeer proxy("proxy-user", "proxy-Secret");
    QP_REQUIRE_PEER(proxy);
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    const std::string setting =
        "host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";user=proxy-user;password=proxy-Secret";
    ASSERT_EQ(logon("/PROXY^" + setting, "EWSR"), LogonOk);
    EXPECT_EQ(state_.logon.gProxyHost, "127.0.0.1");
    EXPECT_EQ(state_.logon.gProxyPort, std::to_string(proxy.port()));
    // The proxy's log must name the fake's address as a target. A logon that had bypassed the
    // proxy would succeed as well, so the result alone proves nothing.
    EXPECT_NE(proxy.log().find("127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << proxy.log();
    for (const std::string &line : job_->logLines())
        EXPECT_EQ(line.find("proxy-Secret"), std::string::npos) << line;
    EXPECT_NE(job_->logLineStarting("Parsing proxy value "), "");
    (void)logoffEws(state_);

    // Counts the requests the proxy has logged so far. Each search starts one character after the
    // last hit, so no entry is counted twice.
    auto tunnels = [&] {
        const std::string log = proxy.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("Request ("); at != std::string::npos; at = log.find("Request (", at + 1))
            ++count;
        return count;
    };
    // Taken after the first logon and logoff, so any rise would come from the second logon. That
    // one has the same /PROXY value and differs only in /NOEWSPROXY.
    const std::size_t before = tunnels();
    ASSERT_EQ(logon("/PROXY^" + setting + "^/NOEWSPROXY", "EWSR"), LogonOk);
    EXPECT_EQ(tunnels(), before) << "the reader under /NOEWSPROXY goes direct";
}

// ---- Delegates ----

TEST_F(EwsLogon, ADelegateListsTheMailboxItNames) {
    QP_REQUIRE_FIXTURES();
    // The '&' is there to test the escaping: it must reach the request body as "&amp;", or the XML
    // would be malformed.
    const std::string boss = "r&d.lead@contoso.example";
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"], "mailbox": "r&d.lead@contoso.example"})", "assistant"))
        << server_->why();
    // The user id names the mailbox to read and the password argument is empty, so the logon can
    // only succeed with the assistant's credentials from the switch. The fake accepts that account
    // and no other.
    EXPECT_EQ(logon("/AUTHEWSD^assistant|" + std::string(kPassword), "EWSR", 1, boss, ""), LogonOk);
    const auto finds = requests("FindFolder");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_NE(
        finds[0].body.find("<t:Mailbox><t:EmailAddress>r&amp;d.lead@contoso.example</t:EmailAddress></t:Mailbox>"),
        std::string::npos);
    EXPECT_EQ(hierarchyPaths().size(), 4u);
    expectSchemaValid();
    // The password came in through the job's parameters this time, so it must be kept out of the
    // log on that way too.
    for (const std::string &line : job_->logLines())
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

// ---- Folder discovery ----

TEST_F(EwsLogon, TwelveHundredFoldersComeInThreePages) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"], "generate_folders": [{"under": "Inbox", "count": 1200}]})"))
        << server_->why();
    ASSERT_EQ(logon("", "EWSR"), LogonOk);
    const auto finds = requests("FindFolder");
    // Pages hold 500 folders. The 1200 generated ones and the mailbox's own four make 1204, which
    // takes pages of 500, 500 and 204 starting at the offsets checked below, in that order.
    ASSERT_EQ(finds.size(), 3u);
    int index = 0;
    for (const char *offset : {"Offset=\"0\"", "Offset=\"500\"", "Offset=\"1000\""})
        EXPECT_NE(finds[static_cast<std::size_t>(index++)].body.find(offset), std::string::npos) << offset;
    EXPECT_EQ(state_.folders.size(), 1204u);
    EXPECT_EQ(state_.folders.leftOut, 0u);
    expectSchemaValid();
}

TEST_F(EwsLogon, PublicFoldersTakeTheirPathsFromTheWalk) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"],
        "public_folders": [{"path": "Sales/East/Boston", "class": "IPF.Appointment"}, {"path": "Sales", "items": 2}]})"))
        << server_->why();
    ASSERT_EQ(logon("/EWSPUB", "EWSR"), LogonOk);
    EXPECT_TRUE(logHas("Reading from Public Folders"));
    EXPECT_TRUE(logHas("Retrieving subfolders of Sales^East"));
    EXPECT_EQ(state_.logon.gRootFolderId, "publicfoldersroot");
    // Only two folders are configured, but "Sales/East/Boston" implies the level between, so
    // Sales, Sales^East and Sales^East^Boston are expected.
    ASSERT_EQ(state_.folders.size(), 3u);
    // The map points into the folder table, so the entries must not be changed while it is in use.
    std::map<std::string, const folder_info *> byPath;
    for (const folder_info &entry : state_.folders.entries)
        byPath[entry.HierarchyPath] = &entry;
    // This has to stop the test when a path is missing: operator[] would insert a null pointer for
    // it, and the checks below would dereference that.
    ASSERT_TRUE(byPath.count("Sales") && byPath.count("Sales^East") && byPath.count("Sales^East^Boston"));
    EXPECT_EQ(byPath["Sales"]->DisplayPath, "Sales");
    EXPECT_EQ(byPath["Sales"]->TotalCount, 2);
    EXPECT_EQ(byPath["Sales^East"]->DisplayPath, "Sales/East");
    EXPECT_EQ(byPath["Sales^East^Boston"]->DisplayPath, "Sales/East/Boston");
    EXPECT_EQ(byPath["Sales^East^Boston"]->SortPath, "Sales/East/Boston");
    EXPECT_EQ(byPath["Sales^East^Boston"]->FolderClass, 2);
    // The parent link must agree with the path, as both describe the same place in the tree.
    EXPECT_EQ(byPath["Sales^East^Boston"]->ParentFolderId, byPath["Sales^East"]->FolderId);
    expectSchemaValid();
}

// ---- Secrets ----

TEST_F(EwsLogon, NoPasswordInTheLogUnderTheDebugSwitches) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"]})")) << server_->why();
    // These switches make the log as talkative as possible, the HTTP library's own trace included,
    // and that trace is where request headers could show up.
    ASSERT_EQ(logon("/DEBUG^/CURLDEBUG^/HPW", "EWSR"), LogonOk);
    // Neither the password nor the Basic credentials that carry it.
    for (const std::string &line : job_->logLines()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("YW5uQGNvbnRvc28uZXhhbXBsZTpTM2NyZXQtUHch"), std::string::npos) << line;
    }
    // Without these two checks the loop above would also pass on an empty log. They show that the
    // logon line and the trace were really written.
    EXPECT_NE(job_->logLineStarting("Logon for Exchange Web Services, database="), "");
    EXPECT_NE(job_->logLineStarting("curl debug: "), "");
}

} // namespace
} // namespace qp::ews
