// The folder list on a scripted connection (the TCP layer's test double):
// how LIST lines become entries, the inventory's SELECTs (literal names,
// search folders, a lost session with and without reconnection), SEARCH
// answers of every size, and the state files the logoff writes and the
// next run reads.
#include "connectors/imap/folder_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/imap/folder_inventory.h"
#include "connectors/imap/tests/scripted_session.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

// GetFolderNames takes a plain function as its callback, so the results reach the fixture through
// this pointer. It is null unless a FolderListTest exists, and collectFolder uses it without a
// check.
std::vector<std::string> *reported = nullptr;
void collectFolder(char *text) { reported->push_back(text); }

class FolderListTest : public ScriptedSessionTest {
protected:
    // Taking the address of `folders` before that member is constructed is fine, since nothing is
    // written through it until listFolders runs. The destructor clears the pointer so that it
    // can't outlive the vector.
    FolderListTest() { reported = &folders; }
    ~FolderListTest() override { reported = nullptr; }

    // A logged-on plain connection to a peer that plays `chunks` after
    // the greeting.
    void connect(std::vector<std::string> chunks, bool close = false) { connectTo(state, std::move(chunks), close); }
    // The bytes the client wrote on one connection, by default the first. A test that connects
    // once per row passes the last index instead; `at` throws if no such connection was opened.
    std::string sent(std::size_t connection = 0) const { return network.connections().at(connection)->sent; }
    // Clears the results first, so `folders` holds the names of the latest run and not a sum over
    // several calls.
    int listFolders() {
        folders.clear();
        return GetFolderNames(state, collectFolder);
    }

    std::vector<std::string> folders;
};

TEST_F(FolderListTest, ListLinesBecomeEntries) {
    struct Row {
        const char *name;
        const char *line;
        std::function<void(ImapSettings &)> set;
        const char *path; // nullptr: skipped
        const char *mailbox;
        int type;
    };
    const auto none = [](ImapSettings &) {};
    // FolderPath separates levels with '^', whatever the server's delimiter, so a '^' inside a
    // name has to become '<': "a^b/c" with "/" gives "a<b^c". MailboxName keeps the server's
    // spelling with its quotes and escapes. In modified UTF-7 "&APw-" is "ü" and "&-" is "&",
    // while the bare "&" in "a & b" stays as it is.
    const Row rows[] = {
        {"DotChild", R"(* LIST (\HasNoChildren) "." "INBOX.Sent")", none, "INBOX^Sent", R"("INBOX.Sent")", 0},
        {"D237DropsInbox", R"(* LIST () "." "INBOX.Sent")",
         [](ImapSettings &s) { s.d237 = true, s.gInboxName = "INBOX^"; }, "Sent", R"("INBOX.Sent")", 0},
        {"NoSelectSkipped", R"(* LIST (\Noselect \HasChildren) "/" "Parent")", none, nullptr, "", 0},
        {"NoSelectUnderD200", R"(* LIST (\NoSelect) "/" "Parent")", [](ImapSettings &s) { s.d200 = true; }, "Parent",
         R"("Parent")", 0},
        {"NilDelimiter", R"(* LIST (\NoInferiors) NIL INBOX)", none, "INBOX", "INBOX", 0},
        {"CaretShownAsLessThan", R"(* LIST () "/" "a^b/c")", none, "a<b^c", R"("a^b/c")", 0},
        {"ModifiedUtf7", R"(* LIST () "/" "Entw&APw-rfe/R&-D/a & b")", none, "Entw\xC3\xBCrfe^R&D^a & b",
         R"("Entw&APw-rfe/R&-D/a & b")", 0},
        {"EscapesInQuotedName", R"(* LIST () "/" "a\"b\\c")", none, "a\"b\\c", R"("a\"b\\c")", 0},
        {"BackslashDelimiter", R"(* LIST () "\\" "a\\b")", none, "a^b", R"("a\\b")", 0},
        {"PublicFoldersSkipped", R"(* LIST () "/" "Public Folders/x")", none, nullptr, "", 0},
        {"PublicFoldersUnderD151", R"(* LIST () "/" "Public Folders/x")", [](ImapSettings &s) { s.d151 = true; },
         "Public Folders^x", R"("Public Folders/x")", 0},
        {"DotNameSkipped", R"(* LIST () "/" ".hidden")", none, nullptr, "", 0},
        {"InboxUnderGroupName", R"(* LIST () "/" "inbox")", [](ImapSettings &s) { s.gGroupName = "Mail"; },
         "IMAP Inbox", R"("inbox")", 0},
        {"BlanksTrimmed", R"(* LIST () "/" " a /b ")", none, "a^b", R"(" a /b ")", 0},
        {"D64Keeps", R"(* LIST () "/" "Keep")", [](ImapSettings &s) { s.d64 = "keep"; }, "Keep", R"("Keep")", 0},
        {"D64Drops", R"(* LIST () "/" "Other")", [](ImapSettings &s) { s.d64 = "keep"; }, nullptr, "", 0},
        {"D64NotDrops", R"(* LIST () "/" "Junk")", [](ImapSettings &s) { s.d64 = "!junk"; }, nullptr, "", 0},
        {"GmailLabelOneLevel", R"(* LIST () "/" "[Gmail]/Sent Mail")", [](ImapSettings &s) { s.gGmail = true; },
         "[Gmail]/Sent Mail", R"("[Gmail]/Sent Mail")", 0},
        {"GmailViewSkipped", R"(* LIST () "/" "[Gmail]/All Mail")", [](ImapSettings &s) { s.gGmail = true; }, nullptr,
         "", 0},
        {"GmailViewShown", R"(* LIST () "/" "[Gmail]/All Mail")",
         [](ImapSettings &s) { s.gGmail = true, s.showViews = true; }, "[Gmail]/All Mail", R"("[Gmail]/All Mail")", 0},
        {"ScalixContacts", R"(* LIST (\HasNoChildren FolderClass=IPF.Contact) "/" "Kontakte")",
         [](ImapSettings &s) { s.gScalix = true; }, "Kontakte", R"("Kontakte")", 1},
        {"GroupWiseCalendar", R"(* LIST () "/" "Calendar/Work")", [](ImapSettings &s) { s.gGroupWiseImap = true; },
         "Calendar^Work", R"("Calendar/Work")", 2},
        {"GroupWiseTasks", R"(* LIST () "/" "tasklist")", [](ImapSettings &s) { s.gGroupWiseImap = true; }, "tasklist",
         R"("tasklist")", 3},
        {"CommuniGateCalendar", R"(* LIST () "/" "Calendar")", [](ImapSettings &s) { s.gCommuniGate = true; },
         "Calendar", R"("Calendar")", 2},
        {"CommuniGateOwnTasksName", R"(* LIST () "/" "Aufgaben")",
         [](ImapSettings &s) { s.gCommuniGate = true, s.gTasksFolder = "Aufgaben"; }, "Aufgaben", R"("Aufgaben")", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row keeps one row's settings and entries out of the next.
        ImapState fresh;
        row.set(fresh.settings);
        const int added = ParseListLine(fresh, row.line);
        // A skipped line must both return 0 and leave the list empty.
        if (!row.path) {
            EXPECT_EQ(added, 0);
            EXPECT_TRUE(fresh.folders.FolderList.empty());
            continue;
        }
        ASSERT_EQ(added, 1);
        ASSERT_EQ(fresh.folders.FolderList.size(), 1u);
        const FolderEntry &entry = fresh.folders.FolderList[0];
        EXPECT_EQ(entry.FolderPath, row.path);
        EXPECT_EQ(entry.MailboxName, row.mailbox);
        EXPECT_EQ(entry.FolderType, row.type);
        // SlashPath follows from FolderPath and not from the server's name: "INBOX.Sent" becomes
        // "INBOX^Sent" and then "INBOX/Sent", and the '<' that replaced a caret stays.
        std::string slash = entry.FolderPath;
        std::replace(slash.begin(), slash.end(), '^', '/');
        EXPECT_EQ(entry.SlashPath, slash);
    }
}

// Two of the five calls return 1, yet the list ends with one entry, so a result of 1 doesn't prove
// that an entry was stored. The shared name "Team" matches without regard to case, at the first
// level ("team/Notes") and below another folder ("Mine/Team"). The comparison covers its four
// characters, which is why "Teamwork" is left out too.
TEST_F(FolderListTest, ZimbraContactsAndSharedFoldersAreLeftOut) {
    state.settings.gZimbra = true;
    state.folders.sharedFolders = {"Team"};
    EXPECT_EQ(ParseListLine(state, R"(* LIST () "/" "Contacts")"), 1);
    EXPECT_EQ(ParseListLine(state, R"(* LIST () "/" "team/Notes")"), 0);
    EXPECT_EQ(ParseListLine(state, R"(* LIST () "/" "Mine/Team")"), 0);
    EXPECT_EQ(ParseListLine(state, R"(* LIST () "/" "Mine/Teamwork")"), 0); // the listed name's length counts
    EXPECT_EQ(ParseListLine(state, R"(* LIST () "/" "Mine")"), 1);
    ASSERT_EQ(state.folders.FolderList.size(), 1u);
    EXPECT_TRUE(job.logHas("Skipping shared Zimbra folder team^Notes"));
}

// The function changes the string in place. With neither setting the name stays as it is; with
// both, its single backslash is doubled, the form a quoted IMAP string needs.
TEST_F(FolderListTest, EscapeLotusBackslashesOnlyOnLotusLiveWithBackslashDelimiter) {
    std::string name = R"("a\b")";
    EscapeLotusBackslashes(state.settings, name);
    EXPECT_EQ(name, R"("a\b")");
    state.settings.gLotusLive = true;
    state.settings.gDelimiter = "\\";
    EscapeLotusBackslashes(state.settings, name);
    EXPECT_EQ(name, R"("a\\b")");
}

// A literal name, two search folders in a row, a SELECT of a name with a
// double quote, and the counts of the others.
TEST_F(FolderListTest, ListAndInventoryOverTheServer) {
    // The server lists zeta first and INBOX last, but the SELECT answers are in sorted order:
    // INBOX, q"x, Search1, Search2, zeta. A literal takes two steps: the client sends {3}, waits
    // for the "+" line and then sends the three bytes, so that SELECT uses two chunks.
    connect({"* LIST (\\HasNoChildren) \"/\" \"zeta\"\r\n"
             "* LIST (\\HasNoChildren) \"/\" {3}\r\nq\"x\r\n"
             "* LIST (\\HasNoChildren) \"/\" \"Search1\"\r\n"
             "* LIST (\\HasNoChildren) \"/\" \"Search2\"\r\n"
             "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
             "abcd OK LIST completed\r\n",
             "* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 77] ok\r\n* OK [UIDNEXT 9] ok\r\nA101-00000 OK\r\n",
             "+ go ahead\r\n", "* 2 EXISTS\r\nA101-00001 OK\r\n",
             "A101-00002 NO [CANNOT] Select not supported on search folders\r\n",
             "A101-00003 NO Select not supported on search folders\r\n", "* 0 EXISTS\r\nA101-00004 OK\r\n"});
    ASSERT_EQ(listFolders(), 0);
    // Five folders were listed and three are reported: the two whose SELECT was refused as search
    // folders are gone, whether or not the NO carried [CANNOT]. The number after QP is the EXISTS
    // count.
    EXPECT_EQ(folders,
              (std::vector<std::string>{"INBOX {QP:3:FCLASS:0}", "q\"x {QP:2:FCLASS:0}", "zeta {QP:0:FCLASS:0}"}));
    // The index counts the entries left after the search folders were removed, so 1 is the second
    // of three, and 3 is past the end and gives an empty string.
    EXPECT_EQ(GetTrueFolder(state, 1), "q\"x");
    EXPECT_EQ(GetTrueFolder(state, 3), "");
    const FolderEntry &inbox = state.folders.FolderList[0];
    EXPECT_EQ(inbox.UidNext, 9u);
    EXPECT_EQ(inbox.UidValidity, 77u);
    // This 1 is the RECENT count of the INBOX answer, not its EXISTS count of 3.
    EXPECT_EQ(inbox.InventoryState, 1);
    // The literal is stored as a quoted string with its inner quote escaped, but it goes back to
    // the server as a literal of the three raw bytes.
    EXPECT_EQ(state.folders.FolderList[1].MailboxName, "\"q\\\"x\"");
    const std::string bytes = sent();
    // One unbroken match proves the order of the commands as well as their text: the tag number
    // rises by one per SELECT, and the literal's bytes follow without a tag of their own.
    EXPECT_NE(bytes.find("abcd LIST \"\" *\r\nA101-00000 SELECT \"INBOX\"\r\nA101-00001 SELECT {3}\r\nq\"x\r\n"
                         "A101-00002 SELECT \"Search1\"\r\nA101-00003 SELECT \"Search2\"\r\n"),
              std::string::npos)
        << bytes;
    // The counter is back at 0 although five SELECTs were sent.
    EXPECT_EQ(state.folders.selectCounter, 0);
}

TEST_F(FolderListTest, ListCommandForms) {
    struct Row {
        const char *name;
        std::function<void(ImapSettings &)> set;
        const char *command;
    };
    // The namespace row is put together from the prefix "Other Users/", the user "ann", the
    // delimiter "/" and the wildcard "%", which matches a single level.
    const Row rows[] = {
        {"Pattern", [](ImapSettings &s) { s.gImapList = "Archive*"; }, "abcd LIST \"\" \"Archive*\"\r\n"},
        {"NamespaceOfTheUser", [](ImapSettings &s) { s.gNamespace = "Other Users/", s.gDelimiter = "/"; },
         "abcd LIST \"\" \"Other Users/ann/%\"\r\n"},
        {"Subscriptions", [](ImapSettings &s) { s.d239 = true; }, "abcd LSUB \"\" *\r\n"},
    };
    // listFolders clears the results in each round, so the check after the loop sees the LSUB row
    // alone: INBOX is reported although the server named no folder.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The reset also wipes the saved user, so the name is set after it.
        state = ImapState();
        state.saved.gSavedUser = "ann";
        row.set(state.settings);
        // Without the inventory no SELECT follows. One chunk is then enough, and the bytes sent
        // can be compared with the command as a whole.
        state.settings.noInventory = true;
        connect({"abcd OK done\r\n"});
        ASSERT_EQ(listFolders(), 0);
        EXPECT_EQ(sent(network.connections().size() - 1), row.command);
        CloseConnection(state);
    }
    // LSUB lists INBOX as well.
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX {QP:0:FCLASS:0}"}));
}

// The BYE arrives in place of the first SELECT's answer and the peer then closes. The run returns
// 4 and reports no folder at all, not even with a count of 0.
TEST_F(FolderListTest, ByeDuringInventoryFailsTheListWithoutReconnection) {
    connect({"* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\nabcd OK done\r\n", "* BYE going down\r\n"}, true);
    EXPECT_EQ(listFolders(), 4);
    EXPECT_TRUE(folders.empty());
    EXPECT_TRUE(job.logHas("QP Error: IMAP server disconnected (2)"));
    EXPECT_TRUE(job.logHas("QP Error: unable to get message counts"));
}

TEST_F(FolderListTest, ByeDuringInventoryReconnectsAndMarksTheFolder) {
    connect({"* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\nabcd OK done\r\n", "* BYE going down\r\n"}, true);
    state.settings.gAllowReconnect = true;
    // Server and port are saved as one string with a semicolon between them.
    state.saved.gSavedServer = "imap.example;143";
    state.saved.gSavedUser = "ann";
    state.saved.gSavedPassword = "pw";
    // The second connection plays a whole logon: greeting, capabilities, logon answer, delimiter
    // and namespace. Its last chunk answers tag A101-00001, because the SELECT counter runs on
    // across the reconnection: folder a used 00000 and isn't tried again, so b gets 00001.
    network.expect({{"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n", "abcd OK\r\n",
                     "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n",
                     "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n", "* 5 EXISTS\r\nA101-00001 OK\r\n"},
                    true});
    ASSERT_EQ(listFolders(), 0);
    EXPECT_EQ(folders, (std::vector<std::string>{"a {QP:0:FCLASS:0}", "b {QP:5:FCLASS:0}"}));
    // The -1 marks the folder on which the connection was lost. Its reported count of 0 alone
    // would look like an empty folder.
    EXPECT_EQ(state.folders.FolderList[0].InventoryState, -1);
    EXPECT_EQ(state.transport.gReconnects, 1);
    EXPECT_TRUE(job.logHas("QP Info: connection failed on inventory for folder a, attempting re-connect..."));
}

int keepAliveCalls = 0;
// Counts a call when the record is null and the text is "keepalive". Other calls get the same 0
// but don't change the counter.
int countKeepAlive(MessageRecord *record, char *text, int, int *, int *, int *) {
    if (!record && std::string(text) == "keepalive")
        ++keepAliveCalls;
    return 0;
}

// The inventory tells the runner it is alive between SELECTs once the
// interval has passed, and never after a transport failure or under the
// console.
TEST_F(FolderListTest, InventoryCallsKeepAliveWhenTheIntervalHasPassed) {
    struct Row {
        const char *name;
        std::chrono::milliseconds interval;
        bool gui, failed;
        int calls;
    };
    // With an interval of 0 the call is due at each of the two folders, hence 2; an hour can't
    // pass during the test.
    const Row rows[] = {
        {"EveryFolder", std::chrono::milliseconds(0), false, false, 2},
        {"NotYetDue", std::chrono::hours(1), false, false, 0},
        {"UnderTheConsole", std::chrono::milliseconds(0), true, false, 0},
        {"AfterATransportFailure", std::chrono::milliseconds(0), false, true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        state = ImapState();
        keepAliveCalls = 0;
        state.saved.gStatusCallback = countKeepAlive;
        state.transport.keepAliveInterval = row.interval;
        state.settings.qpGui = row.gui;
        connect({"* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\nabcd OK done\r\n",
                 "* 1 EXISTS\r\nA101-00000 OK\r\n", "* 2 EXISTS\r\nA101-00001 OK\r\n"});
        // False stands for an earlier transport failure. The list still succeeds with the same
        // counts, and just the keepalive calls stop.
        state.transport.gKeepAlive = !row.failed;
        ASSERT_EQ(listFolders(), 0);
        EXPECT_EQ(folders, (std::vector<std::string>{"a {QP:1:FCLASS:0}", "b {QP:2:FCLASS:0}"}));
        EXPECT_EQ(keepAliveCalls, row.calls);
        CloseConnection(state);
    }
}

TEST_F(FolderListTest, SearchAnswers) {
    struct Row {
        const char *name;
        std::vector<std::string> chunks;
        int hits;
        const char *logLine;
    };
    // The result is the number of hits, so "2 4 7" gives 3. A rejected criterion also gives 0 and
    // differs from an empty answer by its warning, while a lost session gives -1.
    const Row rows[] = {
        {"Hits", {"* SEARCH 2 4 7\r\n", "A106 OK SEARCH completed\r\n"}, 3, nullptr},
        {"NoHits", {"* SEARCH\r\nA106 OK SEARCH completed\r\n"}, 0, nullptr},
        {"BadCriterion", {"A106 BAD Error in IMAP command\r\n"}, 0, "QP Warning: Invalid IMAPSEARCH parameter"},
        {"Bye", {"* BYE shutting down\r\n"}, -1, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        state = ImapState();
        state.settings.gImapSearch = "SINCE 1-Jan-2020";
        connect(row.chunks);
        EXPECT_EQ(RunImapSearch(state), row.hits);
        // The criterion goes out as it was set, without quotes or escapes.
        EXPECT_EQ(sent(network.connections().size() - 1), "A106 SEARCH SINCE 1-Jan-2020\r\n");
        if (row.logLine) {
            EXPECT_TRUE(job.logHas(row.logLine));
        }
        CloseConnection(state);
    }
}

TEST_F(FolderListTest, OversizedSearchAnswerIsReadToItsEnd) {
    std::string answer = "* SEARCH";
    // The numbers run to about 758,700, which makes the answer a single line of some 5.2 million
    // bytes.
    for (int uid = 1; answer.size() < 5200000; ++uid)
        answer += " " + std::to_string(uid);
    answer += "\r\nA106 OK SEARCH completed\r\n";
    std::vector<std::string> chunks;
    // Cutting at fixed 20000-byte steps splits the line into 261 pieces, with no regard to where a
    // number ends.
    for (std::size_t at = 0; at < answer.size(); at += 20000)
        chunks.push_back(answer.substr(at, 20000));
    chunks.push_back("abcd OK NOOP completed\r\n");
    state.settings.gImapSearch = "ALL";
    connect(chunks);
    // This is a lower bound and not the exact count, as the answer is over the size the reader
    // accepts without a warning.
    EXPECT_GT(RunImapSearch(state), 500000);
    EXPECT_TRUE(job.logHas("QP Warning: search results too large"));
    // The first line read after the NOOP must be the NOOP's own answer. Had the search stopped
    // early, the rest of its long line would turn up here instead.
    ASSERT_GT(SendCommand(state, "abcd NOOP"), 0);
    std::string line;
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    EXPECT_EQ(line, "abcd OK NOOP completed");
}

TEST_F(FolderListTest, StateFilesMatchEntriesByMailboxName) {
    for (const char *line : {R"(* LIST () "/" "a")", R"(* LIST () "/" "b")", R"(* LIST () "/" "c")"})
        ASSERT_EQ(ParseListLine(state, line), 1);
    // Set by hand in place of an inventory; reading the UID file carries it over into ItemCount,
    // as checked below.
    state.folders.FolderList[0].InventoryState = 4;
    const test::TempDir dir;
    const std::string uids = dir.path() + "uids.txt", recovery = dir.path() + "recovery.txt";
    // A line holds the mailbox name with its quotes, a tab, the last UID and, if known, a tab and
    // the UIDVALIDITY. The line without a tab and the unknown "zz" are passed over, so four lines
    // give a result of 2, and "b" without a third field keeps a UIDVALIDITY of 0.
    test::writeFile(uids, "\"a\"\t120\t77\r\n\"b\"\t33\nno tab here\r\n\"zz\"\t5\r\n");
    test::writeFile(recovery, "\"c\"\t-1\r\n\"a\"\t12\n");
    EXPECT_EQ(readIncrementalUidFile(state, uids), 2);
    EXPECT_EQ(readRecoveryFile(state, recovery), 2);
    const auto &list = state.folders.FolderList;
    EXPECT_EQ(list[0].LastUid, 120u);
    EXPECT_EQ(list[0].LastUidValidity, 77u);
    EXPECT_EQ(list[0].ItemCount, 4); // the RECENT count of the inventory
    EXPECT_EQ(list[1].LastUid, 33u);
    EXPECT_EQ(list[1].LastUidValidity, 0u);
    EXPECT_EQ(list[0].RecoveryCount, 12);
    EXPECT_EQ(list[2].RecoveryCount, -1);
    // A missing file counts as no matches and not as an error.
    EXPECT_EQ(readIncrementalUidFile(state, dir.path() + "missing"), 0);
}

TEST_F(FolderListTest, FolderListFileOfTheUser) {
    const test::TempDir dir;
    // The file carries the user's name. Quotes are optional, the blank line is skipped, both line
    // endings work, and the entries come out sorted with "/" turned into "^".
    test::writeFile(dir.path() + "ann", "\"Sent\"\r\n\r\nArchive/2020\n");
    state.settings.gListDir = dir.path();
    state.settings.noInventory = true;
    state.saved.gSavedUser = "ann";
    ASSERT_EQ(listFolders(), 0);
    EXPECT_EQ(folders, (std::vector<std::string>{"Archive^2020 {QP:0:FCLASS:0}", "Sent {QP:0:FCLASS:0}"}));
    // The file replaces the LIST command, and with the inventory off the run opens no connection
    // at all.
    EXPECT_TRUE(network.connections().empty());
}

} // namespace
} // namespace qp::imap
