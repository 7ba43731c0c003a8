// The end of a session on a scripted connection: LOGOUT only after a
// logon, the TCP warning after a receive time-out, the incremental UID file
// that the logoff writes and the next run reads, and the failed-items file
// handed over.
#include "connectors/imap/session_end.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/imap/folder_list.h"
#include "connectors/imap/tests/scripted_session.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

// Plays peer replies written in advance to Logoff and GetFolderNames, then checks the bytes sent,
// the job's log and the files left on disk. Folder texts arrive through a plain function, which
// reaches the running test's vector by way of this file-level pointer; the fixture sets it for as
// long as it lives. A test may connect again on the same state, which is how a second run follows
// a first.
std::vector<std::string> *reported = nullptr;
void collectFolder(char *text) { reported->push_back(text); }

// The checks that this text is absent mean something only while it matches the logged wording; the
// time-out test, which wants it present, shows that it does.
const char *const kWarning = "QP Warning: TCP errors have occurred, check migration for missing data";

class SessionEndTest : public ScriptedSessionTest {
protected:
    SessionEndTest() { reported = &folders; }
    ~SessionEndTest() override { reported = nullptr; }
    // The peer stays connected after its last chunk, so a read past the script ends in the
    // one-second time-out and not in a closed connection.
    void connect(std::vector<std::string> chunks, bool loggedOn = true) {
        connectTo(state, std::move(chunks), false, loggedOn);
    }
    // Gives the bytes of the latest connection only, and needs one connect before it.
    std::string sent() const { return network.connections().back()->sent; }

    std::vector<std::string> folders;
    const test::TempDir dir;
};

TEST_F(SessionEndTest, LogoutOnlyAfterALogon) {
    connect({}, false);
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(sent(), "");
    EXPECT_FALSE(state.transport.channel);
    EXPECT_FALSE(job.logHas(kWarning));

    connect({"* BYE logging out\r\nabcd OK LOGOUT completed\r\n"});
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(sent(), "abcd LOGOUT\r\n");
    EXPECT_FALSE(state.transport.HaveLoggedon);
    EXPECT_FALSE(job.logHas(kWarning));
}

TEST_F(SessionEndTest, ReceiveTimeoutWarnsAfterTheLogoutAttempt) {
    connect({});
    std::string line;
    // The connect has used up the greeting, so nothing is left to read and the time-out is what
    // fails here.
    ASSERT_LT(ReadResponseLine(state, line), 0);
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(sent(), "abcd LOGOUT\r\n");
    EXPECT_TRUE(job.logHas(kWarning));
}

// A run lists two folders and keeps their UIDNEXT and UIDVALIDITY; the
// rerun reads them back and reports each folder's RECENT count.
TEST_F(SessionEndTest, IncrementalUidFileCarriesARunToTheNext) {
    const std::string uids = dir.path() + "uids.txt";
    const std::string list = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Sent\"\r\nabcd OK done\r\n";
    state.settings.gSyncStatePath = uids;
    connect({list, "* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UIDNEXT 9]\r\n* OK [UIDVALIDITY 77]\r\nA101-00000 OK\r\n",
             "* 5 EXISTS\r\n* 2 RECENT\r\n* OK [UIDNEXT 40]\r\n* OK [UIDVALIDITY 78]\r\nA101-00001 OK\r\n",
             "abcd OK LOGOUT\r\n"});
    ASSERT_EQ(GetFolderNames(state, collectFolder), 0);
    EXPECT_TRUE(job.logHas("0 folders read from incremental migration file"));
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX {QP:3:FCLASS:0}", "Sent {QP:5:FCLASS:0}"}));
    EXPECT_EQ(Logoff(state), 0);
    // A row holds the quoted name, UIDNEXT and UIDVALIDITY, parted by tabs: 9 and 77 come from the
    // INBOX reply.
    EXPECT_EQ(test::readFile(uids), "\"INBOX\"\t9\t77\r\n\"Sent\"\t40\t78\r\n");
    EXPECT_TRUE(state.folders.FolderList.empty());

    folders.clear();
    // No UIDNEXT or UIDVALIDITY is sent this time, so the 40 and 78 checked below can only have
    // come from the file.
    connect({list, "* 4 EXISTS\r\n* 1 RECENT\r\nA101-00000 OK\r\n", "* 5 EXISTS\r\n* 0 RECENT\r\nA101-00001 OK\r\n"});
    ASSERT_EQ(GetFolderNames(state, collectFolder), 0);
    EXPECT_TRUE(job.logHas("2 folders read from incremental migration file"));
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX {QP:1:FCLASS:0}", "Sent {QP:0:FCLASS:0}"}));
    EXPECT_EQ(state.folders.FolderList[1].LastUid, 40u);
    EXPECT_EQ(state.folders.FolderList[1].LastUidValidity, 78u);
}

TEST_F(SessionEndTest, UnderQpGuiTheIncrementalUidFileIsNeitherWrittenNorRead) {
    const std::string uids = dir.path() + "uids.txt";
    test::writeFile(uids, "\"INBOX\"\t9\r\n");
    state.settings.gSyncStatePath = uids;
    state.settings.qpGui = true;
    state.settings.noInventory = true;
    // Only the LIST reply is scripted, as noInventory is on. The LOGOUT gets no answer, and Logoff
    // still returns 0.
    connect({"* LIST () \"/\" \"INBOX\"\r\nabcd OK done\r\n"});
    ASSERT_EQ(GetFolderNames(state, collectFolder), 0);
    EXPECT_EQ(state.folders.FolderList.at(0).LastUid, 0u);
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(test::readFile(uids), "\"INBOX\"\t9\r\n");
}

TEST_F(SessionEndTest, FailedItemsFileIsReplacedByTheRunsCopy) {
    const std::string failed = dir.path() + "failed.txt";
    test::writeFile(failed, "FolderNumber=0, FolderType=0;Old\r\nmsgid=17;old subject\r\nmsgid=0;\r\n");
    state.logon.gFailedIds.start(failed, false, job.workDir());
    // The folder is opened and closed with no failed item between, so the run's copy has just its
    // heading and the msgid=0 line, and the old entry 17 must vanish.
    state.logon.gFailedIds.beginFolder(0, 0, "INBOX");
    state.logon.gFailedIds.endFolder();
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_FALSE(state.logon.gFailedIds.collecting());
    EXPECT_EQ(test::readFile(failed), "FolderNumber=0, FolderType=0;INBOX\r\nmsgid=0;\r\n");
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "failedIds.tmp"));
}

} // namespace
} // namespace qp::imap
