// The logon's Graph and OneDrive steps as the engine drives them: the
// plug-in loaded (rows 40 and 41), com_Logon's probe and real call for the
// source or the target, com_GetFolderNames for the listing, against the
// fake EWS server (bearer tokens) and the Graph fake (app-only tokens, a
// seeded mailbox and OneDrive). The Graph route and its Inbox that decides
// the logon; OneDrive mode without modern authentication; a writer
// detaching to OneDrive whose user has no site (the error, or under
// /DETACHDYNAMIC the engine's local folder); a source listing its OneDrive.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kEwsRow = 40;
constexpr int kEwsTwinRow = 41;
const char *const kUser = "ann@contoso.example";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
// '+', '&' and '=' have a meaning in form-encoded data, so the sign-in works only if the secret is
// encoded on its way. It holds neither '^' nor '|', which separate the pieces in the job's
// parameters.
const char *const kAppSecret = "app+Secret&with=odd~chars";

// The callback gets nothing but the folder's text, so its target has to be a global. A test points
// this at its own vector before com_GetFolderNames and sets it back to null afterwards.
std::vector<std::string> *listed = nullptr;
void collectFolder(char *text) { listed->push_back(text); }

// A test seeds its folders, calls start() through QP_START and then logon(). The log helpers read
// through job_, so they work only once logon() has created it.
class GraphPluginLogon : public ::testing::Test {
protected:
    // Starts both fakes (the user's "mySite" as given) and writes the
    // installation's settings naming them; "" or why a peer is missing.
    std::string start(const std::string &mySite, const std::string &faults = "") {
        if (!qp::test::testCa().ready())
            return "no test CA";
        // Both arguments are pasted into the JSON as they are: `faults` is the inside of an array,
        // so it may be empty or hold complete objects separated by commas.
        const std::string config = std::string(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example",
                       "mySite": ")" +
                                   mySite + R"("}],
            "site": "contoso.sharepoint.com", "faults": [)" +
                                   faults + "]}";
        // One fake answers for sign-in and for Graph, which is why the settings below give the
        // same host for both. The tests fill graphSeed_ before this point.
        identity_ = std::make_unique<qp::test::FakeIdentityServer>(config, "", 1, graphSeed_.path());
        if (!identity_->running())
            return identity_->why() + identity_->output();
        // Started second, because its settings name the identity fake's host. It accepts bearer
        // tokens only, so the password "unused" plays no part.
        ews_ = std::make_unique<qp::test::FakeEwsServer>(
            ewsSeed_.path(), kUser, "unused", R"({"auth": ["Bearer"], "identity": ")" + identity_->host() + "\"}");
        if (!ews_->running())
            return ews_->why();
        // Written last, when the host is known, and before logon() loads the plug-in.
        qp::test::writeFile(data_.file("settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() +
                                                             "\nMicrosoftIdentityHost=" + identity_->host() +
                                                             "\nMicrosoftGraphHost=" + identity_->host() + "\n");
        return "";
    }

    // The engine's two calls for one side, under a job with `parameters`.
    int logon(const std::string &parameters, bool reader, const std::string &tag, int checkValue = 0) {
        // The old job must be gone before the next one is built. Assigning alone would construct
        // the new job while the old one still exists.
        job_.reset();
        job_ = std::make_unique<qp::test::EngineJob>(parameters);
        if (com_LoadLibraries(kEwsRow, kEwsTwinRow) != 0)
            return -1;
        const std::string database = "127.0.0.1:" + std::to_string(ews_->port());
        int result = LogonContinue;
        // Param 0 is the probe and 1 the real call. The buffers are made anew each round, so
        // whatever the probe writes into them does not reach the real call.
        for (int param : {0, 1}) {
            char text[12][1024] = {};
            int number = 0;
            (void)qp::copyToBuffer(text[0], kUser);
            (void)qp::copyToBuffer(text[1], "unused");
            (void)qp::copyToBuffer(text[2], database);
            (void)qp::copyToBuffer(text[10], tag);
            // The first argument is 1 for the source and 0 for the target. The tag in text[10]
            // selects the mode, "EWS" or "ONEDRIVE" in these tests.
            result = com_Logon(reader ? 1 : 0, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7],
                               &number, text[8], text[9], checkValue, param, 0, text[10], nullptr);
            // Only LogonContinue leads on to the real call; any other answer to the probe is the
            // result of the whole logon.
            if (param == 0 && result != LogonContinue)
                return result;
        }
        return result;
    }

    // '^' ends the parameter's name and '|' separates tenant, application and secret. Callers
    // append further parameters with another '^', as in appOnly("/AUTHEWSO") + "^/USEGRAPH".
    std::string appOnly(const char *name) const {
        return std::string(name) + "^contoso.example|" + kAppId + "|" + kAppSecret;
    }
    // Counts the requests whose path contains `part` anywhere, whatever their method or answer.
    std::size_t graphRequestsTo(const std::string &part) const {
        std::size_t count = 0;
        for (const auto &request : identity_->requests())
            count += request.path.find(part) != std::string::npos ? 1 : 0;
        return count;
    }
    std::string logText() const { return qp::test::readFile(job_->systemDir() + "qplog.txt"); }

    // The order matters: dataDir_ takes its path from data_, and the job and both servers,
    // declared last, are destroyed before the environment is restored and the folders go.
    qp::test::TempDir data_, graphSeed_, ewsSeed_;
    qp::test::ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    qp::test::ScopedEnv clock_{"QP_TEST_CLOCK", "manual"};
    std::unique_ptr<qp::test::FakeIdentityServer> identity_;
    std::unique_ptr<qp::test::FakeEwsServer> ews_;
    std::unique_ptr<qp::test::EngineJob> job_;
};

// A macro and not a function, because GTEST_SKIP returns only from the function it stands in;
// inside a helper the test body would run on without its servers.
#define QP_START(...)                                                                                                  \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        const std::string why = start(__VA_ARGS__);                                                                    \
        if (!why.empty())                                                                                              \
            GTEST_SKIP() << "peer not available: " << why;                                                             \
    } while (0)

// ---- The Graph route ----

TEST_F(GraphPluginLogon, TheGraphRouteListsTheMailboxThroughTheEngine) {
    for (const char *file : {"mail/Inbox/Clients/one.eml", "contacts/Friends/bob.vcf"}) {
        std::filesystem::create_directories(std::filesystem::path(graphSeed_.file(file)).parent_path());
        // The contact file gets the same mail text, since this test looks at folder names and
        // counts and not at the items.
        qp::test::writeFile(graphSeed_.file(file), "Subject: one\r\n\r\nx\r\n");
    }
    QP_START("https://contoso-my.sharepoint.com/personal/ann");
    ASSERT_EQ(logon(appOnly("/AUTHEWSO") + "^/USEGRAPH", true, "EWS"), LogonOk) << logText();
    EXPECT_TRUE(ews_->requests().empty()) << "Graph mode asks no EWS server";
    std::vector<std::string> folders;
    listed = &folders;
    char nothing[] = "";
    EXPECT_EQ(com_GetFolderNames(nothing, collectFolder), 0);
    listed = nullptr;
    // The number after "QP:" is 1 for just the two folders seeded with one file each. Subfolders
    // of the Inbox carry their parent's name before a '^', while the contact folder "Friends"
    // stands alone.
    EXPECT_EQ(folders, (std::vector<std::string>{
                           "Calendar {QP:0:FCLASS:2}", "Contacts {QP:0:FCLASS:1}", "Deleted Items {QP:0:FCLASS:0}",
                           "Drafts {QP:0:FCLASS:0}", "Friends {QP:1:FCLASS:1}", "Inbox {QP:0:FCLASS:0}",
                           "Inbox^Clients {QP:1:FCLASS:0}", "Sent Items {QP:0:FCLASS:0}", "Tasks {QP:0:FCLASS:3}"}));
    EXPECT_EQ(com_Logoff(1), 0);
}

TEST_F(GraphPluginLogon, AnInboxAnswered404EndsTheGraphLogon) {
    // The fault hits the Inbox request only. That one 404 is enough to end the logon, although
    // sign-in itself is left undisturbed.
    QP_START("", R"({"path": "/mailFolders/inbox$", "status": 404, "times": 0,
                    "json": {"error": {"code": "ErrorItemNotFound", "message": "not found"}}})");
    EXPECT_EQ(logon(appOnly("/AUTHEWSO") + "^/USEGRAPH", true, "EWS"), LogonNoConnection);
    EXPECT_TRUE(job_->logHas("QP Error: unable to retrieve Graph folders, error 404")) << logText();
    EXPECT_EQ(job_->logLineStarting("Graph Folder: "), "") << "no folder listed";
}

// ---- OneDrive ----

TEST_F(GraphPluginLogon, OneDriveWithoutModernAuthenticationWarnsAndEnds) {
    // No sign-in parameter is given, and both request lists stay empty: the decision falls before
    // either server is asked.
    QP_START("https://contoso-my.sharepoint.com/personal/ann");
    EXPECT_EQ(logon("", true, "ONEDRIVE"), LogonNoConnection);
    EXPECT_TRUE(job_->logHas("QP Warning: cannot access OneDrive, please use /AUTHEWSO")) << logText();
    EXPECT_TRUE(ews_->requests().empty());
    EXPECT_TRUE(identity_->requests().empty());
}

// The writer's counterpart of the case above: /DETACHREMOTE needs OneDrive, so the missing sign-in
// ends the logon with an error and not with a warning.
TEST_F(GraphPluginLogon, AWriterDetachingWithoutModernAuthenticationEnds) {
    QP_START("https://contoso-my.sharepoint.com/personal/ann");
    EXPECT_EQ(logon("/DETACHREMOTE", false, "EWS"), LogonNoConnection);
    EXPECT_TRUE(job_->logHas("QP Error: no access to OneDrive, use Modern Authentication (/AUTHEWSO)")) << logText();
    EXPECT_TRUE(ews_->requests().empty());
}

// Sign-in succeeds and the user is found, but the empty "mySite" leaves no site to look for a
// drive on, so no request for drives is made.
TEST_F(GraphPluginLogon, AWriterWhoseUserHasNoSiteHasNoOneDrive) {
    QP_START("");
    EXPECT_EQ(logon(appOnly("/AUTHEWSO2") + "^/DETACHREMOTE", false, "EWS"), LogonNoConnection);
    EXPECT_TRUE(job_->logHas("Writing attachments to OneDrive, UPN=ann@contoso.example")) << logText();
    EXPECT_TRUE(job_->logHas("QP Info: mySite is empty"));
    EXPECT_TRUE(job_->logHas("QP Error: no access to OneDrive for attachment uploads"));
    EXPECT_EQ(graphRequestsTo("/drives"), 0u);
    EXPECT_TRUE(ews_->requests().empty()) << "the logon ends before EWS";
}

// The user has no site here either, but /DETACHDYNAMIC turns the fatal error into a change of
// place: the logon succeeds and the files go to a local folder.
TEST_F(GraphPluginLogon, UnderDetachDynamicAWriterWithoutSiteDetachesLocally) {
    QP_START("");
    ASSERT_EQ(logon(appOnly("/AUTHEWSO2") + "^/DETACHDYNAMIC", false, "EWS"), LogonOk) << logText();
    // The buffer starts empty, so the assertion below fails if the engine has set no folder.
    char folder[1024] = "";
    (void)com_GetGlobal(14, folder);
    const std::string local = folder;
    ASSERT_FALSE(local.empty()) << logText();
    EXPECT_TRUE(std::filesystem::is_directory(local)) << local;
    EXPECT_TRUE(job_->logHas("QP Info: mySite is empty"));
    // The log must name the very folder the global returned, which ties the message to the place
    // really used.
    EXPECT_TRUE(job_->logHas("QP Info: will detach files to local drive " + local)) << logText();
    EXPECT_FALSE(job_->logHas("QP Error: no access to OneDrive for attachment uploads"));
    EXPECT_FALSE(job_->logHas("QP Info: all detached attachments will be uploaded to OneDrive"));
    // The logon goes on to EWS with the writer's token.
    EXPECT_TRUE(job_->logHas("EWS server version: 15"));
    // Each request recorded by the EWS fake must be free of schema errors; the operation's name
    // tells which one failed.
    for (const auto &request : ews_->requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
    EXPECT_EQ(com_Logoff(0), 0);
}

// A source in OneDrive mode: the set-up finds the drive, the listing gives
// the drive's folders with their file counts and, for CheckValue 1, the
// items shared with the user.
TEST_F(GraphPluginLogon, ASourceInOneDriveModeListsItsDrive) {
    // One file lies in the root, two in Documents and one in Reports, so that each level has a
    // count the listing can be checked against.
    for (const char *file :
         {"drive/top.txt", "drive/Documents/a.txt", "drive/Documents/b.txt", "drive/Documents/Reports/q1.xlsx"}) {
        std::filesystem::create_directories(std::filesystem::path(graphSeed_.file(file)).parent_path());
        qp::test::writeFile(graphSeed_.file(file), "x");
    }
    QP_START("https://contoso-my.sharepoint.com/personal/ann");
    // The CheckValue of 1 asks for the shared items; the count of "/sharedWithMe" requests below
    // shows that they are fetched exactly once.
    ASSERT_EQ(logon(appOnly("/AUTHEWSO"), true, "ONEDRIVE", 1), LogonOk) << logText() << identity_->output();
    EXPECT_FALSE(job_->logHas("Writing attachments to OneDrive, UPN=ann@contoso.example")) << "the source writes none";
    EXPECT_TRUE(job_->logHas("Number of OneDrive drives: 1")) << logText();
    EXPECT_FALSE(job_->logHas("QP Info: all detached attachments will be uploaded to OneDrive"));
    EXPECT_EQ(graphRequestsTo("/sharedWithMe"), 1u);

    std::vector<std::string> folders;
    listed = &folders;
    char nothing[] = "";
    EXPECT_EQ(com_GetFolderNames(nothing, collectFolder), 0);
    listed = nullptr;
    // Counts cover a folder's own files only: Documents shows 2, without the one in Reports.
    // "Shared With Me" is listed even with nothing in it.
    EXPECT_EQ(folders,
              (std::vector<std::string>{"Root {QP:1:FCLASS:0}", "Root^Documents {QP:2:FCLASS:0}",
                                        "Root^Documents^Reports {QP:1:FCLASS:0}", "Shared With Me {QP:0:FCLASS:0}"}));
    EXPECT_EQ(com_Logoff(1), 0);
}

} // namespace
