// The logon's OneDrive and Graph steps against the Graph fake: the
// attachment folder found over the root's pages or created, the user's site
// and drives, the local fallback under /DETACHDYNAMIC, consumer accounts,
// the Graph route's result and OneDrive mode's folder table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/ews/onedrive_logon.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

// Tests prepare the fake's drive and the members below, start it through QP_START_DETACHING,
// adjust state_ and then call the logon step. Seeds and user members have to be in place before
// the start, settings after it.
class OneDriveLogonTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // A default that a test can still replace before the start, as FallsBackOrFails does with
        // an empty mySite.
        userMembers_ = R"(, "mySite": "https://contoso-my.sharepoint.com/personal/ann")";
    }
    // What the logon settled before the set-up: a target detaching to
    // OneDrive.
    bool startDetaching(const std::string &configExtra = "", const std::string &address = "ann@contoso.example") {
        // On false the state is left alone and the macro prints why_.
        if (!start(configExtra, "", address))
            return false;
        state_.logon.gReader = 0;
        state_.settings.gDetach = true;
        state_.settings.gUPN = address;
        return true;
    }
    // Matches any part of the path, so each page fetched counts once and longer paths containing
    // `part` count too. The method keeps listing the root's children (GET) apart from creating a
    // folder there (POST).
    std::size_t requestsTo(const std::string &part, const std::string &method = "GET") const {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            if (request.method == method && request.path.find(part) != std::string::npos)
                ++count;
        return count;
    }
};

// A macro because ASSERT_TRUE returns from the function it stands in: here that ends the test
// itself, which a helper function could not do.
#define QP_START_DETACHING(...)                                                                                        \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(startDetaching(__VA_ARGS__)) << why_;                                                              \
    } while (0)

TEST_F(OneDriveLogonTest, FindsTheAttachmentFolderOnTheSecondPageOfA600ChildRoot) {
    // 599 files and the folder make 600 children. The two GETs expected below show that the search
    // went on to a second page, and the absent POST that the folder was found rather than created.
    for (int i = 0; i < 599; ++i)
        seed("drive/" + std::to_string(1000 + i) + ".txt");
    seedFolder("drive/Detached Migration Attachments");
    // Differs from the address the logon starts with, so that the checks on gUPN can tell the
    // looked-up name from the old one.
    upn_ = "ann.smith@contoso.example";
    // Gives the folder a known id, which gDriveFolderId must then equal.
    QP_START_DETACHING(R"(, "ids": {"drive/Detached Migration Attachments": "attach-id"})");
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_TRUE(logHas("Found UPN ann.smith@contoso.example"));
    EXPECT_EQ(state_.settings.gUPN, "ann.smith@contoso.example");
    EXPECT_EQ(state_.logon.gDriveFolderId, "attach-id");
    EXPECT_TRUE(state_.settings.gDetach);
    EXPECT_EQ(requestsTo("/drive/root/children"), 2u);
    EXPECT_EQ(requestsTo("/drive/root/children", "POST"), 0u);
    EXPECT_TRUE(logHas("Number of OneDrive drives: 1"));
    EXPECT_TRUE(logHas("OneDrive folder: name=Detached Migration Attachments, id=attach-id"));
    EXPECT_TRUE(logHas("QP Info: all detached attachments will be uploaded to OneDrive"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(OneDriveLogonTest, CreatesTheFolderWhenMissingAndLetsGraphRenameAroundAFile) {
    // Only a file bears the name, so the search must not take it for the folder.
    seed("drive/Detached Migration Attachments", "a file of that name");
    QP_START_DETACHING();
    // Skips the whole test, the creation checks included, when the type definitions are absent.
    if (!std::filesystem::exists(qp::test::serversFolder() +
                                 "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts"))
        GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_TRUE(logHas("Attempting to create attachment directory"));
    EXPECT_TRUE(logHas("QP Info: attachment directory created"));
    EXPECT_FALSE(state_.logon.gDriveFolderId.empty());
    EXPECT_TRUE(state_.settings.gDetach);
    for (const auto &request : graph_->requests()) {
        if (request.method != "POST" || request.path.find("/drive/root/children") == std::string::npos)
            continue;
        EXPECT_EQ(request.schemaError, "") << "the body keeps to driveItem";
        // Compared as text, so the order of the members counts as well. With "rename" Graph picks
        // a free name instead of answering with a conflict.
        EXPECT_EQ(request.body, R"({"name":"Detached Migration Attachments","folder":{},)"
                                R"("@microsoft.graph.conflictBehavior":"rename"})");
    }
    // Graph renamed the new folder around the file.
    const std::string listing = qp::test::readFile(job_->workDir() + "onedrive.js");
    // The closing quote after the 1 makes this the new folder's whole name, which the file's own
    // entry cannot match.
    EXPECT_NE(listing.find("\"name\": \"Detached Migration Attachments 1\""), std::string::npos) << listing;
}

TEST_F(OneDriveLogonTest, AFolderThatCannotBeCreatedSwitchesDetachingOff) {
    QP_START_DETACHING(R"(, "faults": [{"method": "POST", "path": "/drive/root/children", "status": 403,
        "json": {"error": {"code": "accessDenied", "message": "no"}}}])");
    // The refused creation does not fail the logon: the result stays 0 and only detaching goes
    // off.
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_TRUE(logHas("QP Info: unable to create attachment directory"));
    EXPECT_FALSE(state_.settings.gDetach);
    EXPECT_FALSE(logHas("QP Info: all detached attachments will be uploaded to OneDrive"));
}

TEST_F(OneDriveLogonTest, TheRootNeedsNoFolder) {
    QP_START_DETACHING();
    state_.settings.gAttachFolderName = "ROOT";
    // A leftover id has to be cleared, since an empty one goes with the root.
    state_.logon.gDriveFolderId = "stale";
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "");
    EXPECT_EQ(requestsTo("/drive/root/children"), 0u);
}

// One way of having no OneDrive. `result` is what the set-up returns, 0 to go on and 4 to fail,
// and `line` is the start of a log line that must appear.
struct NoSite {
    const char *name;
    bool dynamic;
    const char *fault; // "" for an empty mySite, else a fault on the drives
    int result;
    const char *line;
};

// Lets GoogleTest show the case's name in its messages instead of the struct's raw bytes.
void PrintTo(const NoSite &c, std::ostream *os) { *os << c.name; }

class OneDriveNoSiteTest : public OneDriveLogonTest, public ::testing::WithParamInterface<NoSite> {};

TEST_P(OneDriveNoSiteTest, FallsBackOrFails) {
    const NoSite &c = GetParam();
    // Has to come before the start, like the default it replaces.
    if (!*c.fault)
        userMembers_ = R"(, "mySite": "")";
    QP_START_DETACHING(*c.fault ? std::string(R"(, "faults": [)") + c.fault + "]" : std::string());
    state_.settings.gDetachDynamic = c.dynamic;
    EXPECT_EQ(setUpOneDriveForAttachments(state_), c.result);
    EXPECT_NE(logLineStarting(c.line), "") << qp::test::readFile(job_->systemDir() + "qplog.txt");
    // With `dynamic` off the result 4 already fails the logon, so gDetach is not looked at.
    if (c.dynamic) {
        EXPECT_FALSE(state_.settings.gDetach);
    }
}

// Both causes run with and without gDetachDynamic. With it they end alike, with 0 and the same
// line; without it both give 4, but the line tells an empty site from refused drives.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneDriveNoSiteTest,
    ::testing::Values(NoSite{"EmptySiteDynamic", true, "", 0, "QP Info: will detach files to local drive"},
                      NoSite{"EmptySite", false, "", 4, "QP Error: no access to OneDrive for attachment uploads"},
                      NoSite{"NoDrivesDynamic", true, R"({"path": "/drives$", "status": 403, "times": 0})", 0,
                             "QP Info: will detach files to local drive"},
                      NoSite{"NoDrives", false, R"({"path": "/drives$", "status": 403, "times": 0})", 4,
                             "QP Error: logon failed due to no OneDrive access"}),
    [](const ::testing::TestParamInfo<NoSite> &info) { return info.param.name; });

TEST_F(OneDriveLogonTest, AConsumerAccountUsesItsOwnDrives) {
    seedFolder("drive/Detached Migration Attachments");
    QP_START_DETACHING(R"(, "secrets": {"consumers": "cs"}, "refresh_tokens": {"rt-1": "ann@contoso.example"})");
    // Graph's /me paths need a signed-in user, so the test trades the refresh token configured
    // above for a token of ann's.
    state_.logon.gGraphToken = graph_->userToken("consumers", "c", "cs", "rt-1");
    ASSERT_FALSE(state_.logon.gGraphToken.empty()) << graph_->output();
    // With this set the set-up goes to /me/drives, and no complaint about an empty mySite may
    // appear.
    state_.logon.gConsumerAccount = true;
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_EQ(requestsTo("/v1.0/me/drives"), 1u);
    EXPECT_FALSE(logHas("QP Info: mySite is empty"));
    EXPECT_FALSE(state_.logon.gDriveFolderId.empty());
}

TEST_F(OneDriveLogonTest, AMySiteAnswerThatIsNotJsonIsAskedForThreeTimes) {
    // The fault's path is written with a plain @, while the recorded path counted below has %40.
    QP_START_DETACHING(R"(, "faults": [{"path": "/users/ann@contoso.example\\?.*mySite", "status": 200,
        "body": "<html>", "times": 0}])");
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 4);
    // The drives under this user would match this part too, so exactly 3 means that only the user
    // was asked for, three times over.
    EXPECT_EQ(requestsTo("/v1.0/users/ann%40contoso.example"), 3u);
    EXPECT_TRUE(logHas("QP Info: unable to retrieve mySite, error=200"));
    // After the third useless answer the set-up treats the account as a consumer one and tries
    // /me/drives once, which still ends in 4 here.
    EXPECT_TRUE(state_.logon.gConsumerAccount);
    EXPECT_EQ(requestsTo("/v1.0/me/drives"), 1u);
}

TEST_F(OneDriveLogonTest, AnAddressWithAQuoteIsQuotedInTheFilter) {
    upn_ = "obrien@contoso.example";
    QP_START_DETACHING("", "o'brien@contoso.example");
    EXPECT_EQ(setUpOneDriveForAttachments(state_), 0);
    EXPECT_TRUE(logHas("Found UPN obrien@contoso.example"));
    bool filtered = false;
    // OData doubles a quote inside a quoted text, so o'brien becomes 'o''brien', escaped as
    // %27o%27%27brien. Either spelling of the dollar sign will do. If several requests go to this
    // path, the last one decides.
    for (const auto &request : graph_->requests())
        if (request.path == "/v1.0/users")
            filtered =
                request.query.find("%24filter=mail%20eq%20%27o%27%27brien%40contoso.example%27") != std::string::npos ||
                request.query.find("$filter=mail%20eq%20%27o%27%27brien%40contoso.example%27") != std::string::npos;
    EXPECT_TRUE(filtered);
}

// A failing inbox is enough to fail the whole route with 4, and the log line carries the HTTP
// status.
TEST_F(OneDriveLogonTest, TheGraphRouteFailsWithTheInbox) {
    QP_START_GRAPH(R"(, "faults": [{"path": "/mailFolders/inbox$", "status": 404, "times": 0}])");
    EXPECT_EQ(discoverGraphAtLogon(state_), 4);
    EXPECT_TRUE(logHas("QP Error: unable to retrieve Graph folders, error 404"));
}

TEST_F(OneDriveLogonTest, OneDriveModeListsTheDriveLibrariesAndSharedItems) {
    seed("drive/Documents/a.txt");
    seed("sites/Shared Documents/b.txt");
    QP_START_GRAPH(R"(, "shared": [{"id": "s1", "name": "x.docx", "createdDateTime": "2024-02-03T04:05:06Z",
        "remoteItem": {"id": "r1", "parentReference": {"driveId": "d1"}}}])");
    // The two calls below differ in this setting and in the second argument: 1 with it on, 0 with
    // it off.
    state_.settings.d319e = true;
    EXPECT_EQ(listOneDriveAtLogon(state_, 1), 0);
    // Asserted rather than expected because the next lines dereference the entry.
    ASSERT_NE(entry("Shared With Me"), nullptr);
    EXPECT_EQ(entry("Shared With Me")->FolderId, "shared");
    EXPECT_EQ(entry("Shared With Me")->TotalCount, 1);
    // The ^ joins the levels of a folder's name: the drive's folders stand under Root, the site's
    // library under SharePoint.
    EXPECT_NE(entry("Root^Documents"), nullptr);
    EXPECT_NE(entry("SharePoint^Shared Documents"), nullptr);

    // Emptied so that the count of 2 comes from the second call alone.
    state_.folders.entries.clear();
    state_.settings.d319e = false;
    EXPECT_EQ(listOneDriveAtLogon(state_, 0), 0);
    EXPECT_EQ(entries().size(), 2u) << "Root^Documents and Root only";
    EXPECT_EQ(entry("Shared With Me"), nullptr);
}

} // namespace
} // namespace qp::ews::test
