// The writer against a scripted IMAP server on loopback: every refusal of
// an APPEND fails the item alone; a connection cut during the upload is
// made again and the message stored once under a new tag; with no way back
// the writer stops the folder, the reader ends it with 99 and no later
// folder is converted; a source folder name holding CR LF creates one
// folder and sends no command of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/logon.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/writer_append.h"
#include "connectors/imap/writer_folder.h"
#include "platform/settings.h"
#include "qp/message_record.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/scripted_imap_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using test::jsonText;
using test::ScriptedImapServer;

// Script steps.
std::string send(const std::string &text) { return R"({"send": )" + jsonText(text) + "}"; }
std::string reply(const std::string &text) { return R"({"read_line": true}, )" + send(text); }
// An APPEND taken whole (its literal read), answered with `answer`.
std::string appended(const std::string &answer) { return R"({"read_literal": true}, )" + send(answer); }
// The SELECT of the target folder before its first APPEND on a session.
const std::string kSelected = reply("A108 OK [READ-WRITE] Select completed\r\n");
// An APPEND whose upload is cut after a few bytes.
const std::string kCutDuringUpload = reply("+ Ready for literal data\r\n") + R"(, {"read_bytes": 40}, {"close": true})";

// Greeting, CAPABILITY, LOGIN, LIST "" "" and NAMESPACE of a good logon.
std::string loggedOn() {
    return send("* OK scripted server ready\r\n") + ", " +
           reply("* CAPABILITY IMAP4rev1\r\nabcd OK CAPABILITY completed\r\n") + ", " + reply("abcd OK Logged in\r\n") +
           ", " + reply("* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK List completed\r\n") + ", " +
           reply("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK Namespace completed\r\n");
}

std::string scriptOf(const std::vector<std::string> &connections) {
    std::string script = R"({"connections": [)";
    for (std::size_t i = 0; i < connections.size(); ++i)
        script += (i ? ", " : "") + std::string(R"({"steps": [)") + connections[i] + "]}";
    return script + "]}";
}

// What one connection of the server saw: its client lines, and the sizes
// of the literals it read whole.
struct Seen {
    std::vector<std::string> lines;
    std::vector<long long> blocks;
};
Seen seenOn(const ScriptedImapServer &server, int connection) {
    Seen seen;
    for (const test::ImapClientRecord &record : server.records()) {
        if (record.connection != connection)
            continue;
        if (record.bytes >= 0)
            seen.blocks.push_back(record.bytes);
        else if (record.tls.empty())
            seen.lines.push_back(record.line);
    }
    return seen;
}

// The size a line "... {N}" announces, or -1.
long long announced(const std::string &line) {
    const std::size_t open = line.rfind('{');
    return open == std::string::npos ? -1 : std::atoll(line.c_str() + open + 1);
}

class WriterRefusalsTest : public ::testing::Test {
protected:
    WriterRefusalsTest() {
        platform::setSettings(&settings);
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        record_->Fields.MsgUnRead = 1;
        record::setText(record_->Fields.Subject, "quarterly figures");
        record::setText(record_->Fields.SenderAddress, "ann@example.org");
    }
    ~WriterRefusalsTest() override {
        CloseConnection(state);
        platform::setSettings(nullptr);
    }
    int logon(const ScriptedImapServer &server) {
        CloseConnection(state);
        state = ImapState{};
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 5;
        state.reader.reconnectPause = std::chrono::milliseconds(0);
        LogonArguments arguments;
        arguments.server = "127.0.0.1:" + std::to_string(server.port());
        arguments.user = "ann";
        arguments.password = "pw";
        arguments.tag = "IMAP";
        const int result = realLogon(state, toolkit, arguments);
        state.writer.gAppendTarget = "\"Reports\"";
        return result;
    }
    int write() { return WriteMsg(state, record_.get(), "", job.workDir()); }

    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    test::EngineJob job;
    platform::MemorySettings settings;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
    std::unique_ptr<MessageRecord, Free> record_;
};

// BAD or NO to the command and NO after the data fail the item (1234); the
// session goes on and the next APPEND takes the next tag.
TEST_F(WriterRefusalsTest, RefusalsFailTheItemAlone) {
    struct Row {
        const char *name;
        std::string steps;
        int result;
        bool dataSent;
    };
    const Row rows[] = {
        {"Stored", appended("A001 OK [APPENDUID 7 1] Append completed\r\n"), 0, true},
        {"BadToTheCommand", reply("A001 BAD Invalid arguments\r\n"), 1234, false},
        {"NoToTheCommand", reply("A001 NO [TRYCREATE] Mailbox does not exist\r\n"), 1234, false},
        {"NoAfterTheData", appended("A001 NO [OVERQUOTA] Quota exceeded\r\n"), 1234, true},
    };
    std::vector<std::string> connections;
    for (const Row &row : rows)
        connections.push_back(loggedOn() + ", " + kSelected + ", " + row.steps + ", " +
                              appended("A002 OK Append completed\r\n"));
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(logon(server), 0);
        EXPECT_EQ(write(), row.result);
        EXPECT_EQ(write(), 0);
        const Seen seen = seenOn(server, static_cast<int>(i));
        ASSERT_GE(seen.lines.size(), 8u);
        EXPECT_EQ(seen.lines[4], "A108 SELECT \"Reports\"");
        EXPECT_EQ(seen.lines[5].rfind("A001 APPEND \"Reports\" \"", 0), 0u) << seen.lines[5];
        EXPECT_EQ(seen.blocks.size(), row.dataSent ? 2u : 1u);
        // The next APPEND, then the line that ends it.
        const std::string &next = seen.lines[seen.lines.size() - 2];
        EXPECT_EQ(next.rfind("A002 APPEND ", 0), 0u) << next;
        EXPECT_EQ(seen.blocks.back(), announced(next));
    }
}

// /D197: a connection cut during the upload is made again, the APPEND sent
// again under a new tag and the message stored once, whole.
TEST_F(WriterRefusalsTest, CutDuringTheUploadIsReconnectedAndStoredOnce) {
    ScriptedImapServer server(
        scriptOf({loggedOn() + ", " + kSelected + ", " + kCutDuringUpload,
                  loggedOn() + ", " + kSelected + ", " + appended("A002 OK Append completed\r\n")}));
    QP_REQUIRE_PEER(server);
    ASSERT_EQ(logon(server), 0);
    state.settings.gAllowReconnect = true;
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(state.transport.gReconnects, 1);
    const Seen first = seenOn(server, 0), second = seenOn(server, 1);
    ASSERT_EQ(first.lines.size(), 6u);
    EXPECT_EQ(first.lines[5].rfind("A001 APPEND ", 0), 0u);
    // The new session selects the folder again.
    ASSERT_GE(second.lines.size(), 6u);
    EXPECT_EQ(second.lines[4], "A108 SELECT \"Reports\"");
    EXPECT_EQ(second.lines[5].rfind("A002 APPEND ", 0), 0u);
    ASSERT_EQ(second.blocks.size(), 1u);
    EXPECT_EQ(second.blocks[0], announced(second.lines[5]));
    EXPECT_EQ(announced(first.lines[5]), announced(second.lines[5]));
    EXPECT_TRUE(job.logHas("Reconnect OK"));
}

// A whole job from the file reader into the IMAP writer: the first folder's
// name holds CR LF and its message is stored; the second folder's upload is
// cut with no reconnection allowed, so the writer gives 1235, the reader
// ends the folder with 99, and the third folder is never converted.
TEST(WriterRefusalsJob, LostSessionStopsTheJobAndCrLfStaysInTheName) {
    test::TempDir scratch;
    conformance::SampleItem item;
    item.subject = "figures";
    item.date = "2024-05-02 10:00:00";
    item.body = "The figures.\n";
    conformance::FileStoreSource source(scratch.path());
    const conformance::LogonText sourceLogon = source.fill(
        {{"A\r\nX9 DELETE INBOX", FolderMail, {item}}, {"B", FolderMail, {item}}, {"C", FolderMail, {item}}});
    ScriptedImapServer server(
        scriptOf({loggedOn() + ", " + reply("A104 OK Create completed\r\n") + ", " + kSelected + ", " +
                  appended("A001 OK Append completed\r\n") + ", " + reply("A104 OK Create completed\r\n") + ", " +
                  kSelected + ", " + kCutDuringUpload}));
    QP_REQUIRE_PEER(server);
    // The job's plain port 143 is the scripted server's.
    test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server.port()));
    test::EngineJob job;
    conformance::DataTypeRun run;
    run.source = conformance::kFileReaderRow;
    run.target = 18;
    run.sourceLogon = sourceLogon;
    run.targetLogon.user = "ann";
    run.targetLogon.password = "pw";
    run.targetLogon.database = "127.0.0.1;143";
    run.targetLogon.tag = "IMAP";
    run.workDir = job.workDir();
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    ASSERT_EQ(outcome.targetLogon, 0);
    ASSERT_EQ(outcome.folders.size(), 3u);
    EXPECT_EQ(outcome.folders[0].result, 0);
    EXPECT_EQ(conformance::reasonsOf(outcome.folders[0]), std::vector<int>{0});
    EXPECT_EQ(outcome.folders[1].result, 99);
    EXPECT_EQ(conformance::reasonsOf(outcome.folders[1]), std::vector<int>{6});
    EXPECT_EQ(outcome.folders[2].initWrite, -1);
    EXPECT_EQ(outcome.folders[2].result, -1);
    const Seen seen = seenOn(server, 0);
    ASSERT_EQ(seen.lines.size(), 11u) << "logon, CREATE, SELECT, APPEND, its line end, CREATE, SELECT, APPEND";
    EXPECT_EQ(seen.lines[4], "A104 CREATE \"A--X9 DELETE INBOX\"");
    EXPECT_EQ(seen.lines[5], "A108 SELECT \"A--X9 DELETE INBOX\"");
    EXPECT_EQ(seen.lines[6].rfind("A001 APPEND \"A--X9 DELETE INBOX\" ", 0), 0u) << seen.lines[6];
    EXPECT_EQ(seen.lines[7], "");
    EXPECT_EQ(seen.lines[8], "A104 CREATE \"B\"");
    EXPECT_EQ(seen.lines[9], "A108 SELECT \"B\"");
    EXPECT_EQ(seen.lines[10].rfind("A002 APPEND \"B\" ", 0), 0u) << seen.lines[10];
}

} // namespace
} // namespace qp::imap
