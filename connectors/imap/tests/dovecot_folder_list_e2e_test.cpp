// The folder list against Dovecot: mailboxes with "/" and "." separators,
// names with "&", "^", blanks and non-ASCII letters, a parent that cannot
// be selected, "Public Folders" and subscriptions give one golden list of
// folder texts and counts, also under /D237, /IMAPLIST, /D239 and
// /NOINVENTORY; SEARCH criteria count the matching messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/imap/command_exchange.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/session_end.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// Runs the connector's own logon and folder listing against live Dovecot servers and compares the
// folder texts that come out. Two servers, one with "/" and one with "." under an "INBOX." prefix,
// are filled once per suite with the same mailboxes, and the tests list them under different
// settings. The listing reports through a callback without an object argument, so the texts travel
// through a file-level pointer that the fixture aims at its own vector. The incremental test
// starts a server of its own, because it adds messages between two listings.
std::vector<std::string> *reported = nullptr;
// The text is copied into a std::string, so nothing here depends on the caller's buffer
// afterwards. The pointer must be set, which holds only while a fixture object exists.
void collectFolder(char *text) { reported->push_back(text); }

class DovecotFolderListTest : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. The date range fixture inherits it and is a
    // suite of its own, so the servers are started and filled again for it. A server that did not
    // start stays unfilled, and the tests check for that with QP_REQUIRE_DOVECOT.
    static void SetUpTestSuite() {
        DovecotOptions slash;
        slash.separator = "/";
        slashServer = new DovecotServer(slash);
        DovecotOptions dotted;
        dotted.separator = ".";
        dotted.prefix = "INBOX.";
        dottedServer = new DovecotServer(dotted);
        for (DovecotServer *server : {slashServer, dottedServer})
            if (server->running())
                fill(*server);
    }
    static void TearDownTestSuite() {
        delete slashServer;
        delete dottedServer;
    }

    // The parameter text lets a derived fixture start the job with a switch, as the date range
    // fixture does. The settings and the folder vector are members whose addresses go into
    // globals, so the destructor has to take them out again.
    explicit DovecotFolderListTest(const std::string &parameters = "") : job(parameters) {
        platform::setSettings(&settings);
        reported = &folders;
    }
    // This body runs before the members are destroyed, so the globals are reset while the objects
    // they point to still exist.
    ~DovecotFolderListTest() override {
        CloseConnection(state);
        platform::setSettings(nullptr);
        reported = nullptr;
    }

    static int logon(ImapState &state, const DovecotServer &server) {
        // Set at each logon because the servers listen on different ports while the logon text
        // names 143 for all of them.
        test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server.port()));
        toolkit::ToolkitSettings toolkit;
        LogonArguments arguments;
        arguments.server = "127.0.0.1;143";
        arguments.user = server.user();
        arguments.password = server.password();
        arguments.tag = "IMAP";
        return realLogon(state, toolkit, arguments);
    }
    // True only when the server answers this tag with OK; a failed send, NO or BAD gives false.
    // The same tag must go into the command and into the wait for its answer.
    static bool run(ImapState &state, const std::string &tag, const std::string &command) {
        if (SendCommand(state, tag + " " + command) < 0)
            return false;
        return readTaggedAnswer(state, tag, deadlineFromNow(state)).is(tag, "OK");
    }
    // Sends the message as an IMAP literal: the command announces the byte count, the server must
    // answer "+", and only then do the bytes follow. For the subject "other" the message has 45
    // bytes, so the command line ends in "{45}". The optional date becomes the message's internal
    // date on the server.
    static void append(ImapState &state, const std::string &mailbox, const std::string &subject,
                       const std::string &date = "") {
        const std::string message = "From: a@example.com\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
        const std::string dated = date.empty() ? "" : " \"" + date + "\"";
        ASSERT_GT(SendCommand(state, "p1 APPEND " + mailbox + dated + " {" + std::to_string(message.size()) + "}"), 0);
        std::vector<std::string> passed;
        ASSERT_EQ(readContinuation(state, "p1", deadlineFromNow(state), passed).substr(0, 1), "+");
        ASSERT_GT(SendRawData(state, message.data(), message.size()), 0);
        // The literal covers just the counted bytes, so the command line is still open; the empty
        // command supplies the line end that completes it.
        ASSERT_GT(SendCommand(state, ""), 0);
        ASSERT_TRUE(readTaggedAnswer(state, "p1", deadlineFromNow(state)).is("p1", "OK"));
    }
    // The same folders on both servers, under the personal namespace.
    static void fill(DovecotServer &server) {
        // Suite set-up runs before any fixture object exists, so the fill needs a job and a
        // connection state of its own.
        test::EngineJob job;
        ImapState state;
        ASSERT_EQ(logon(state, server), 0);
        // Both values are read after the logon has succeeded. On the dotted server they make the
        // child "INBOX.Parent.Child", on the other "Parent/Child".
        const std::string d = state.settings.gDelimiter, p = state.settings.gPrimaryNamespace;
        // Names go over the wire in IMAP's modified UTF-7: "Entw&APw-rfe" is "Entwürfe" and "R&-D"
        // is "R&D". Only the child of "Parent" is created, never "Parent" itself, which leaves a
        // parent that holds no messages.
        for (const std::string &name : std::vector<std::string>{"Entw&APw-rfe", "R&-D", "a^b", "My Folder",
                                                                "Parent" + d + "Child", "Public Folders"})
            ASSERT_TRUE(run(state, "p2", "CREATE \"" + p + name + "\"")) << name;
        ASSERT_TRUE(run(state, "p3", "SUBSCRIBE \"" + p + "My Folder\""));
        ASSERT_TRUE(run(state, "p3", "SUBSCRIBE INBOX"));
        append(state, "INBOX", "hello one");
        append(state, "INBOX", "other");
        append(state, "INBOX", "hello two");
        append(state, "\"" + p + "Parent" + d + "Child\"", "hello three");
        append(state, "\"" + p + "My Folder\"", "dated", "01-Jun-2021 10:00:00 +0000");
        append(state, "\"" + p + "My Folder\"", "dated", "01-Jun-2019 10:00:00 +0000");
        CloseConnection(state);
    }

    // `before` is applied before the logon, `set` after it.
    std::vector<std::string> list(const DovecotServer &server, void (*set)(ImapSettings &),
                                  void (*before)(ImapSettings &) = nullptr) {
        // Tests call this more than once, so connection, state and collected texts start afresh;
        // otherwise the settings of one listing would carry over into the next.
        CloseConnection(state);
        state = ImapState();
        folders.clear();
        if (before)
            before(state.settings);
        // Returned as a list, so the caller's comparison fails and shows the cause in its message.
        if (logon(state, server) != 0)
            return {"logon failed"};
        set(state.settings);
        EXPECT_EQ(GetFolderNames(state, collectFolder), 0);
        return folders;
    }

    static DovecotServer *slashServer;
    static DovecotServer *dottedServer;
    test::EngineJob job;
    platform::MemorySettings settings;
    ImapState state;
    std::vector<std::string> folders;
};

DovecotServer *DovecotFolderListTest::slashServer = nullptr;
DovecotServer *DovecotFolderListTest::dottedServer = nullptr;

TEST_F(DovecotFolderListTest, GoldenListsOfBothLayouts) {
    QP_REQUIRE_DOVECOT(*slashServer);
    QP_REQUIRE_DOVECOT(*dottedServer);
    const auto plain = [](ImapSettings &) {};
    // The first number in each text is the message count: INBOX received three messages, "My
    // Folder" two and the child one. "a^b" is expected as "a<b", because "^" separates the levels
    // in these texts. "Parent" and "Public Folders" do not appear.
    EXPECT_EQ(
        list(*slashServer, plain),
        (std::vector<std::string>{"a<b {QP:0:FCLASS:0}", "Entw\xC3\xBCrfe {QP:0:FCLASS:0}", "INBOX {QP:3:FCLASS:0}",
                                  "My Folder {QP:2:FCLASS:0}", "Parent^Child {QP:1:FCLASS:0}", "R&D {QP:0:FCLASS:0}"}));
    EXPECT_TRUE(job.logHas("skipping folder Public Folders (use /D151 to allow)"));
    EXPECT_EQ(list(*dottedServer, plain),
              (std::vector<std::string>{"INBOX {QP:3:FCLASS:0}", "INBOX^a<b {QP:0:FCLASS:0}",
                                        "INBOX^Entw\xC3\xBCrfe {QP:0:FCLASS:0}", "INBOX^My Folder {QP:2:FCLASS:0}",
                                        "INBOX^Parent^Child {QP:1:FCLASS:0}", "INBOX^R&D {QP:0:FCLASS:0}"}));
    // With this prefix taken off, "INBOX^a<b" becomes "a<b" while INBOX keeps its name, so the
    // dotted server gives the same list as the other one.
    EXPECT_EQ(
        list(*dottedServer, [](ImapSettings &s) { s.d237 = true, s.gInboxName = "INBOX^"; }),
        (std::vector<std::string>{"a<b {QP:0:FCLASS:0}", "Entw\xC3\xBCrfe {QP:0:FCLASS:0}", "INBOX {QP:3:FCLASS:0}",
                                  "My Folder {QP:2:FCLASS:0}", "Parent^Child {QP:1:FCLASS:0}", "R&D {QP:0:FCLASS:0}"}));
}

TEST_F(DovecotFolderListTest, SwitchesNarrowTheListOrSkipTheCounts) {
    QP_REQUIRE_DOVECOT(*slashServer);
    struct Row {
        const char *name;
        void (*set)(ImapSettings &);
        std::vector<std::string> folders;
    };
    // The counts show what each setting does. Without an inventory the child reports 0 although it
    // holds one message. The search finds two of the three INBOX messages, since "other" lacks the
    // word, and folders without a match stay in the list with 0.
    const Row rows[] = {
        {"Pattern", [](ImapSettings &s) { s.gImapList = "Parent*"; }, {"Parent^Child {QP:1:FCLASS:0}"}},
        {"Subscriptions",
         [](ImapSettings &s) { s.d239 = true; },
         {"INBOX {QP:3:FCLASS:0}", "My Folder {QP:2:FCLASS:0}"}},
        {"NoInventory",
         [](ImapSettings &s) { s.noInventory = true, s.gImapList = "*Child"; },
         {"Parent^Child {QP:0:FCLASS:0}"}},
        {"NoSelectParentUnderD200",
         [](ImapSettings &s) { s.d200 = true, s.noInventory = true, s.gImapList = "Parent*"; },
         {"Parent {QP:0:FCLASS:0}", "Parent^Child {QP:0:FCLASS:0}"}},
        {"Search",
         [](ImapSettings &s) { s.gImapSearch = "SUBJECT hello", s.gImapList = "*"; },
         {"a<b {QP:0:FCLASS:0}", "Entw\xC3\xBCrfe {QP:0:FCLASS:0}", "INBOX {QP:2:FCLASS:0}",
          "My Folder {QP:0:FCLASS:0}", "Parent^Child {QP:1:FCLASS:0}", "R&D {QP:0:FCLASS:0}"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(list(*slashServer, row.set), row.folders);
    }
}

// An incremental run keeps each folder's UIDNEXT at logoff; the rerun
// starts there and reports the messages that came since (the RECENT
// count), not all of them.
TEST_F(DovecotFolderListTest, IncrementalRerunReportsTheRecentCount) {
    // A separate server, because the added messages would change the counts that other tests
    // expect of the shared ones.
    DovecotServer server{DovecotOptions{}};
    QP_REQUIRE_DOVECOT(server);
    const test::TempDir dir;
    const std::string uids = dir.path() + "uids.txt";
    // The answer to CREATE is ignored on purpose: the second call finds the mailbox already there,
    // and the appends that follow are checked on their own.
    const auto addMessages = [&](int count) {
        ImapState writer;
        ASSERT_EQ(logon(writer, server), 0);
        (void)run(writer, "p2", "CREATE Work");
        for (int at = 0; at < count; ++at)
            append(writer, "Work", "message " + std::to_string(at));
        CloseConnection(writer);
    };
    // Each call starts from a new state, so the file at this path is the only thing on the client
    // side that one run passes to the next.
    const auto incrementalList = [&] {
        CloseConnection(state);
        state = ImapState();
        folders.clear();
        EXPECT_EQ(logon(state, server), 0);
        state.settings.gImapList = "Work";
        state.settings.gSyncStatePath = uids;
        EXPECT_EQ(GetFolderNames(state, collectFolder), 0);
        return folders;
    };
    addMessages(2);
    EXPECT_EQ(incrementalList(), (std::vector<std::string>{"Work {QP:2:FCLASS:0}"}));
    EXPECT_TRUE(job.logHas("0 folders read from incremental migration file"));
    const std::uint32_t validity = state.folders.FolderList.at(0).UidValidity;
    // Logoff writes the file, so it must come before the read. The first two messages have UIDs 1
    // and 2, so the stored next UID is 3.
    ASSERT_EQ(Logoff(state), 0);
    EXPECT_EQ(test::readFile(uids), "Work\t3\t" + std::to_string(validity) + "\r\n");

    addMessages(3);
    EXPECT_EQ(incrementalList(), (std::vector<std::string>{"Work {QP:3:FCLASS:0}"}));
    EXPECT_TRUE(job.logHas("1 folders read from incremental migration file"));
    // The rerun starts from the stored 3 and counts UIDs 3, 4 and 5, which gives 3 and not 5; the
    // next UID kept afterwards is 6.
    EXPECT_EQ(state.folders.FolderList.at(0).LastUid, 3u);
    EXPECT_EQ(state.folders.FolderList.at(0).LastUidValidity, validity);
    ASSERT_EQ(Logoff(state), 0);
    EXPECT_EQ(test::readFile(uids), "Work\t6\t" + std::to_string(validity) + "\r\n");
}

// The job's date range becomes the SEARCH that counts the messages.
class DovecotDateRangeTest : public DovecotFolderListTest {
protected:
    DovecotDateRangeTest() : DovecotFolderListTest("/MSGDATE^3/5/2021-11/20/2022") {}
};

TEST_F(DovecotDateRangeTest, DateRangeCountsTheMessagesInIt) {
    QP_REQUIRE_DOVECOT(*slashServer);
    // "My Folder" holds one message dated 1 June 2021 and one dated 1 June 2019. The range runs
    // from 5 March 2021 to 20 November 2022, so only the first counts. The messages have no Date
    // header, so the internal date given at APPEND decides. The range is set before the logon,
    // unlike the folder pattern.
    EXPECT_EQ(list(
                  *slashServer, [](ImapSettings &s) { s.gImapList = "My Folder"; },
                  [](ImapSettings &s) { s.gMsgDate = "3/5/2021-11/20/2022"; }),
              (std::vector<std::string>{"My Folder {QP:1:FCLASS:0}"}));
    // Searching backwards from position 0 can match only at the start of the text, so this checks
    // that the criteria begin with the lower date limit.
    EXPECT_EQ(state.settings.gImapSearch.rfind("SINCE ", 0), 0u);
}

} // namespace
} // namespace qp::imap
