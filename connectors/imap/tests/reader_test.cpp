// The reader on a scripted connection (the TCP layer's test double): FETCH
// answers of every shape the servers send (bytes no line reader keeps, FLAGS
// after the text, no text, wait notices, two messages in one answer, a
// FirstClass envelope), and the failures: the server ending the session
// mid-FETCH with and without a way back, refusals and spent retries.
#include "connectors/imap/reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/session_end.h"
#include "connectors/imap/tests/scripted_session.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

struct Handed {
    std::string subject, sender;
    int size = 0, unread = 0, flagStatus = 0, recipients = 0;
};
std::vector<Handed> *handed = nullptr;
std::vector<int> *reasons = nullptr;
// What the client had sent on its latest connection when each item was
// handed over (when set).
platform::ScriptedTcpNetwork *watchedNetwork = nullptr;
std::vector<std::string> *sentAtHandOff = nullptr;

int handedResult = 0; // what takeItem returns

int takeItem(MessageRecord *record, char *, char *, int) {
    handed->push_back({record->Fields.Subject, record->Fields.SenderAddress, record->Fields.SourceItemNumber,
                       record->Fields.MsgUnRead, record->Fields.FlagStatus, record->Fields.RecipientCount});
    if (watchedNetwork && sentAtHandOff)
        sentAtHandOff->push_back(watchedNetwork->connections().back()->sent);
    return handedResult;
}
int takeReason(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (std::string(text) != "keepalive")
        reasons->push_back(reason);
    return 0;
}

std::string message(const std::string &subject, const std::string &body = "text\r\n") {
    return "From: ann@example.org\r\nSubject: " + subject + "\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\n\r\n" + body;
}

// One message's FETCH answer: the literal, `after` behind it, the tagged line.
std::string fetched(int number, int uid, const std::string &text, const std::string &flags = "",
                    const std::string &after = ")") {
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
           ") INTERNALDATE \"01-Jun-2021 10:00:00 +0000\" BODY[] {" + std::to_string(text.size()) + "}\r\n" + text +
           after + "\r\n";
}
const std::string kTagged = "A746 OK Fetch completed\r\n";

std::string selected(int exists, int counter = 0) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "A101-%05d", counter);
    return "* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n* OK [UIDNEXT 90] ok\r\n" + tag +
           " OK [READ-WRITE] SELECT completed\r\n";
}

// The answers of a logon made again by a reconnection.
std::vector<std::string> logonAgain() {
    return {"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n", "abcd OK\r\n",
            "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n"};
}

class ImapReaderTest : public ScriptedSessionTest {
protected:
    ImapReaderTest() {
        handed = &items;
        reasons = &reported;
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        state.reader.renewalPause = std::chrono::milliseconds(0);
    }
    ~ImapReaderTest() override {
        handed = nullptr;
        reasons = nullptr;
        watchedNetwork = nullptr;
        sentAtHandOff = nullptr;
    }
    // A logged-on connection whose peer plays `chunks` after the greeting.
    void connect(std::vector<std::string> chunks, bool close = false) {
        connectTo(state, std::move(chunks), close);
        state.saved.gSavedServer = "imap.example;143";
        state.saved.gSavedUser = "ann";
        state.saved.gSavedPassword = "pw";
        FolderEntry inbox;
        inbox.FolderPath = inbox.SlashPath = "INBOX";
        inbox.MailboxName = "INBOX";
        state.folders.FolderList = {inbox};
    }
    ConvertOutcome read() {
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = takeItem;
        request.maxDList = 5000;
        request.maxAttachSize = 1 << 30;
        request.workDir = dir.path();
        request.statusCallback = takeReason;
        return ConvertFolder(state, toolkit::toolkitState().settings, request);
    }
    std::string sent(std::size_t connection) const { return network.connections().at(connection)->sent; }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const Handed &item : items)
            out.push_back(item.subject);
        return out;
    }

    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::vector<Handed> items;
    std::vector<int> reported;
    std::unique_ptr<MessageRecord, Free> record_;
    const test::TempDir dir;
};

// Answers of every shape: each row's folder of two messages gives the
// subjects and sizes listed.
TEST_F(ImapReaderTest, FetchAnswersOfEveryShape) {
    const std::string nul = message("nul", std::string("a\0b\r\n", 5));
    const std::string bareLf = "From: ann@example.org\nSubject: bare\n\nline one\nline two\n";
    const std::string paren = message("paren", ")\r\nA746 OK Fetch completed\r\n FLAGS (\\Deleted)\r\n");
    struct Row {
        const char *name;
        void (*set)(ImapSettings &);
        std::vector<std::string> chunks;
        std::vector<std::string> subjects;
        std::vector<int> sizes;
        std::vector<int> reasons;
    };
    const auto none = [](ImapSettings &) {};
    const Row rows[] = {
        {"NulBytesAndBareLineFeeds",
         none,
         {selected(2), fetched(1, 11, nul) + kTagged, fetched(2, 12, bareLf) + kTagged},
         {"nul", "bare"},
         {static_cast<int>(nul.size()), static_cast<int>(bareLf.size())},
         {0, 0}},
        {"ResponseLinesInsideTheText",
         none,
         {selected(1), fetched(1, 11, paren) + kTagged},
         {"paren"},
         {static_cast<int>(paren.size())},
         {0}},
        {"FlagsAfterTheText",
         none,
         {selected(1), fetched(1, 11, message("late"), "", " FLAGS (\\Deleted))") + kTagged},
         {},
         {},
         {5}},
        {"NoTextThenTheNextMessage",
         none,
         {selected(2), "* 1 FETCH (UID 11 FLAGS () BODY[] NIL)\r\n" + kTagged,
          fetched(2, 12, message("next")) + kTagged},
         {"next"},
         {static_cast<int>(message("next").size())},
         {6, 0}},
        {"WaitNotices",
         none,
         {selected(1), "* OK wait please...\r\n* OK Wait Please...\r\n", fetched(1, 11, message("waited")) + kTagged},
         {"waited"},
         {static_cast<int>(message("waited").size())},
         {0}},
        {"TwoMessagesInOneAnswer",
         [](ImapSettings &s) { s.gDwarf = true; },
         {selected(2), fetched(1, 11, message("first")) + fetched(2, 12, message("second")) + kTagged},
         {"first", "second"},
         {static_cast<int>(message("first").size()), static_cast<int>(message("second").size())},
         {0, 0}},
        {"FlagChangeBeforeTheAnswer",
         none,
         {selected(1), "* 1 FETCH (FLAGS (\\Seen))\r\n" + fetched(1, 11, message("after")) + kTagged},
         {"after"},
         {static_cast<int>(message("after").size())},
         {0}},
        {"SearchHitsOnly",
         [](ImapSettings &s) { s.gImapSearch = "UNSEEN"; },
         {selected(3), "* SEARCH 2\r\nA106 OK SEARCH completed\r\n", fetched(2, 12, message("hit")) + kTagged},
         {"hit"},
         {static_cast<int>(message("hit").size())},
         {0}},
        {"GmailInboxLabelledWork",
         [](ImapSettings &s) { s.gGmail = true, s.d243 = true, s.gRenewTime = 1LL << 62; },
         {selected(2),
          "* 1 FETCH (X-GM-LABELS (\"\\\\Important\") UID 11 FLAGS () BODY[] {" +
              std::to_string(message("important").size()) + "}\r\n" + message("important") + ")\r\n" + kTagged,
          "* 2 FETCH (X-GM-LABELS (Work) UID 12 FLAGS () BODY[] {" + std::to_string(message("work").size()) + "}\r\n" +
              message("work") + ")\r\n" + kTagged},
         {"important"},
         {static_cast<int>(message("important").size())},
         {0, 6}},
        {"GoneUidThenRefusal", none, {selected(2), "A746 OK nothing\r\n", "A746 NO cannot\r\n"}, {}, {}, {6}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        items.clear();
        reported.clear();
        CloseConnection(state);
        state = ImapState();
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        row.set(state.settings);
        connect(row.chunks);
        const ConvertOutcome out = read();
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(subjects(), row.subjects);
        std::vector<int> sizes;
        for (const Handed &item : items)
            sizes.push_back(item.size);
        EXPECT_EQ(sizes, row.sizes);
        EXPECT_EQ(reported, row.reasons);
        EXPECT_FALSE(job.logHas("QP Warning: unrecognized IMAP response"));
    }
}

// /MAXIMAP: the item that passes the byte cap is handed over, then the
// session is renewed and the next message comes on the new one.
TEST_F(ImapReaderTest, ByteCapRenewsTheSessionAfterTheItemThatPassesIt) {
    const std::string big = message("big", std::string(1500, 'z') + "\r\n");
    state.settings.gAllowReconnect = true;
    state.settings.gMaxIMAPBytes = 1024;
    connect({selected(2), fetched(1, 11, big) + kTagged, "* BYE logging out\r\nabcd OK LOGOUT\r\n"});
    std::vector<std::string> chunks = logonAgain();
    chunks.push_back(selected(2, 1));
    chunks.push_back(fetched(2, 12, message("small")) + kTagged);
    network.expect({chunks, true});
    ASSERT_EQ(read().itemsOut, 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"big", "small"}));
    EXPECT_TRUE(
        job.logHas("Exceeded maximum imap bytes at " + std::to_string(big.size()) + ", starting new IMAP session"));
    EXPECT_TRUE(job.logHas("New IMAP session connected"));
    EXPECT_NE(sent(0).find("abcd LOGOUT\r\n"), std::string::npos);
    EXPECT_NE(sent(1).find("A101-00001 SELECT INBOX\r\nA746 FETCH 2 "), std::string::npos) << sent(1);
    EXPECT_EQ(state.reader.gSessionBytes, static_cast<std::int64_t>(message("small").size()));
}

// A folder that could not be selected is not marked as read for the next
// incremental run.
TEST_F(ImapReaderTest, FailedSelectKeepsTheIncrementalStart) {
    connect({"A101-00000 NO Mailbox does not exist\r\n"});
    state.settings.gSyncStatePath = dir.path() + "uids.txt";
    FolderEntry &inbox = state.folders.FolderList[0];
    inbox.LastUid = 7;
    inbox.UidNext = 40; // what the inventory saw
    EXPECT_EQ(read().result, 1);
    EXPECT_EQ(state.folders.FolderList[0].UidNext, 7u);
    EXPECT_TRUE(job.logHas("QP Warning: SELECT failed: A101-00000 NO Mailbox does not exist"));
}

TEST_F(ImapReaderTest, FlagsOfTheResponseAndTheFetchCommands) {
    state.settings.gGmail = false;
    connect({selected(1), fetched(1, 11, message("flagged"), "\\Seen \\Flagged Work") + kTagged});
    ASSERT_EQ(read().itemsOut, 1);
    EXPECT_EQ(items[0].unread, 0);
    EXPECT_EQ(items[0].flagStatus, 2);
    EXPECT_NE(sent(0).find("A101-00000 SELECT INBOX\r\nA746 FETCH 1 (FLAGS UID INTERNALDATE BODY.PEEK[])\r\n"),
              std::string::npos)
        << sent(0);
}

TEST_F(ImapReaderTest, FirstClassEnvelopeGivesSubjectAndAddresses) {
    state.settings.gFirstClass = true;
    const std::string text = "X-Note: none\r\n\r\nbody\r\n";
    connect({selected(1), "* 1 FETCH (UID 3 FLAGS () INTERNALDATE \"01-Jun-2021 10:00:00 +0000\" ENVELOPE "
                          "(\"Tue, 2 Mar 2021 09:30:00 +0000\" \"Envelope subject\" ((\"Ann\" NIL \"ann\" "
                          "\"example.org\")) ((\"Ann\" NIL \"ann\" \"example.org\")) ((\"Ann\" NIL \"ann\" "
                          "\"example.org\")) ((\"Bob\" NIL \"bob\" \"example.org\")) NIL NIL NIL \"<id@x>\") BODY[] {" +
                              std::to_string(text.size()) + "}\r\n" + text + ")\r\n" + kTagged});
    ASSERT_EQ(read().itemsOut, 1);
    EXPECT_EQ(items[0].subject, "Envelope subject");
    EXPECT_EQ(items[0].sender, "ann@example.org");
    EXPECT_EQ(items[0].recipients, 1);
    EXPECT_NE(sent(0).find("A746 FETCH 1 (FLAGS UID INTERNALDATE ENVELOPE BODY.PEEK[])"), std::string::npos);
}

// The server ends the session in the middle of a FETCH.
TEST_F(ImapReaderTest, ByeMidFetch) {
    struct Row {
        const char *name;
        void (*set)(ImapSettings &);
        int reconnections;        // further connections, each answering the FETCH with a BYE first
        bool lastAnswers;         // the last further connection brings the message
        std::vector<int> reasons; // as reported
        const char *logLine;
    };
    const Row rows[] = {
        {"NoWayBack", [](ImapSettings &) {}, 0, false, {}, "QP Error: IMAP server disconnected (1)"},
        {"Reconnect",
         [](ImapSettings &s) { s.gAllowReconnect = true; },
         1,
         true,
         {0},
         "QP Info: IMAP server has ended session"},
        {"SessionRenewal",
         [](ImapSettings &s) { s.gAllowReconnect = true, s.gMaxIMAPBytes = 1024 * 1024; },
         1,
         true,
         {0},
         "Exceeded maximum imap bytes at"},
        {"RetriesSpent",
         [](ImapSettings &s) { s.gAllowReconnect = true, s.gMaxReconnects = 10; },
         4,
         false,
         {6},
         "QP Warning: message 1 of folder INBOX not read: the connection failed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        items.clear();
        reported.clear();
        CloseConnection(state);
        state = ImapState();
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        state.reader.renewalPause = std::chrono::milliseconds(0);
        network = ScriptedTcpNetwork();
        row.set(state.settings);
        connect({selected(1), "* BYE going down\r\n"}, true);
        for (int at = 1; at <= row.reconnections; ++at) {
            std::vector<std::string> chunks = logonAgain();
            chunks.push_back(selected(1, at));
            if (at == row.reconnections && row.lastAnswers)
                chunks.push_back(fetched(1, 11, message("once")) + kTagged);
            else
                chunks.push_back("* BYE going down\r\n");
            network.expect({chunks, true});
        }
        const ConvertOutcome out = read();
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(subjects(), row.lastAnswers ? std::vector<std::string>{"once"} : std::vector<std::string>{});
        EXPECT_EQ(reported, row.reasons);
        EXPECT_NE(job.logLineStarting(row.logLine), "") << row.logLine;
        if (row.reconnections == 0) {
            // The lost session shows again at logoff.
            EXPECT_EQ(Logoff(state), 0);
            EXPECT_TRUE(job.logHas("QP Warning: TCP errors have occurred, check migration for missing data"));
        }
    }
}

// A connection lost inside the message text: the message comes again,
// whole, after the reconnection.
TEST_F(ImapReaderTest, ConnectionLostInsideTheText) {
    const std::string text = message("whole", std::string(5000, 'y') + "\r\n");
    const std::string answer = fetched(1, 11, text) + kTagged;
    state.settings.gAllowReconnect = true;
    connect({selected(1), answer.substr(0, 2000)}, true);
    std::vector<std::string> chunks = logonAgain();
    chunks.push_back(selected(1, 1));
    chunks.push_back(answer);
    network.expect({chunks, true});
    ASSERT_EQ(read().itemsOut, 1);
    EXPECT_EQ(items[0].size, static_cast<int>(text.size()));
    EXPECT_EQ(reported, (std::vector<int>{0}));
}

// The next message's FETCH goes out before the current item is handed
// over, so the server sends it while the item is converted and written;
// the last message sends none, and the answers arrive in order.
TEST_F(ImapReaderTest, NextFetchGoesOutBeforeTheItemIsHandedOver) {
    std::vector<std::string> snapshots;
    watchedNetwork = &network;
    sentAtHandOff = &snapshots;
    connect({selected(3), fetched(1, 11, message("one")) + kTagged, fetched(2, 12, message("two")) + kTagged,
             fetched(3, 13, message("three")) + kTagged});
    ASSERT_EQ(read().itemsOut, 3);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_NE(snapshots[0].find("A746 FETCH 2 "), std::string::npos) << snapshots[0];
    EXPECT_NE(snapshots[1].find("A746 FETCH 3 "), std::string::npos) << snapshots[1];
    EXPECT_EQ(snapshots[2].find("A746 FETCH 4 "), std::string::npos) << snapshots[2];
    const std::string all = sent(0);
    int fetches = 0;
    for (std::size_t at = all.find("A746 FETCH"); at != std::string::npos; at = all.find("A746 FETCH", at + 1))
        ++fetches;
    EXPECT_EQ(fetches, 3) << all;
}

// A prefetched answer that is not used is read and dropped: a writer's
// result of 1 ends the mail folder with the next message's answer on its
// way, and the next folder's SELECT must still find the connection at a
// command's start.
TEST_F(ImapReaderTest, UnusedPrefetchIsDroppedBeforeTheNextCommand) {
    connect({selected(2), fetched(1, 11, message("one")) + kTagged, fetched(2, 12, message("two")) + kTagged,
             selected(0, 1)});
    handedResult = 1; // the writer ends the mail folder
    ASSERT_EQ(read().itemsOut, 1);
    handedResult = 0;
    EXPECT_EQ(subjects(), (std::vector<std::string>{"one"}));
    EXPECT_NE(sent(0).find("A746 FETCH 2 "), std::string::npos);
    // The next folder is selected on the same connection and its answer read
    // as a SELECT's.
    FolderEntry second;
    second.FolderPath = second.SlashPath = second.MailboxName = "Archive";
    state.folders.FolderList.push_back(second);
    ConvertRequest request;
    request.record = record_.get();
    request.writeMsg = takeItem;
    request.maxDList = 5000;
    request.maxAttachSize = 1 << 30;
    request.workDir = dir.path();
    request.statusCallback = takeReason;
    request.folderNumber = 1;
    const ConvertOutcome out = ConvertFolder(state, toolkit::toolkitState().settings, request);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(job.logHas("Total messages: 0"));
}

// The connection is lost while the prefetched answer is read (after its
// FETCH line, inside its literal, before its tagged OK): the message that
// was handed over stays handed over once, and the lost one is fetched
// again on the new session; nothing is lost or doubled.
TEST_F(ImapReaderTest, LostInsideAPrefetchedAnswer) {
    const std::string second = message("two", std::string(3000, 'y') + "\r\n");
    const std::string answer = fetched(2, 12, second);
    struct Row {
        const char *name;
        std::string cut; // what of the second answer arrives before the cut
    };
    const Row rows[] = {
        {"AfterTheFetchLine", answer.substr(0, answer.find("\r\n") + 2)},
        {"InsideTheLiteral", answer.substr(0, answer.find("\r\n") + 1500)},
        {"BeforeTheTaggedOk", answer},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        items.clear();
        reported.clear();
        CloseConnection(state);
        state = ImapState();
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        state.settings.gAllowReconnect = true;
        network = ScriptedTcpNetwork();
        connect({selected(3), fetched(1, 11, message("one")) + kTagged, row.cut}, true);
        std::vector<std::string> chunks = logonAgain();
        chunks.push_back(selected(3, 1));
        chunks.push_back(answer + kTagged);
        chunks.push_back(fetched(3, 13, message("three")) + kTagged);
        network.expect({chunks, true});
        const ConvertOutcome out = read();
        EXPECT_EQ(out.itemsOut, 3);
        EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "two", "three"}));
        std::vector<int> sizes;
        for (const Handed &item : items)
            sizes.push_back(item.size);
        EXPECT_EQ(sizes[1], static_cast<int>(second.size()));
        EXPECT_EQ(reported, (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(state.transport.gReconnects, 1);
        // On the new session the lost message is asked for again, then the
        // next one.
        const std::string again = sent(1);
        EXPECT_NE(again.find("A101-00001 SELECT INBOX\r\nA746 FETCH 2 "), std::string::npos) << again;
        EXPECT_NE(again.find("A746 FETCH 3 "), std::string::npos) << again;
        EXPECT_EQ(state.folders.FolderList[0].RecoveryCount, -1);
    }
}

} // namespace
} // namespace qp::imap
