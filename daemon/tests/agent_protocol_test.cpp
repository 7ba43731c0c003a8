// The protocol's reads against a scripted peer on a manual clock: a reply
// and a file that arrive one byte per read, a peer that stops in the middle
// of a record, and the bytes the daemon sends, unscrambled.
#include <gtest/gtest.h>

#include "daemon/agent_protocol.h"
#include "daemon/daemon_folders.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

// Encodes first and scrambles last, as the bytes travel. A scripted peer must send records in this
// form, because the daemon unscrambles whatever follows the greeting.
std::string wireRecord(const AgentCommandRecord &record) {
    AgentRecordBytes bytes = encodeAgentRecord(record);
    scrambleAgentBytes(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Each chunk of a script answers one read, so this forces the receiver to gather a record over as
// many reads as it has bytes.
std::vector<std::string> oneBytePerRead(const std::string &bytes) {
    std::vector<std::string> chunks;
    for (char c : bytes)
        chunks.emplace_back(1, c);
    return chunks;
}

// Reads the record that starts at byte offset "at"; the caller must make sure a whole record
// follows it. Scrambling is its own inverse, and each record starts at the first table entry, so
// one call on the copied bytes restores it.
AgentCommandRecord unscrambled(const std::string &sent, std::size_t at) {
    AgentRecordBytes bytes{};
    std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(at), kAgentRecordSize, bytes.begin());
    scrambleAgentBytes(bytes);
    return decodeAgentRecord(bytes);
}

// Replaces the network and the clock as well as the folders and settings, so no socket is opened
// and long waits pass without real time.
class AgentProtocolScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        platform::setTcpNetwork(&network_);
        forgetDaemonFolders();
        ASSERT_TRUE(InitDaemonFolders().ok());
        resetAgentProtocol();
    }
    void TearDown() override {
        // The protocol state is reset first, while the network and clock it was used with are
        // still installed.
        resetAgentProtocol();
        forgetDaemonFolders();
        platform::setTcpNetwork(nullptr);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
        platform::setFolders(nullptr);
    }
    std::string log() const { return test::readFile(daemonFolders().data + "qpcd.log"); }

    test::TempDir root_;
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    platform::MemorySettings settings_;
    platform::ManualClock clock_;
    platform::ScriptedTcpNetwork network_;
};

// Plays a whole session in fragments: greeting, identity, file reply and file. It then unscrambles
// what the daemon sent in return.
TEST_F(AgentProtocolScriptedTest, ReplyAndFileOneBytePerRead) {
    AgentCommandRecord identity;
    identity.Command = AC_GETHOST;
    identity.Text = "slow-agent;1562";
    AgentCommandRecord fileReply;
    fileReply.Command = AC_GETFILE;
    fileReply.FileLength = 16385;
    fileReply.RunningJobs = 5;
    std::string file(16385, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i % 253);
    // On the wire each 16,384-byte block starts the table again: the last
    // byte goes with entry 0.
    std::string wireFile = file;
    scrambleAgentBytes(std::span(reinterpret_cast<std::uint8_t *>(wireFile.data()), 16384));
    scrambleAgentBytes(std::span(reinterpret_cast<std::uint8_t *>(wireFile.data()) + 16384, 1));
    // Running on without a restart would use entry 16384 % 26 = 4 for this byte instead of entry
    // 0. The check makes sure the script itself follows the rule before the daemon is tested with
    // it.
    EXPECT_EQ(static_cast<std::uint8_t>(wireFile[16384]),
              static_cast<std::uint8_t>(file[16384] ^ kAgentScrambleTable[0]));

    platform::ScriptedTcpNetwork::Script script;
    // The greeting is plain text, neither scrambled nor a record, and is delivered in one read.
    script.chunks = {"hello\r\n"};
    for (const std::string &part : {wireRecord(identity), wireRecord(fileReply), wireFile.substr(0, 3000)})
        for (std::string &chunk : oneBytePerRead(part))
            script.chunks.push_back(std::move(chunk));
    // The remaining 13,385 bytes come as one chunk that crosses the block boundary: 13,384 belong
    // to the first block and one to the second. The receiver must restart the table inside data
    // that arrived together.
    script.chunks.push_back(wireFile.substr(3000));
    network_.expect(script);

    int socket = 0, build = 0;
    char name[kAgentNameSize] = {};
    ASSERT_EQ(qpc_ConnectHost("agent.example", &socket, name, &build), 0) << log();
    EXPECT_STREQ(name, "slow-agent");
    EXPECT_EQ(build, 1562);
    AgentHostStatus host{"agent.example", 0};
    const std::string output = daemonFolders().temp + "results1.zip";
    ASSERT_EQ(qpc_GetAgentFile(socket, "/anything/results.zip", output, host), 1) << log();
    EXPECT_EQ(test::readFile(output), file);
    EXPECT_EQ(host.runningJobs, 5);

    const std::string &sent = network_.connections().at(0)->sent;
    // Identification, file request and acknowledgement; there is no goodbye because the test does
    // not disconnect.
    ASSERT_EQ(sent.size(), 3 * kAgentRecordSize);
    const AgentCommandRecord request = unscrambled(sent, kAgentRecordSize);
    EXPECT_EQ(request.Command, AC_GETFILE);
    EXPECT_EQ(request.Text, "results.zip");
    EXPECT_EQ(request.CommandSerial, 1);
    const AgentCommandRecord ack = unscrambled(sent, 2 * kAgentRecordSize);
    EXPECT_EQ(ack.Command, 0);
    EXPECT_EQ(ack.FileLength, 16385u);
    // The acknowledgement does not take the next serial number: the request before it had 1, and
    // this one carries 0.
    EXPECT_EQ(ack.CommandSerial, 0);
}

TEST_F(AgentProtocolScriptedTest, PeerThatStopsInsideARecordFailsAtTheDeadline) {
    AgentCommandRecord identity;
    identity.Text = "a;1";
    platform::ScriptedTcpNetwork::Script script;
    // 500 bytes cannot be a whole record, since the text field alone takes 616. The daemon must
    // wait for more and then give up without using the part it has.
    script.chunks = {"hi\r\n", wireRecord(identity).substr(0, 500)};
    network_.expect(script);
    const std::uint64_t started = clock_.monotonicMilliseconds();
    int socket = 0, build = -1;
    char name[kAgentNameSize] = "untouched";
    EXPECT_EQ(qpc_ConnectHost("agent.example", &socket, name, &build), 6);
    // The deadline runs from the last bytes that came: 30 s at 100 percent.
    EXPECT_GE(clock_.monotonicMilliseconds() - started, 30000u);
    // The upper bound leaves room for the short pauses on top of the 30 s, such as the one after
    // the greeting, which is 500 ms at 100 percent.
    EXPECT_LT(clock_.monotonicMilliseconds() - started, 32000u);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(build, -1);
    EXPECT_TRUE(agentProtocol().connections.empty());
    EXPECT_NE(log().find(": (qpc): Timeout on recv 2, loop count="), std::string::npos) << log();
}

TEST_F(AgentProtocolScriptedTest, TimingPercentScalesEveryWait) {
    settings_.set("AgentTimingPercent", "10");
    EXPECT_EQ(agentTimingPercent(), 10);
    const AgentTiming timing = scaledAgentTiming(10);
    EXPECT_EQ(timing.transferTimeout, 3000);
    EXPECT_EQ(timing.afterGreeting, 50);
    EXPECT_EQ(timing.receivePause, 1);
    // Zero, negative, non-numeric, too large and empty values all fall back to 100 and are not
    // moved to the nearest limit. The setting is read on each call, so a change needs no reset.
    for (const char *bad : {"0", "-5", "abc", "1001", ""}) {
        settings_.set("AgentTimingPercent", bad);
        EXPECT_EQ(agentTimingPercent(), 100) << bad;
    }
}

// Socket 0 means "not connected", the value a failed connect leaves behind. The calls must return
// without touching the network, although the file request still writes its opening log line.
TEST_F(AgentProtocolScriptedTest, SocketZeroSkipsTheSequence) {
    AgentHostStatus host{"h", 0};
    EXPECT_EQ(SendAgentFile(0, "/nonexistent", "x"), 0);
    EXPECT_EQ(qpc_GetAgentFile(0, "results.zip", daemonFolders().temp + "r", host), 0);
    qpc_DisconnectHost(0);
    EXPECT_TRUE(network_.connections().empty());
    EXPECT_NE(log().find(": (qpc): qpc_GetAgentFile for socket 0, cmd_serial=0, host=h\n"), std::string::npos);
}

} // namespace
} // namespace qp::daemon
