// The writer's items on a scripted connection (the TCP layer's test
// double): the APPEND date of an item (its instant kept with the offset in
// force on its own date, the cap past the year 2100), the result each
// answer gives, keep-alive items, the upload in blocks with its keep-alive
// calls, /SLEEP, session renewals by time and bytes, and Gmail's
// placeholder sender.
#include "connectors/imap/writer_append.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/imap/append_note.h"
#include "connectors/imap/tests/scripted_session.h"
#include "connectors/imap/transport.h"
#include "platform/filetime.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

std::uint64_t utcTicks(int year, int month, int day, int hour, int minute) {
    return platform::ticksFromUnixSeconds(
        platform::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60);
}

TEST(WriterAppendDate, KeepsTheInstantWithTheOffsetOfItsDate) {
    const auto berlin = platform::zoneRulesFromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(berlin);
    const std::uint64_t now = utcTicks(2030, 1, 2, 3, 4);
    struct Row {
        const char *name;
        std::uint64_t ticks;
        bool headerStyle;
        const char *text;
    };
    const Row rows[] = {
        {"Winter", utcTicks(2021, 1, 15, 9, 30), false, "15-Jan-2021 10:30:00 +0100"},
        {"Summer", utcTicks(2021, 7, 15, 9, 30), false, "15-Jul-2021 11:30:00 +0200"},
        {"LastHourBeforeTheChange", utcTicks(2021, 10, 31, 0, 59), false, "31-Oct-2021 02:59:00 +0200"},
        {"PastTheYear2100", utcTicks(2250, 5, 1, 0, 0), false, "02-Jan-2030 04:04:00 +0100"},
        {"HeaderStyle", utcTicks(2021, 7, 15, 9, 30), true, "Thu, 15 Jul 2021 11:30:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AppendDateText(berlin.value(), row.ticks, now, row.headerStyle), row.text);
    }
}

// Each APPEND's answers on a scripted connection: stored only after the
// tagged OK; a refusal before or after the data fails the item alone; a
// connection cut with no way back stops the folder.
TEST(WriterAppend, ResultFollowsTheTaggedAnswer) {
    struct Row {
        const char *name;
        std::vector<std::string> answers;
        bool close;
        int result;
        const char *logged; // a whole log line, or nullptr
    };
    const Row rows[] = {
        {"Stored", {"+ go ahead\r\n", "* 1 EXISTS\r\nA001 OK [APPENDUID 1 1] Append completed\r\n"}, false, 0, nullptr},
        {"NoAfterData",
         {"+ go ahead\r\n", "A001 NO [OVERQUOTA] Quota exceeded\r\n"},
         false,
         1234,
         "QP Warning: server did not store the message: A001 NO [OVERQUOTA] Quota exceeded"},
        {"BadToCommand",
         {"A001 BAD Invalid arguments\r\n"},
         false,
         1234,
         "QP Warning: server did not accept APPEND command"},
        {"NoToCommand",
         {"A001 NO [TRYCREATE] Mailbox does not exist\r\n"},
         false,
         1234,
         "QP Warning: server did not accept APPEND command"},
        {"CutBeforeContinuation", {}, true, 1235, "QP Warning: failure to receive continuation"},
        {"CutWithoutReconnect",
         {"+ go ahead\r\n"},
         true,
         1235,
         "QP Warning: no answer to APPEND after the whole message was sent"},
    };
    test::EngineJob job;
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        platform::ScriptedTcpNetwork network;
        platform::setTcpNetwork(&network);
        std::vector<std::string> chunks = row.answers;
        chunks.insert(chunks.begin(), "* OK ready\r\n");
        network.expect({chunks, row.close});
        ImapState state;
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 1;
        ASSERT_EQ(ConnectServer(state, "imap.example", 143), 0);
        state.transport.HaveLoggedon = true;
        state.writer.gAppendTarget = "\"Box\"";
        // The session has the folder open, as after its first item.
        state.transport.appendTargetSelected = state.writer.gAppendTarget;
        std::unique_ptr<MessageRecord, decltype([](MessageRecord *r) { std::free(r); })> record(
            static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        record->Fields.MsgUnRead = 0;
        record->Fields.FlagStatus = 2;
        record->Fields.MessageDate = platform::fromTicks(utcTicks(2021, 1, 15, 9, 30));
        std::snprintf(record->Fields.Subject, sizeof record->Fields.Subject, "%s", "hello");
        EXPECT_EQ(WriteMsg(state, record.get(), "", job.workDir()), row.result);
        const std::string sent = network.connections().at(0)->sent;
        // The machine's zone shifts the day by one at most, never the month.
        EXPECT_EQ(sent.rfind("A001 APPEND \"Box\" (\\Seen \\Flagged) \"1", 0), 0u) << sent;
        EXPECT_EQ(sent.find("-Jan-2021 "), 38u) << sent;
        EXPECT_EQ(sent.find("A002"), std::string::npos);
        if (row.result == 0) {
            EXPECT_NE(sent.find("Subject: hello"), std::string::npos) << sent;
        }
        EXPECT_EQ(state.writer.appendTag, 2);
        if (row.logged) {
            EXPECT_TRUE(job.logHas(row.logged)) << row.logged;
        }
        CloseConnection(state);
        platform::setTcpNetwork(nullptr);
    }
    platform::setSettings(nullptr);
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "imapmsg.tmp"));
}

// The answers of a logon made again by a reconnection.
std::vector<std::string> logonAgain() {
    return {"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n", "abcd OK\r\n",
            "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n"};
}

std::vector<std::string> *statusTexts = nullptr;
int recordStatus(MessageRecord *, char *text, int, int *, int *, int *) {
    statusTexts->push_back(text);
    return 0;
}

class WriterItemTest : public ScriptedSessionTest {
protected:
    WriterItemTest() {
        statusTexts = &statuses;
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        record_->Fields.MsgUnRead = 1;
        record_->Fields.MessageDate = platform::fromTicks(utcTicks(2021, 1, 15, 9, 30));
        std::snprintf(record_->Fields.Subject, sizeof record_->Fields.Subject, "%s", "hello");
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        state.reader.renewalPause = std::chrono::milliseconds(0);
        state.writer.gAppendTarget = "\"Box\"";
    }
    ~WriterItemTest() override { statusTexts = nullptr; }
    // A logged-on connection whose peer plays `chunks` after the greeting,
    // with the target folder selected already (as after the folder's first
    // item); a reconnection logs on again with the saved arguments.
    void connect(std::vector<std::string> chunks, bool close = false) {
        connectTo(state, std::move(chunks), close);
        state.transport.appendTargetSelected = state.writer.gAppendTarget;
        state.saved.gSavedServer = "imap.example;143";
        state.saved.gSavedUser = "ann";
        state.saved.gSavedPassword = "pw";
        state.saved.gStatusCallback = recordStatus;
    }
    // A fresh session for the next row of a table, with reconnection on and
    // a new scripted network, as a new run (the last row's note of the
    // message in flight gone).
    void startRow() {
        RemoveAppendNote(AppendNoteFolder(job.workDir()));
        state = ImapState();
        state.reader.renewalPause = std::chrono::milliseconds(0);
        state.writer.gAppendTarget = "\"Box\"";
        state.settings.gAllowReconnect = true;
        network = platform::ScriptedTcpNetwork();
    }
    int write() { return WriteMsg(state, record_.get(), "", job.workDir()); }
    std::string sent(std::size_t connection) const { return network.connections().at(connection)->sent; }

    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::vector<std::string> statuses;
    std::unique_ptr<MessageRecord, Free> record_;
};

// A keep-alive item sends one NOOP and stores nothing; a NOOP that gets no
// answer still leaves the item written (the next item finds the session).
TEST_F(WriterItemTest, KeepAliveItemIsAnsweredByOneNoop) {
    record_->Fields.ObjectType = 7;
    connect({"* 3 EXISTS\r\nA9999 OK NOOP completed\r\n"});
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(sent(0), "A9999 NOOP\r\n");
    EXPECT_TRUE(job.logHas("NOOP command completed"));
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "imapmsg.tmp"));
    EXPECT_EQ(state.writer.appendTag, 1);

    ImapState cut;
    network.expect({{"* OK ready\r\n"}, true});
    cut.settings.gSSL = 0;
    cut.settings.gTimeoutSeconds = 1;
    ASSERT_EQ(ConnectServer(cut, "imap.example", 143), 0);
    EXPECT_EQ(WriteMsg(cut, record_.get(), "", job.workDir()), 0);
    EXPECT_EQ(network.connections().at(1)->sent, "A9999 NOOP\r\n");
    EXPECT_TRUE(job.logHas("QP Warning: NOOP command failed with error -2"));
    EXPECT_TRUE(job.logHas("QP Error: unable to re-start IMAP session"));
    CloseConnection(cut);
}

// The target folder is selected before its first APPEND on the session, so
// that the server adds each message to the open mailbox instead of opening
// the folder anew for every one; once per folder and session: a refused
// SELECT is not sent again and the APPENDs go as before, a new target
// folder is selected in turn.
TEST_F(WriterItemTest, TargetIsSelectedOnceBeforeItsAppends) {
    struct Row {
        const char *name;
        const char *selectAnswer;
    };
    const Row rows[] = {
        {"Selected", "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nA108 OK [READ-WRITE] Select completed\r\n"},
        {"Refused", "A108 NO Mailbox does not exist\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        connect({row.selectAnswer, "* 1 EXISTS\r\nA001 OK [APPENDUID 7 1] Append completed\r\n",
                 "* 2 EXISTS\r\nA002 OK [APPENDUID 7 2] Append completed\r\n", "A108 OK Select completed\r\n",
                 "A003 OK Append completed\r\n"});
        state.transport.appendTargetSelected.clear(); // a new session
        state.transport.literalPlus = true;
        EXPECT_EQ(write(), 0);
        EXPECT_EQ(write(), 0);
        state.writer.gAppendTarget = "\"Other\"";
        EXPECT_EQ(write(), 0);
        const std::string data = sent(0);
        EXPECT_EQ(data.rfind("A108 SELECT \"Box\"\r\nA001 APPEND \"Box\" ", 0), 0u) << data.substr(0, 200);
        const std::size_t second = data.find("A002 APPEND \"Box\" ");
        const std::size_t other = data.find("A108 SELECT \"Other\"\r\nA003 APPEND \"Other\" ");
        ASSERT_NE(second, std::string::npos);
        ASSERT_NE(other, std::string::npos);
        EXPECT_EQ(data.find("SELECT", 10), other + 5) << "no SELECT between the APPENDs to Box";
        EXPECT_EQ(state.writer.appendTag, 4);
        CloseConnection(state);
    }
}

// A message larger than one block goes in 262,144-byte blocks (sixteen
// full TLS records each), each followed by a keep-alive call when one is due, the
// literal whole and exactly its announced size, the closing CR LF in the
// last block; /SLEEP waits after the item.
TEST_F(WriterItemTest, LargeMessageGoesInBlocksWithKeepAliveCalls) {
    std::string body;
    for (int line = 0; line < 10000; ++line)
        body += "line " + std::to_string(10000 + line) + " of a long text body\n";
    ASSERT_TRUE(record::setText(record_->Fields.Subject, "big"));
    ASSERT_EQ(com_AllocPart(record_.get()), 1);
    PartRecord &part = *record_->Parts[0];
    part.Kind = PartText;
    record_->Fields.CodePage = 65001;
    test::writeFile(record::partFileName(job.workDir(), record_->Fields.MessageNumber, 0), body);
    part.Size = static_cast<std::uint32_t>(body.size());
    record_->Fields.PartCount = 1;
    state.transport.keepAliveInterval = std::chrono::milliseconds(0);
    state.settings.sleepMilliseconds = 50;
    connect({"+ go ahead\r\n", "A001 OK APPEND completed\r\n"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(write(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    const std::string data = sent(0);
    const std::size_t open = data.find('{');
    ASSERT_NE(open, std::string::npos) << data.substr(0, 200);
    const std::size_t size = std::stoul(data.substr(open + 1));
    const std::size_t start = data.find("}\r\n") + 3;
    ASSERT_EQ(data.size(), start + size + 2) << "the literal, then CR LF";
    for (const char *line : {"line 10000 of a long text body\r\n", "line 19999 of a long text body\r\n"})
        EXPECT_NE(data.find(line), std::string::npos) << line;
    const std::size_t blocks = (start + size + 2 + 262143) / 262144;
    ASSERT_GE(blocks, 2u);
    EXPECT_EQ(statuses, std::vector<std::string>(blocks, "keepalive"));
    EXPECT_EQ(state.reader.gSessionBytes, static_cast<std::int64_t>(size));
    com_Deallocate_All(record_.get(), job.workDir().c_str());
}

// A server that offers non-synchronizing literals (RFC 7888) gets "{n+}"
// and the message right behind the command, without waiting for a "+":
// LITERAL+ at any size, LITERAL- up to 4,096 bytes; otherwise, and without
// either, the writer waits for the "+". Either way the item counts as
// written only on the tagged OK, and a small message goes out in one send.
TEST_F(WriterItemTest, NonSynchronizingLiteralWhereTheServerOffersIt) {
    struct Row {
        const char *name;
        bool plus, minus;
        std::size_t bodyBytes;
        bool waits; // for the server's "+"
        int sends;  // TCP dump records of the APPEND
    };
    const Row rows[] = {
        {"LiteralPlusSmall", true, false, 100, false, 1},  {"LiteralPlusLarge", true, false, 300000, false, 2},
        {"LiteralMinusSmall", false, true, 100, false, 1}, {"LiteralMinusOverItsLimit", false, true, 5000, true, 2},
        {"NeitherSmall", false, false, 100, true, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        const std::string dump = job.workDir() + "dump-" + row.name + ".bin";
        state.settings.gTcpDump = true;
        state.settings.gTcpDumpPath = dump;
        std::string body;
        while (body.size() < row.bodyBytes)
            body += "a line of the body text, long enough to count\n";
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        PartRecord &part = *record_->Parts[0];
        part.Kind = PartText;
        record_->Fields.CodePage = 65001;
        test::writeFile(record::partFileName(job.workDir(), record_->Fields.MessageNumber, 0), body);
        part.Size = static_cast<std::uint32_t>(body.size());
        record_->Fields.PartCount = 1;
        std::vector<std::string> chunks;
        if (row.waits)
            chunks.push_back("+ go ahead\r\n");
        chunks.push_back("* 4 EXISTS\r\nA001 OK [APPENDUID 1 4] Append completed\r\n");
        connect(chunks);
        state.transport.literalPlus = row.plus;
        state.transport.literalMinus = row.minus;
        std::remove(dump.c_str());
        EXPECT_EQ(write(), 0);
        const std::string data = sent(0);
        const std::size_t open = data.find('{');
        ASSERT_NE(open, std::string::npos) << data.substr(0, 200);
        const std::size_t size = std::stoul(data.substr(open + 1));
        const std::string close = row.waits ? "}\r\n" : "+}\r\n";
        ASSERT_EQ(data.find(close, open), open + 1 + std::to_string(size).size()) << data.substr(0, 200);
        EXPECT_EQ(data.size(), data.find(close) + close.size() + size + 2) << "the literal, then CR LF";
        EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
        const std::string dumped = test::readFile(dump);
        int sends = 0;
        for (std::size_t at = dumped.find("<send "); at != std::string::npos; at = dumped.find("<send ", at + 1))
            ++sends;
        EXPECT_EQ(sends, row.sends);
        com_Deallocate_All(record_.get(), job.workDir().c_str());
        CloseConnection(state);
    }
}

// The literal capabilities as a logon reads them: whole words only.
TEST_F(WriterItemTest, LiteralCapabilitiesAreWholeWords) {
    struct Row {
        const char *capability;
        bool plus, minus;
    };
    const Row rows[] = {
        {"* CAPABILITY IMAP4rev1 SASL-IR LITERAL+ IDLE", true, false},
        {"* CAPABILITY IMAP4rev1 LITERAL-", false, true},
        {"* CAPABILITY IMAP4rev1 XLITERAL+ LITERAL+X", false, false},
        {"* CAPABILITY IMAP4rev1", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.capability);
        startRow();
        connect({}, true);
        std::vector<std::string> chunks = logonAgain();
        chunks[1] = std::string(row.capability) + "\r\nabcd OK\r\n";
        network.expect({chunks, true});
        ASSERT_EQ(Reconnect(state), 0);
        EXPECT_EQ(state.transport.literalPlus, row.plus);
        EXPECT_EQ(state.transport.literalMinus, row.minus);
        CloseConnection(state);
    }
}

// A due renewal (by bytes, by time) logs out, logs on again and sends the
// APPEND on the new session; a renewal that finds no way back stops the
// folder with the item not stored.
TEST_F(WriterItemTest, SessionRenewalBeforeTheAppend) {
    struct Row {
        const char *name;
        void (*set)(ImapSettings &);
        bool reconnects;
        int result;
        const char *logged;
    };
    const Row rows[] = {
        {"Bytes", [](ImapSettings &s) { s.gMaxIMAPBytes = 100; }, true, 0, "Exceeded maximum imap bytes at "},
        {"Time", [](ImapSettings &s) { s.gRenewByTime = true, s.gRenewTime = 0; }, true, 0, "Reauthentication OK"},
        {"BytesNoWayBack", [](ImapSettings &s) { s.gMaxIMAPBytes = 100; }, false, 1235,
         "QP Error: unable to re-start IMAP session"},
        {"TimeNoWayBack", [](ImapSettings &s) { s.gRenewByTime = true, s.gRenewTime = 0; }, false, 1235,
         "QP Error: unable to reauthenticate"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        row.set(state.settings);
        connect({"* BYE logging out\r\nabcd OK LOGOUT completed\r\n"}, true);
        if (row.reconnects) {
            std::vector<std::string> chunks = logonAgain();
            chunks.push_back("A108 OK [READ-WRITE] Select completed\r\n");
            chunks.push_back("+ go ahead\r\n");
            chunks.push_back("A001 OK APPEND completed\r\n");
            network.expect({chunks, true});
        }
        EXPECT_EQ(write(), row.result);
        EXPECT_EQ(sent(0), "abcd LOGOUT\r\n");
        EXPECT_NE(job.logLineStarting(row.logged), "");
        EXPECT_EQ(state.reader.gSessionBytes, 0);
        if (row.reconnects) {
            EXPECT_NE(sent(1).find("A108 SELECT \"Box\"\r\nA001 APPEND \"Box\""), std::string::npos) << sent(1);
            EXPECT_GT(state.settings.gRenewTime, static_cast<std::int64_t>(std::time(nullptr)));
        } else {
            EXPECT_EQ(state.writer.appendTag, 1);
        }
        CloseConnection(state);
    }
}

// The whole message went out but its answer never came (the peer closed,
// or the receive timed out while the server was still storing it): the
// server may hold it already. After the reconnection the writer looks for
// its Message-ID in the target folder and sends it again only when it is
// not there, so a slow or cut answer never stores a message twice.
TEST_F(WriterItemTest, UnansweredAppendIsLookedForBeforeItIsSentAgain) {
    struct Row {
        const char *name;
        const char *messageId;
        bool peerCloses; // else the answer times out
        std::vector<std::string> afterLogon;
        bool lookedFor;
        bool sentAgain;
    };
    const Row rows[] = {
        {"FoundAfterCut",
         "<q3.report@example.org>",
         true,
         {"* 1 EXISTS\r\nA106 OK [READ-ONLY] Examine completed\r\n", "* SEARCH 7\r\nA107 OK Search completed\r\n"},
         true,
         false},
        {"FoundAfterTimeout",
         "q3.report@example.org",
         false,
         {"A106 OK [READ-ONLY] Examine completed\r\n", "* SEARCH 7\r\nA107 OK Search completed\r\n"},
         true,
         false},
        {"NotFound",
         "<q3.report@example.org>",
         true,
         {"A106 OK [READ-ONLY] Examine completed\r\n", "* SEARCH\r\nA107 OK Search completed\r\n",
          "A108 OK [READ-WRITE] Select completed\r\n", "+ go ahead\r\n", "A002 OK APPEND completed\r\n"},
         true,
         true},
        {"SearchRefused",
         "<q3.report@example.org>",
         true,
         {"A106 OK [READ-ONLY] Examine completed\r\n", "A107 BAD Unknown search key\r\n",
          "A108 OK [READ-WRITE] Select completed\r\n", "+ go ahead\r\n", "A002 OK APPEND completed\r\n"},
         true,
         true},
        {"NoMessageId",
         "",
         true,
         {"A108 OK [READ-WRITE] Select completed\r\n", "+ go ahead\r\n", "A002 OK APPEND completed\r\n"},
         false,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        ASSERT_TRUE(record::setText(record_->Fields.MessageId, row.messageId));
        connect({"+ go ahead\r\n"}, row.peerCloses);
        std::vector<std::string> chunks = logonAgain();
        chunks.insert(chunks.end(), row.afterLogon.begin(), row.afterLogon.end());
        network.expect({chunks, true});
        EXPECT_EQ(write(), 0);
        const std::string first = sent(0);
        ASSERT_EQ(first.rfind("A001 APPEND \"Box\" ", 0), 0u) << first;
        EXPECT_NE(first.find("Subject: hello"), std::string::npos) << "the whole message went out first";
        // Looked for by its Message-ID and its exact size (the literal's).
        const std::size_t size = std::stoul(first.substr(first.find('{') + 1));
        const std::string search = "A106 EXAMINE \"Box\"\r\nA107 UID SEARCH LARGER " + std::to_string(size - 1) +
                                   " SMALLER " + std::to_string(size + 1) +
                                   " HEADER Message-ID \"<q3.report@example.org>\"\r\n";
        const std::string again = sent(1);
        EXPECT_EQ(again.find(search) != std::string::npos, row.lookedFor) << again;
        // Sent again into the folder selected again (the lookup's EXAMINE
        // left it read-only).
        EXPECT_EQ(again.find("A108 SELECT \"Box\"\r\nA002 APPEND \"Box\" ") != std::string::npos, row.sentAgain)
            << again;
        EXPECT_EQ(state.transport.gReconnects, 1);
        CloseConnection(state);
    }
    EXPECT_TRUE(job.logHas("QP Info: the message was found in the target folder after the reconnection; it is not "
                           "sent again"));
}

// The note is one file rewritten in place: a shorter note over a longer one
// reads back whole, a removed note is made again by the next one.
TEST(AppendNoteFile, RewrittenInPlaceAndMadeAgainWhenRemoved) {
    test::TempDir folder;
    const std::string dir = folder.path();
    const AppendNote longer{"\"Projects/Quarterly reports\"", "<a-long-message-id.4711@mail.example.org>", 123456};
    const AppendNote shorter{"\"Box\"", "<b@x>", 7};
    ASSERT_TRUE(WriteAppendNote(dir, longer));
    EXPECT_EQ(ReadAppendNote(dir), longer);
    ASSERT_TRUE(WriteAppendNote(dir, shorter));
    EXPECT_EQ(ReadAppendNote(dir), shorter);
    std::filesystem::remove(AppendNotePath(dir));
    ASSERT_TRUE(WriteAppendNote(dir, longer));
    EXPECT_EQ(ReadAppendNote(dir), longer) << "written into a new file, not the removed one";
    RemoveAppendNote(dir);
    EXPECT_FALSE(std::filesystem::exists(AppendNotePath(dir)));
    EXPECT_EQ(ReadAppendNote(dir), std::nullopt);
}

// Each message is noted in the work folder before its APPEND, and the note
// stays until the folder ends (the engine has recorded the item by then). A
// run that finds the note of a killed one looks for that message in its
// folder when the same message (folder, Message-ID, size) comes again, and
// counts it written without sending it when the folder holds it.
TEST_F(WriterItemTest, NoteOfTheMessageInFlight) {
    ASSERT_TRUE(record::setText(record_->Fields.MessageId, "<q3.report@example.org>"));
    startRow();
    connect({"+ go ahead\r\n", "A001 OK APPEND completed\r\n"});
    ASSERT_EQ(write(), 0);
    const std::string first = sent(0);
    const long size = std::stol(first.substr(first.find('{') + 1));
    const std::optional<AppendNote> kept = ReadAppendNote(AppendNoteFolder(job.workDir()));
    ASSERT_TRUE(kept.has_value()) << "kept after the answer, until the folder ends";
    EXPECT_EQ(*kept, (AppendNote{"\"Box\"", "<q3.report@example.org>", size}));
    EndAppendFolder(state);
    EXPECT_FALSE(std::filesystem::exists(AppendNotePath(AppendNoteFolder(job.workDir()))));
    CloseConnection(state);

    const std::string lookup = "A106 EXAMINE \"Box\"\r\nA107 UID SEARCH LARGER " + std::to_string(size - 1) +
                               " SMALLER " + std::to_string(size + 1) +
                               " HEADER Message-ID \"<q3.report@example.org>\"\r\n";
    struct Row {
        const char *name;
        AppendNote left;
        std::vector<std::string> answers;
        bool lookedFor, appended;
    };
    const Row rows[] = {
        {"InTheFolder",
         {"\"Box\"", "<q3.report@example.org>", size},
         {"A106 OK [READ-ONLY] Examine completed\r\n", "* SEARCH 9\r\nA107 OK Search completed\r\n"},
         true,
         false},
        {"NotInTheFolder",
         {"\"Box\"", "<q3.report@example.org>", size},
         {"A106 OK [READ-ONLY] Examine completed\r\n", "* SEARCH\r\nA107 OK Search completed\r\n",
          "A108 OK [READ-WRITE] Select completed\r\n", "+ go ahead\r\n", "A001 OK APPEND completed\r\n"},
         true,
         true},
        {"AnotherSize",
         {"\"Box\"", "<q3.report@example.org>", size + 1},
         {"+ go ahead\r\n", "A001 OK APPEND completed\r\n"},
         false,
         true},
        {"AnotherFolder",
         {"\"Other\"", "<q3.report@example.org>", size},
         {"+ go ahead\r\n", "A001 OK APPEND completed\r\n"},
         false,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        ASSERT_TRUE(WriteAppendNote(AppendNoteFolder(job.workDir()), row.left));
        connect(row.answers);
        EXPECT_EQ(write(), 0);
        EXPECT_EQ(sent(0).rfind(lookup, 0) == 0, row.lookedFor) << sent(0);
        EXPECT_EQ(sent(0).find("A001 APPEND \"Box\" ") != std::string::npos, row.appended) << sent(0);
        // The note names this message now, found or sent, until the folder
        // ends.
        EXPECT_EQ(ReadAppendNote(AppendNoteFolder(job.workDir())),
                  (AppendNote{"\"Box\"", "<q3.report@example.org>", size}));
        EndAppendFolder(state);
        EXPECT_FALSE(std::filesystem::exists(AppendNotePath(AppendNoteFolder(job.workDir()))));
        CloseConnection(state);
    }
    EXPECT_TRUE(job.logHas("QP Info: the last run stopped while storing the message <q3.report@example.org> (" +
                           std::to_string(size) + " bytes) in \"Box\"; it is looked for there when it comes again"));
    EXPECT_TRUE(job.logHas("QP Info: the message <q3.report@example.org> that the last run was storing is in the "
                           "target folder; it is not sent again"));
    record::setText(record_->Fields.MessageId, "");
}

// On Gmail a message without a sender gets the placeholder address (the
// installation's setting, else its default); elsewhere, or with a sender,
// nothing is added.
TEST_F(WriterItemTest, GmailPlaceholderSender) {
    struct Row {
        const char *name;
        bool gmail;
        const char *sender;
        const char *setting;
        const char *from; // the sender address in the message, or nullptr for none
    };
    const Row rows[] = {
        {"Default", true, "", nullptr, "<unknown@example.com>"},
        {"Setting", true, "", "placeholder@site.example", "<placeholder@site.example>"},
        {"HasSender", true, "bob@example.org", nullptr, "<bob@example.org>"},
        {"NotGmail", false, "", nullptr, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        settings = platform::MemorySettings();
        if (row.setting)
            settings.set("GmailPlaceholderSender", row.setting);
        state = ImapState();
        state.writer.gAppendTarget = "\"Box\"";
        state.settings.gGmail = true;
        state.settings.gRenewTime = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
        state.settings.gGmail = row.gmail;
        ASSERT_TRUE(record::setText(record_->Fields.SenderAddress, row.sender));
        network = platform::ScriptedTcpNetwork();
        connect({"+ go ahead\r\n", "A001 OK APPEND completed\r\n"});
        EXPECT_EQ(write(), 0);
        if (row.from)
            EXPECT_NE(sent(0).find(row.from), std::string::npos) << sent(0);
        else
            EXPECT_EQ(sent(0).find("@"), std::string::npos) << sent(0);
        CloseConnection(state);
    }
}

} // namespace
} // namespace qp::imap
