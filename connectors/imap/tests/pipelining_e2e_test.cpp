// The connector's requests against a scripted IMAP server on loopback: the
// reader sends the next message's FETCH before the current item has been
// written, and the writer sends an APPEND's literal without waiting for
// the server's "+" ("{n+}", RFC 7888) only when the server offers LITERAL+,
// each APPEND still answered before the item counts as written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connectors/imap/logon.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/writer_append.h"
#include "platform/settings.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/scripted_imap_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using test::jsonText;
using test::ScriptedImapServer;

// These helpers return bare JSON steps without enclosing brackets, so they can be joined with ", "
// and wrapped by scriptOf. jsonText quotes the text, so line ends and double quotes in an answer
// survive.
std::string send(const std::string &text) { return R"({"send": )" + jsonText(text) + "}"; }
// The server first reads one client line and only then sends, which ties each answer to one
// command.
std::string reply(const std::string &text) { return R"({"read_line": true}, )" + send(text); }
std::string appended(const std::string &answer) { return R"({"read_literal": true}, )" + send(answer); }

// A good logon whose CAPABILITY answer lists `capabilities`.
std::string loggedOn(const std::string &capabilities) {
    // Only the greeting is sent unasked. The four replies then follow the client's commands in
    // order: CAPABILITY, LOGIN, LIST and NAMESPACE, under the tags the client gave them.
    return send("* OK scripted server ready\r\n") + ", " +
           reply("* CAPABILITY " + capabilities + "\r\nabcd OK CAPABILITY completed\r\n") + ", " +
           reply("abcd OK Logged in\r\n") + ", " +
           reply("* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK List completed\r\n") + ", " +
           reply("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK Namespace completed\r\n");
}

// Each element becomes the step list of one connection: {a, b} gives {"connections": [{"steps":
// [a]}, {"steps": [b]}]}.
std::string scriptOf(const std::vector<std::string> &connections) {
    std::string script = R"({"connections": [)";
    for (std::size_t i = 0; i < connections.size(); ++i)
        script += (i ? ", " : "") + std::string(R"({"steps": [)") + connections[i] + "]}";
    return script + "]}";
}

class ScriptedPeerTest : public ::testing::Test {
protected:
    ScriptedPeerTest() {
        platform::setSettings(&settings);
        // calloc leaves every field of the record zero, so a test sets only those it needs.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    }
    ~ScriptedPeerTest() override {
        CloseConnection(state);
        platform::setSettings(nullptr);
    }
    int logon(const ScriptedImapServer &server) {
        // Closing first ends the previous connection, so that this logon opens a new one and plays
        // the next entry of the script. The state starts afresh too, so whatever a test sets in it
        // must be set after this call.
        CloseConnection(state);
        state = ImapState{};
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 5;
        LogonArguments arguments;
        arguments.server = "127.0.0.1:" + std::to_string(server.port());
        arguments.user = "ann";
        arguments.password = "pw";
        arguments.tag = "IMAP";
        return realLogon(state, toolkit, arguments);
    }

    struct Free {
        // Memory from calloc has to go back through free; the default deleter would call delete.
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    test::EngineJob job;
    platform::MemorySettings settings;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
    std::unique_ptr<MessageRecord, Free> record_;
};

TEST_F(ScriptedPeerTest, LiteralWithoutWaitingOnlyWhenLiteralPlusIsOffered) {
    struct Row {
        const char *name;
        const char *capabilities;
        bool waits;
    };
    const Row rows[] = {
        {"LiteralPlus", "IMAP4rev1 SASL-IR LITERAL+ IDLE", false},
        {"Neither", "IMAP4rev1 SASL-IR IDLE", true},
    };
    // One server plays both rows, connection 0 for the first and connection 1 for the second, so
    // the logons must run in row order. After the logon steps come the SELECT's answer, then the
    // APPEND's literal and its final OK.
    std::vector<std::string> connections;
    for (const Row &row : rows)
        connections.push_back(loggedOn(row.capabilities) + ", " + reply("A108 OK [READ-WRITE] Select completed\r\n") +
                              ", " + appended("A001 OK Append completed\r\n"));
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    record::setText(record_->Fields.Subject, "quarterly figures");
    record::setText(record_->Fields.SenderAddress, "ann@example.org");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(logon(server), 0);
        // Set after the logon, which replaces the whole state. The quotes are part of the value.
        state.writer.gAppendTarget = "\"Reports\"";
        EXPECT_EQ(WriteMsg(state, record_.get(), "", job.workDir()), 0);
        std::string append;
        long long block = -1;
        // The records cover all connections so far; those of other rows are skipped. A block still
        // at -1 afterwards means that no literal arrived.
        for (const test::ImapClientRecord &record : server.records()) {
            if (record.connection != static_cast<int>(i))
                continue;
            if (record.line.rfind("A001 APPEND ", 0) == 0)
                append = record.line;
            if (record.bytes >= 0)
                block = record.bytes;
        }
        ASSERT_FALSE(append.empty());
        // The literal's size stands in the last braces. For a line ending in "{120+}" the
        // character before "}" is the "+", and atoll reads 120 and stops there; "{120}" gives the
        // same number without the "+".
        const std::size_t open = append.rfind('{');
        ASSERT_NE(open, std::string::npos) << append;
        EXPECT_EQ(append.back(), '}');
        EXPECT_EQ(append[append.size() - 2] == '+', !row.waits) << append;
        EXPECT_EQ(block, std::atoll(append.c_str() + open + 1)) << "the literal arrived whole";
    }
}

// The reader's items, and whether the server had the next FETCH when each
// item was handed to the writer.
struct Handed {
    std::string subject;
    bool nextFetchSeen = false;
};
// The write callback is a plain function with no context argument, so it reaches the test's list
// and server through these globals. They must be set before ConvertFolder runs.
std::vector<Handed> *handed = nullptr;
const ScriptedImapServer *peer = nullptr;
int messagesInFolder = 0;

bool serverHasLine(const std::string &start) {
    for (const std::string &line : peer->clientLines())
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

int takeItem(MessageRecord *record, char *, char *, int) {
    // The current item isn't in the list yet: while item 1 is handed over the size is 0 and the
    // next message is 2.
    const int next = static_cast<int>(handed->size()) + 2;
    Handed item{record->Fields.Subject, false};
    if (next <= messagesInFolder) {
        // The FETCH went out before this call; give the server's reading
        // thread a moment to record it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls every 10 ms for at most 5 seconds and stops as soon as the line is there. The
        // blank after the number keeps message 1 from matching 10.
        while (!(item.nextFetchSeen = serverHasLine("A746 FETCH " + std::to_string(next) + " ")) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        // After the last message no further FETCH is expected; the short wait gives an unwanted
        // one time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        item.nextFetchSeen = serverHasLine("A746 FETCH " + std::to_string(next) + " ");
    }
    // Added only after the wait, because the list's size gives the message number.
    handed->push_back(item);
    return 0;
}
int takeReason(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

std::string fetchAnswer(int number, const std::string &subject) {
    const std::string text = "From: ann@example.org\r\nSubject: " + subject +
                             "\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\n\r\nThe text.\r\n";
    // The literal's size is measured from the text, so another subject can't put it out of step;
    // the closing parenthesis lies outside the literal. UIDs run from 11 to 13, below the UIDNEXT
    // of 14 that the SELECT announces.
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(10 + number) +
           " FLAGS (\\Seen) INTERNALDATE \"01-Jun-2021 10:00:00 +0000\" BODY[] {" + std::to_string(text.size()) +
           "}\r\n" + text + ")\r\nA746 OK Fetch completed\r\n";
}

TEST_F(ScriptedPeerTest, NextFetchReachesTheServerBeforeTheItemIsWritten) {
    messagesInFolder = 3;
    std::string steps = loggedOn("IMAP4rev1") + ", " +
                        reply("* 3 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n* OK [UIDNEXT 14] ok\r\n"
                              "A101-00000 OK [READ-WRITE] SELECT completed\r\n");
    // The server reads one FETCH, answers it, and only then reads the next. Message 2's FETCH can
    // therefore be on record during item 1 only if the client sent it before the callback
    // returned.
    for (int number = 1; number <= messagesInFolder; ++number)
        steps += ", " + reply(fetchAnswer(number, "item " + std::to_string(number)));
    ScriptedImapServer server(scriptOf({steps}));
    QP_REQUIRE_PEER(server);
    ASSERT_EQ(logon(server), 0);
    FolderEntry inbox;
    inbox.FolderPath = inbox.SlashPath = inbox.MailboxName = "INBOX";
    state.folders.FolderList = {inbox};
    std::vector<Handed> items;
    handed = &items;
    peer = &server;
    const test::TempDir work;
    ConvertRequest request;
    request.record = record_.get();
    request.writeMsg = takeItem;
    request.maxDList = 5000;
    request.maxAttachSize = 1 << 30;
    request.workDir = work.path();
    request.statusCallback = takeReason;
    const ConvertOutcome out = ConvertFolder(state, toolkit::toolkitState().settings, request);
    // The pointers are cleared before the list and the server they point to go out of scope.
    handed = nullptr;
    peer = nullptr;
    EXPECT_EQ(out.itemsOut, 3);
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[static_cast<std::size_t>(i)].subject, "item " + std::to_string(i + 1));
        // True for the first two items, false for the third, which has no successor to fetch.
        EXPECT_EQ(items[static_cast<std::size_t>(i)].nextFetchSeen, i < 2);
    }
}

} // namespace
} // namespace qp::imap
