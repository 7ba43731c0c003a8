// The session after the logon, against the fake GroupWise server:
// RenewSession in the logon's own form, Logoff with and without a login
// (and the failed-items file it puts in place), the debug copies, the
// offline mode, and connections dropped during login and logout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64_group.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/codes.h"
#include "qp/com_job.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// For each way of logging on, a renewal must send one new loginRequest of the same kind, replace
// the session id and leave the user logged on.
TEST_F(LogonTest, RenewalLogsOnAgainInTheLogonsForm) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    const std::string keyFile = seed_.file("key.dat");
    // The first line is the application name, which the Trusted case expects back in its t:name
    // element. The second line is the key.
    qp::test::writeFile(keyFile, "migration\nk3y/with+signs==-0123456789abcdef0123456789abcdef\n");
    // The switches and credentials go into the logon, and auth is the piece of XML that the
    // renewal's request body must contain.
    struct RenewalCase {
        const char *name;
        std::string switches, userId, password, auth;
    };
    // In the Proxy case the user id "bob for ann" is taken apart: bob logs on with his own
    // password and ann becomes the proxy. The Trusted case has no password, and its switches name
    // the key file, with "^" between the parts.
    const RenewalCase cases[] = {
        {"Plain", "", "ann", "secret", "<m:auth type=\"t:PlainText\">\n<t:username>ann</t:username>\n"},
        {"Proxy", "", "bob for ann", "bob-pw",
         "<m:auth type=\"t:Proxy\">\n<t:username>bob</t:username>\n<t:password>bob-pw</t:password>\n"
         "<t:proxy>ann</t:proxy>\n"},
        {"Trusted", "/TRUSTED^/GWAPPKEY^" + keyFile, "ann", "",
         "<m:auth type=\"t:TrustedApplication\">\n<t:username>ann</t:username>\n<t:name>migration</t:name>\n"},
    };
    for (const RenewalCase &c : cases) {
        SCOPED_TRACE(c.name);
        newJob(c.switches);
        std::string userId = c.userId;
        ASSERT_EQ(logon(server, userId, c.password), LogonOk) << logText();
        const std::string first = state_->transport.SessionId;
        // The count of requests so far is also the index of the next one, so requests[before]
        // below is the renewal itself.
        const std::size_t before = server.requests().size();
        EXPECT_EQ(RenewSession(*state_), 1) << logText();
        const auto requests = server.requests();
        // This has to be an ASSERT: with no request sent, the index used on the next lines would
        // lie past the end.
        ASSERT_EQ(operationsFrom(requests, before), std::vector<std::string>{"loginRequest"});
        EXPECT_NE(requests[before].body.find(c.auth), std::string::npos) << requests[before].body;
        // The renewal carries no session header.
        EXPECT_EQ(requests[before].body.find("<soap:Header"), std::string::npos);
        EXPECT_FALSE(state_->transport.SessionId.empty());
        // The fake server hands out a new id for each login, so an unchanged id would mean that
        // the renewal's answer was not taken over.
        EXPECT_NE(state_->transport.SessionId, first);
        EXPECT_TRUE(state_->session.LoggedOn);
        EXPECT_EQ(Logoff(*state_), 0);
        // After the logoff no renewal is tried.
        EXPECT_EQ(RenewSession(*state_), 0);
        // The two further requests are the renewal and the logout. The RenewSession call after the
        // logoff adds none.
        EXPECT_EQ(server.requests().size(), before + 2);
    }
}

// A renewal refused at the HTTP level or without a session in its answer
// gives 0 with its reason in the log.
TEST_F(LogonTest, RenewalThatFails) {
    QP_REQUIRE_FIXTURES();
    // The three answers are used up in order: the first logon succeeds, the first renewal gets a
    // 401, and the second renewal gets an answer with a GroupWise code and no session.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "loginRequest", "delay": 0},
        {"action": "loginRequest", "status": 401, "fault": "Unauthorized"},
        {"action": "loginRequest", "code": 53273}]})");
    QP_REQUIRE_PEER(server);
    newJob();
    std::string userId = "ann";
    ASSERT_EQ(logon(server, userId, "secret"), LogonOk);
    EXPECT_EQ(RenewSession(*state_), 0);
    EXPECT_TRUE(logHas("QP Warning: LoginRequest failed with httpResponse 401"));
    EXPECT_EQ(RenewSession(*state_), 0);
    EXPECT_TRUE(logHas("QP Error: unable to obtain GW session ID"));
    // The old session id does not survive a failed renewal.
    EXPECT_EQ(state_->transport.SessionId, "");
    // Even without a session id the logoff sends its request, since the successful logon at the
    // start still counts. The next line finds that request as the server's last.
    EXPECT_EQ(Logoff(*state_), 0);
    EXPECT_EQ(server.requests().back().operation, "logoutRequest");
}

// The failed-ids file of an earlier run may be replaced only after a real login, so neither a
// logoff before any login nor one after a refused login may touch it.
TEST_F(LogonTest, LogoffWithoutALoginSendsNothingAndLeavesTheFailedIdsFile) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    const std::string failed = seed_.file("failed.txt");
    qp::test::writeFile(failed, "from the last run\n");
    newJob("/D327^" + failed);
    // Logoff is called before the first logon as well as twice after the refused one, and returns
    // 0 each time.
    EXPECT_EQ(Logoff(*state_), 0);
    std::string userId = "ann";
    EXPECT_EQ(logon(server, userId, "wrong"), LogonBadPassword);
    EXPECT_EQ(Logoff(*state_), 0);
    EXPECT_EQ(Logoff(*state_), 0);
    // The single request is the login with the wrong password. Three logoffs added nothing to it.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(qp::test::readFile(failed), "from the last run\n");
}

TEST_F(LogonTest, FailedIdsFileStartsAtLogonAndIsPutInPlaceAtLogoff) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    const std::string failed = seed_.file("failed.txt");
    qp::test::writeFile(failed, "from the last run\n");
    // The second switch, /D328, goes with the retryMode() check below. The first one names the
    // final file.
    newJob("/D327^" + failed + "^/D328");
    // Ids are collected in this work file in the job's folder, and the file named by the switch is
    // written only at logoff.
    const std::string work = job_->workDir() + "failedIds.tmp";
    // A leftover work file must not leak into the new list, so the logon has to remove it before
    // anything is collected.
    qp::test::writeFile(work, "left by a killed run\n");
    std::string userId = "ann";
    ASSERT_EQ(logon(server, userId, "secret"), LogonOk);
    EXPECT_TRUE(logHas("Failed Ids to be stored in " + failed));
    EXPECT_TRUE(state_->failedIds.collecting());
    EXPECT_TRUE(state_->failedIds.retryMode());
    EXPECT_FALSE(std::filesystem::exists(work)) << "the old work file is removed";
    // An item is added between beginFolder and endFolder, and the list is closed before Logoff
    // puts it in place.
    state_->failedIds.beginFolder(0, 0, "Mailbox");
    state_->failedIds.addFailedItem("I1.po1.100", "Hello");
    state_->failedIds.endFolder();
    EXPECT_EQ(Logoff(*state_), 0);
    EXPECT_EQ(com_GetGlobal(13, nullptr) >= 0, true);
    const std::string list = qp::test::readFile(failed);
    // The item's id and its subject are joined by a semicolon in the finished file.
    EXPECT_NE(list.find("msgid=I1.po1.100;Hello"), std::string::npos) << list;
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(LogonTest, DebugCopiesGoToTheUsersDebugFolder) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    // With /MAILDEBUG the folder takes its name from the user id as typed, here "bob for ann".
    // With /DATADEBUG it takes the name given after the "^".
    for (const std::string &switches : {std::string("/MAILDEBUG"), std::string("/DATADEBUG^run1")}) {
        SCOPED_TRACE(switches);
        newJob(switches);
        std::string userId = "bob for ann";
        ASSERT_EQ(logon(server, userId, "bob-pw"), LogonOk);
        EXPECT_EQ(Logoff(*state_), 0);
        // The debug folder lies below the system folder and not the work folder, so the copies
        // outlast the removal of the answers checked at the end of the loop.
        const std::string folder =
            job_->systemDir() + "debug/" + (switches == "/MAILDEBUG" ? "bob for ann" : "run1") + "/";
        // One copy for each answer of a whole session, from logon through the folder, category and
        // address book lists to logoff.
        for (const char *name : {"logonre.xml", "folderre.xml", "categorylist.xml", "ablistre.xml", "logoffre.xml"})
            EXPECT_TRUE(std::filesystem::exists(folder + name)) << folder << name;
        EXPECT_TRUE(logHas("debug: copied logon response to " + folder + "logonre.xml"));
        EXPECT_TRUE(logHas("debug: copied getFolderListRequest response to " + folder + "folderre.xml"));
        EXPECT_TRUE(logHas("debug: copied logoff response to " + folder + "logoffre.xml"));
        // The lists' answers are removed from the work folder once read.
        EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "logonre.xml"));
    }
}

TEST_F(LogonTest, OfflineModeContactsNoServer) {
    newJob("/FAKESERVER");
    LogonArguments arguments;
    arguments.userId = "ann";
    arguments.password = "secret";
    // An address where no server of this test listens, so a logon that tried to connect would not
    // come back with LogonOk.
    arguments.database = "https://127.0.0.1:1";
    EXPECT_EQ(Logon(*state_, arguments), LogonOk);
    EXPECT_TRUE(logHas("Fake login to GW server"));
    // An ASSERT, because the loop below indexes four entries.
    ASSERT_EQ(state_->folders.entries.size(), 4u);
    // The made-up folders come in this order, one for each class. They differ in FolderClass while
    // name, id and parent are the same for all four.
    const int classes[] = {CalendarFolder, AddressBookFolder, MailFolder, TaskFolder};
    for (std::size_t i = 0; i < 4; ++i) {
        const FolderEntry &entry = state_->folders.entries[i];
        EXPECT_EQ(entry.FolderClass, classes[i]);
        EXPECT_EQ(entry.Name, "Debug");
        EXPECT_EQ(entry.Id, "FAKEFID");
        EXPECT_EQ(entry.ParentId, "FAKEPARENT");
        EXPECT_EQ(entry.ItemCount, 1);
        EXPECT_TRUE(entry.CountKnown);
        EXPECT_EQ(entry.FolderKind, "");
    }
    // No curl handle is created at all, which shows that the transport was not even prepared.
    EXPECT_EQ(state_->transport.curl, nullptr);
    EXPECT_EQ(Logoff(*state_), 0);
    // Logoff empties the folder list, offline too.
    EXPECT_TRUE(state_->folders.entries.empty());
}

TEST_F(LogonTest, DroppedConnections) {
    QP_REQUIRE_FIXTURES();
    // Both attempts of a login dropped; then every attempt of a logout
    // (libcurl itself asks once more when a connection it kept is closed
    // unanswered, so a logout takes up to three).
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "loginRequest", "drop": true, "times": 2},
        {"action": "logoutRequest", "drop": true, "times": 3}]})");
    QP_REQUIRE_PEER(server);
    newJob();
    std::string userId = "ann";
    // One logon uses up both scripted drops, because it tries a second time by itself. The caller
    // sees one result, LogonBadDatabase.
    EXPECT_EQ(logon(server, userId, "secret"), LogonBadDatabase);
    EXPECT_TRUE(logHas("QP Warning: LoginRequest failed with httpResponse 0")) << logText();
    EXPECT_FALSE(state_->session.LoggedOn);
    EXPECT_EQ(Logoff(*state_), 0);

    // A new job on the same server: the login drops are spent, so this logon gets a normal answer,
    // while the logout drops are still waiting.
    newJob();
    ASSERT_EQ(logon(server, userId, "secret"), LogonOk);
    EXPECT_EQ(Logoff(*state_), 0);
    EXPECT_TRUE(logHas("QP Warning: failed to log off, httpResponse=0")) << logText();
    // A logout that fails still ends the session on this side, so the next Logoff has nothing left
    // to do and also returns 0.
    EXPECT_FALSE(state_->session.LoggedOn);
    EXPECT_EQ(Logoff(*state_), 0);
    // The dropped login tried twice, the good one once.
    std::size_t logins = 0, logouts = 0;
    for (const auto &request : server.requests()) {
        // The comparison gives 0 or 1, so adding it counts the matches.
        logins += request.operation == "loginRequest";
        logouts += request.operation == "logoutRequest";
    }
    EXPECT_EQ(logins, 3u);
    EXPECT_GE(logouts, 2u);
    // Two attempts of the code itself plus at most one repeated by libcurl make three.
    EXPECT_LE(logouts, 3u);
}

} // namespace
} // namespace qp::gws::test
