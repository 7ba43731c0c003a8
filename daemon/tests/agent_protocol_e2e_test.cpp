// The daemon's side of the agent protocol against the agent simulator
// (tests/servers/agent_simulator.py, written from the protocol's tables
// with Python's struct): identification, the edge cases of replies,
// greetings and files as one table, the connect results, and several
// agents sharing one port on 127.0.0.1 and 127.0.0.2. The waits run at 2
// percent (AgentTimingPercent), so a silent agent costs 0.6 s.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <openssl/sha.h>

#include "daemon/agent_config_block.h"
#include "daemon/agent_protocol.h"
#include "daemon/daemon_config.h"
#include "daemon/daemon_folders.h"
#include "daemon/host_zip.h"
#include "platform/folders.h"
#include "platform/process_id.h"
#include "platform/settings.h"
#include "tests/servers/agent_simulator.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

using test::AgentRequest;
using test::AgentSimulator;
using test::AgentSimulatorOptions;

// Returns lowercase hex, two digits per byte with the high half first, so a digest can be compared
// as text with the sha256 the simulator reports; a byte of 0x3A becomes "3a".
std::string sha256Of(const std::string &bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : digest) {
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

// Bytes whose value depends on their position, so a block out of place or
// unscrambled from the wrong table entry shows.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, which would make all
    // 16,384-byte blocks alike. Byte 0 is 0, but byte 16384 is (114688 + 65) & 255 = 65, so
    // swapped blocks change the file.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A loopback port nothing listens on.
int closedPort() {
    // The address keeps port 0, so bind lets the kernel pick a free port and getsockname reads
    // back which one. The socket never listens, and once it is closed a connection attempt to that
    // port is refused.
    int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(descriptor);
    // The port comes back in network byte order, while QP_PORT_MAP takes it as decimal text in
    // host order.
    return ntohs(address.sin_port);
}

// Installs its own folders and settings for the whole process and talks to simulators over real
// loopback sockets. The installed pointers refer to members of the fixture, so they must be
// cleared before it is destroyed.
class AgentProtocolTest : public ::testing::Test {
protected:
    // The folders must be installed before InitDaemonFolders runs, and what an earlier test left
    // is forgotten first, so each test gets its own data folder and log.
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setSettings(&settings_);
        settings_.set("AgentTimingPercent", "2");
        forgetDaemonFolders();
        ASSERT_TRUE(InitDaemonFolders().ok());
        resetAgentProtocol();
        // These are the values the agent must see in the identification request: MaxSimultaneous
        // 4, Timeout 600, Is64Bit 1. They are set after the reset so that it cannot undo them.
        agentProtocol().settings = AgentRequestSettings{4, 600, 1};
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave its connection in the table. The loop
        // goes on from the iterator erase returns, because the erased one is no longer valid.
        for (auto it = agentProtocol().connections.begin(); it != agentProtocol().connections.end();)
            it = agentProtocol().connections.erase(it);
        forgetDaemonFolders();
        // folders_ and settings_ are destroyed with the fixture after this method, so the process
        // must stop pointing at them here.
        platform::setFolders(nullptr);
        platform::setSettings(nullptr);
    }
    // Starts a simulator and maps the agents' port to it.
    std::unique_ptr<AgentSimulator> startAgent(AgentSimulatorOptions options = {}) {
        // The simulator has to exist first, because its port is known only then. The mapping is
        // kept in a member so that it outlives this call and covers each later connect of the
        // test.
        auto agent = std::make_unique<AgentSimulator>(std::move(options));
        portMap_ = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "18971=" + std::to_string(agent->port()));
        return agent;
    }
    std::string log() const { return test::readFile(daemonFolders().data + "qpcd.log"); }
    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

    // The starting values are ones a successful connect replaces, so a failure test can see that
    // the call left its outputs alone.
    struct Connected {
        int result = -1;
        int socket = 0;
        std::string name;
        int build = -1;
    };
    Connected connect(const std::string &host) {
        Connected connected;
        // Filled beforehand so that a failed call that leaves the buffer alone can be told from
        // one that writes an empty name.
        char name[kAgentNameSize] = "untouched";
        connected.result = qpc_ConnectHost(host.c_str(), &connected.socket, name, &connected.build);
        connected.name = name;
        return connected;
    }

    // root_ must stay ahead of folders_, whose initialiser asks it for paths; members are built in
    // the order they are declared.
    test::TempDir root_;
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    platform::MemorySettings settings_;
    std::unique_ptr<test::ScopedEnv> portMap_;
};

// Follows one connection from the greeting to the goodbye and checks both records as the agent
// decoded them: AC_GETHOST with serial 0, then AC_DISCONNECT with serial 1.
TEST_F(AgentProtocolTest, IdentifiesTheAgentAndSaysGoodbye) {
    auto agent = startAgent({.name = "agent-7"});
    QP_REQUIRE_PEER(*agent);
    const Connected connected = connect("127.0.0.1");
    ASSERT_EQ(connected.result, 0) << log();
    EXPECT_EQ(connected.name, "agent-7");
    EXPECT_EQ(connected.build, kDaemonBuild);
    qpc_DisconnectHost(connected.socket);
    // Saying goodbye also takes the connection out of the daemon's table, so nothing is left for
    // TearDown to erase.
    EXPECT_TRUE(agentProtocol().connections.empty());

    const std::vector<AgentRequest> sent = agent->waitForRequests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, AC_GETHOST);
    const std::string pid = std::to_string(platform::processId());
    EXPECT_EQ(sent[0].fields.at("ProcessOrJob"), pid);
    EXPECT_EQ(sent[0].fields.at("Text"), "127.0.0.1");
    EXPECT_EQ(sent[0].fields.at("CommandSerial"), "0");
    EXPECT_EQ(sent[0].fields.at("MaxSimultaneous"), "4");
    EXPECT_EQ(sent[0].fields.at("Timeout"), "600");
    EXPECT_EQ(sent[0].fields.at("Is64Bit"), "1");
    EXPECT_EQ(sent[0].fields.at("FileLength"), "0");
    EXPECT_EQ(sent[0].reservedNonzero, 0);
    EXPECT_EQ(sent[1].command, AC_DISCONNECT);
    EXPECT_EQ(sent[1].fields.at("ProcessOrJob"), pid);
    EXPECT_EQ(sent[1].fields.at("CommandSerial"), "1");
    // The goodbye does not carry the request settings: the field is 0 although the fixture set it
    // to 4.
    EXPECT_EQ(sent[1].fields.at("MaxSimultaneous"), "0");
    // Log lines are matched from the colon on, which leaves out whatever the log puts in front of
    // it.
    EXPECT_TRUE(logHas(": (qpc): From Agent: Quorvane agent agent-7 ready\n")) << log();
    EXPECT_TRUE(logHas(": (qpc): connected to server with socket " + std::to_string(connected.socket) +
                       ", remote is \"agent-7\"\n"));
}

TEST_F(AgentProtocolTest, AgentsOnSeveralLoopbackAddressesShareOnePort) {
    auto first = startAgent({.name = "first"});
    QP_REQUIRE_PEER(*first);
    // Built directly rather than through startAgent, which would map the agents' port anew. The
    // single mapping serves both agents because they listen on the same port, so only the host
    // address decides which one answers.
    AgentSimulator second({.host = "127.0.0.2", .port = first->port(), .name = "second", .build = "1561"});
    QP_REQUIRE_PEER(second);
    const Connected toSecond = connect("127.0.0.2");
    ASSERT_EQ(toSecond.result, 0) << log();
    EXPECT_EQ(toSecond.name, "second");
    EXPECT_EQ(toSecond.build, 1561);
    qpc_DisconnectHost(toSecond.socket);
    const Connected toFirst = connect("127.0.0.1");
    ASSERT_EQ(toFirst.result, 0);
    EXPECT_EQ(toFirst.name, "first");
    qpc_DisconnectHost(toFirst.socket);
    // The identification record carries the host as the caller wrote it, so the second agent sees
    // its own address, not the first one's.
    EXPECT_EQ(second.waitForRequests(2)[0].fields.at("Text"), "127.0.0.2");
}

// The protocol's edge cases, one row each: what the agent does and what the
// daemon must make of it.
struct EdgeCase {
    const char *name;
    // Fault names handed to the simulator. "connect" rows need at least one, because the test
    // reads faults[0] for them.
    std::vector<std::string> faults;
    std::string action;   // "connect", "get", "send", "alternate"
    std::size_t size = 0; // the file's size
    // 1 when the file went through and 0 when it did not. "connect" rows leave it at its default,
    // since they return before it is read.
    int expected = 1;     // the call's result
};

// Takes the fixture from one base and the table row from the other, so every row starts with fresh
// folders, settings and log.
class AgentEdgeCaseTest : public AgentProtocolTest, public ::testing::WithParamInterface<EdgeCase> {};

// Every row first connects, and no fault in the table may prevent that. "connect" and "send" rows
// then check their part and return; the code after them handles the two actions that receive a
// file.
TEST_P(AgentEdgeCaseTest, DaemonKeepsToTheProtocol) {
    const EdgeCase &row = GetParam();
    auto agent = startAgent({.name = "edge", .runningJobs = 3, .faults = row.faults});
    QP_REQUIRE_PEER(*agent);
    const std::string bytes = patternBytes(row.size);
    // Size 0 serves an empty file, which is not the same as serving none: the EmptyFile row
    // expects 1, while a name the agent does not know gives 0.
    agent->serve("results.zip", bytes);
    const Connected connected = connect("127.0.0.1");
    ASSERT_EQ(connected.result, 0) << log();
    // The count starts at 0, so the 3 checked later can only have come from the agent's reply.
    AgentHostStatus host{"127.0.0.1", 0};
    const std::string output = daemonFolders().temp + "results1.zip";

    if (row.action == "connect") {
        // A reply in three pieces reads as one; a one-character greeting
        // counts as empty; a text without ";" is all name, build 0.
        const bool nameOnly = row.faults[0] == "name-only";
        EXPECT_EQ(connected.name, "edge");
        EXPECT_EQ(connected.build, nameOnly ? 0 : kDaemonBuild);
        if (row.faults[0] == "one-byte-greeting") {
            EXPECT_TRUE(logHas(": (qpc): From Agent: \n")) << log();
        }
        qpc_DisconnectHost(connected.socket);
        return;
    }
    if (row.action == "send") {
        test::writeFile(root_.file("upload.zip"), bytes);
        // The remote name is a full Windows path, yet the request must carry only its last part,
        // "host1.zip".
        EXPECT_EQ(SendAgentFile(connected.socket, root_.file("upload.zip"), "C:\\slots\\host1.zip"), row.expected)
            << log();
        qpc_DisconnectHost(connected.socket);
        const std::vector<AgentRequest> sent = agent->waitForRequests(3);
        // Record 0 is the identification and record 1 the file request, so two records are enough
        // for the indexes used below.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1].command, AC_SENDFILE);
        EXPECT_EQ(sent[1].name, "host1.zip");
        EXPECT_EQ(sent[1].fields.at("FileLength"), std::to_string(row.size));
        EXPECT_EQ(sent[1].length, static_cast<long long>(row.size));
        EXPECT_EQ(sent[1].sha256, sha256Of(bytes));
        // This holds for the refused row too: the agent takes all 100 bytes and the call still
        // returns 0. The result therefore follows the agent's answer, not whether the bytes were
        // sent.
        EXPECT_EQ(agent->received("host1.zip"), bytes);
        if (row.expected == 1)
            EXPECT_TRUE(logHas(": (qpc): File transmitted: " + std::to_string(row.size) + " bytes\n"));
        else
            EXPECT_TRUE(logHas(": (qpc): Unable to send file\n"));
        return;
    }

    // The "alternate" target lies in a folder that does not exist, so the file cannot be created
    // there and the daemon has to choose another place. The call still counts as a success.
    const std::string target = row.action == "alternate" ? root_.file("no-such-folder/results1.zip") : output;
    EXPECT_EQ(qpc_GetAgentFile(connected.socket, "results.zip", target, host), row.expected) << log();
    EXPECT_EQ(host.runningJobs, 3);
    qpc_DisconnectHost(connected.socket);
    const std::vector<AgentRequest> sent = agent->waitForRequests(3);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1].command, AC_GETFILE);
    EXPECT_EQ(sent[1].fields.at("Text"), "results.zip");
    EXPECT_EQ(sent[1].sha256, sha256Of(bytes));
    // After the identification and the file request comes the daemon's acknowledgement. It is sent
    // even when the file broke off, ahead of the goodbye.
    ASSERT_TRUE(sent[2].acknowledgement);
    const bool silent = row.faults.size() == 1 && row.faults[0] == "silence-mid-file";
    // The acknowledgement reports the bytes that arrived, not the length announced. With silence
    // in the middle of a 40,000-byte file that is 20,000, a point inside the second 16,384-byte
    // block.
    const std::size_t arrived = silent ? row.size / 2 : row.size;
    EXPECT_EQ(sent[2].fields.at("FileLength"), std::to_string(arrived));
    EXPECT_EQ(sent[2].fields.at("Command"), "0");
    if (silent) {
        // A partial file must not stay behind, where it could be taken for a complete one. The log
        // gives both counts, here 20000 of 40000.
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(logHas(": (qpc): Timeout on recv 2\n"));
        EXPECT_TRUE(logHas("is incomplete (" + std::to_string(arrived) + " of " + std::to_string(row.size) +
                           " bytes) and was deleted"));
    } else if (row.action == "alternate") {
        // The substitute is created in the data folder, not in the temp folder, and must hold the
        // whole file.
        const std::string alternate = root_.file("data/qpcd_file1.dat");
        EXPECT_TRUE(logHas(": (qpc): Creating alternate file " + alternate + "\n")) << log();
        EXPECT_EQ(test::readFile(alternate), bytes);
    } else {
        EXPECT_EQ(test::readFile(output), bytes);
        EXPECT_EQ(std::filesystem::file_size(output), row.size);
        EXPECT_TRUE(logHas(": (qpc): File receive complete, total bytes=" + std::to_string(row.size) + "\n"));
    }
}

// The sizes sit around the 16,384-byte block: nothing, exactly one block, one byte more, and
// 40,000, which is two full blocks and 7,232 bytes. "connect" rows leave size and result at their
// defaults.
INSTANTIATE_TEST_SUITE_P(Table, AgentEdgeCaseTest,
                         ::testing::Values(EdgeCase{"ReplyInThreePieces", {"reply-in-pieces"}, "connect"},
                                           EdgeCase{"OneCharacterGreeting", {"one-byte-greeting"}, "connect"},
                                           EdgeCase{"ReplyTextWithoutSeparator", {"name-only"}, "connect"},
                                           EdgeCase{"EmptyFile", {}, "get", 0, 1},
                                           EdgeCase{"OneBlockFile", {}, "get", 16384, 1},
                                           EdgeCase{"OneByteOverABlock", {}, "get", 16385, 1},
                                           EdgeCase{"FileRepliesInPieces", {"reply-in-pieces"}, "get", 40000, 1},
                                           EdgeCase{"SilenceMidFile", {"silence-mid-file"}, "get", 40000, 0},
                                           EdgeCase{"AlternateOutputFile", {}, "alternate", 20000, 1},
                                           EdgeCase{"SendEmptyFile", {}, "send", 0, 1},
                                           EdgeCase{"SendOneBlock", {}, "send", 16384, 1},
                                           EdgeCase{"SendOneByteOverABlock", {}, "send", 16385, 1},
                                           EdgeCase{"SendRefused", {"refuse-file"}, "send", 100, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Nothing is served at first, so the request fails with 0 and must not leave an empty output file.
// Asking again on the same socket then succeeds, which shows that the refusal did not upset the
// order of records.
TEST_F(AgentProtocolTest, FileTheAgentDoesNotHaveIsNoFile) {
    auto agent = startAgent();
    QP_REQUIRE_PEER(*agent);
    const Connected connected = connect("127.0.0.1");
    ASSERT_EQ(connected.result, 0);
    AgentHostStatus host{"127.0.0.1", 0};
    EXPECT_EQ(qpc_GetAgentFile(connected.socket, "results.zip", daemonFolders().temp + "r.zip", host), 0);
    EXPECT_TRUE(logHas(": (qpc): Agent file " + daemonFolders().temp + "r.zip is not available for download\n"))
        << log();
    EXPECT_FALSE(std::filesystem::exists(daemonFolders().temp + "r.zip"));
    // The connection goes on.
    agent->serve("results.zip", "zip");
    EXPECT_EQ(qpc_GetAgentFile(connected.socket, "results.zip", daemonFolders().temp + "r.zip", host), 1);
    qpc_DisconnectHost(connected.socket);
}

TEST_F(AgentProtocolTest, AgentLogLandsInAgentLogsUnderHostAndProcess) {
    auto agent = startAgent({.runningJobs = 2});
    QP_REQUIRE_PEER(*agent);
    agent->serve("agent.log", "agent log text\n");
    const Connected connected = connect("127.0.0.1");
    ASSERT_EQ(connected.result, 0);
    AgentHostStatus host{"127.0.0.1", 0};
    // Fetching the log takes two calls in this order: the first sends the request, the second
    // reads the reply and the file from the same socket.
    ASSERT_EQ(RequestAgentLog(connected.socket), 1);
    ASSERT_EQ(ReceiveAgentLog(connected.socket, "agent", host), 1) << log();
    qpc_DisconnectHost(connected.socket);
    EXPECT_EQ(host.runningJobs, 2);
    const std::vector<AgentRequest> sent = agent->waitForRequests(3);
    EXPECT_EQ(sent[1].command, AC_GETAGENTLOG);
    EXPECT_EQ(sent[1].fields.at("Text"), "");
    EXPECT_EQ(sent[1].fields.at("ProcessOrJob"), "0");
    std::string logFile;
    // The loop keeps the last name it meets, and one file is expected. If the folder were empty,
    // logFile would stay empty and the prefix check below would fail.
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolders().agentLogs))
        logFile = entry.path().filename().string();
    // rfind with position 0 matches only at the start of the name. What follows the second
    // underscore is left open, as it changes from run to run.
    EXPECT_EQ(logFile.rfind("agent_127.0.0.1_", 0), 0u) << logFile;
    EXPECT_EQ(test::readFile(daemonFolders().agentLogs + logFile), "agent log text\n");
}

// How a connection fails, and what the daemon says.
struct ConnectCase {
    const char *name;
    std::vector<std::string> faults; // empty with closedPort: nothing listens
    // In this table 5 stands for failures up to and including the greeting, and 6 for failures
    // while waiting for the identification reply.
    int expected;
    // The text that must follow the log prefix. Entries without a line end match only the start of
    // a line whose tail can vary, such as a loop count.
    const char *logged;
};

class AgentConnectTest : public AgentProtocolTest, public ::testing::WithParamInterface<ConnectCase> {};

// A failed connect must leave the caller's name and socket as they were and keep no entry in the
// connection table, so the caller has nothing to disconnect.
TEST_P(AgentConnectTest, FailsWithItsCodeClosedInTime) {
    const ConnectCase &row = GetParam();
    std::unique_ptr<AgentSimulator> agent;
    if (row.faults.empty()) {
        // With no simulator there is no port to take over, so the mapping points at a port that
        // refuses connections.
        portMap_ = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "18971=" + std::to_string(closedPort()));
    } else {
        agent = startAgent({.faults = row.faults});
        QP_REQUIRE_PEER(*agent);
    }
    const auto started = std::chrono::steady_clock::now();
    const Connected connected = connect("127.0.0.1");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(connected.result, row.expected) << log();
    EXPECT_EQ(connected.name, "untouched");
    EXPECT_EQ(connected.socket, 0);
    EXPECT_TRUE(agentProtocol().connections.empty());
    // At 2 percent each wait is 0.6 s; unshortened it would be 30 s.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(logHas(std::string(": (qpc): ") + row.logged)) << log();
    EXPECT_TRUE(logHas(": (qpc): qpc_ConnectHost for 127.0.0.1 failed with " + std::to_string(row.expected) + "\n"));
}

// Errors 111 and 104 are Linux's ECONNREFUSED and ECONNRESET, so these rows hold on Linux only.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentConnectTest,
    ::testing::Values(ConnectCase{"NothingListening", {}, 5, "could not connect, error=111"},
                      ConnectCase{"NoGreeting", {"no-greeting"}, 5, "Unable to receive connection message\n"},
                      ConnectCase{"NoReply", {"no-reply"}, 6, "Timeout on recv 2, loop count="},
                      ConnectCase{"DroppedConnection", {"drop"}, 6, "Error on recv, error=104"},
                      ConnectCase{"BytesThatAreNoRecord", {"garbage"}, 6, "Error on recv, error=104"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AgentProtocolTest, UnknownHostGivesTwo) {
    // The scripted network answers the name lookup, so the test does not depend on a real
    // resolver. It is a local object and is uninstalled right after the call, before it goes out
    // of scope.
    platform::ScriptedTcpNetwork network;
    network.unknownHosts.insert("agent.example");
    platform::setTcpNetwork(&network);
    const Connected connected = connect("agent.example");
    platform::setTcpNetwork(nullptr);
    EXPECT_EQ(connected.result, 2);
    EXPECT_TRUE(logHas(": (qpc): getaddrinfo failed with error: ")) << log();
    EXPECT_TRUE(logHas(": (qpc): qpc_ConnectHost for agent.example failed with 2\n"));
}

// Sends the same settings block twice, inside a slot's zip and as a bare file, and expects the
// agent to read the same values from both. MaxSimultaneous=2 from the ini text arrives as
// JobsPerUpload.
TEST_F(AgentProtocolTest, TheAgentSeesTheSettingsBlockOfASlot) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    DaemonState state;
    applyDaemonIniText(state, "Timeout=321\r\nMaxSimultaneous=2\r\nHost=a\r\nuiVersion=7.1\r\n");
    const std::string block = daemonFolders().temp + "qpcd.cfg";
    ASSERT_TRUE(writeAgentConfigFile(block, state.settings).ok());
    const std::string slot = daemonFolders().data + "HostZip0.zip";
    ASSERT_TRUE(putFileIntoHostZip(slot, block, "qpcd.cfg").ok());
    ASSERT_TRUE(putFileIntoHostZip(slot, block, "qpcd.cfg").ok()); // replaced, not added

    Connected connected = connect("127.0.0.1");
    ASSERT_EQ(connected.result, 0) << log();
    EXPECT_EQ(SendAgentFile(connected.socket, slot, slot), 1) << log();
    EXPECT_EQ(SendAgentFile(connected.socket, block, "qpcd.cfg"), 1) << log();
    qpc_DisconnectHost(connected.socket);
    std::vector<std::map<std::string, std::string>> configs;
    // Only the uploads are of interest; the identification, the goodbye and any acknowledgement
    // are passed over. Exactly two must remain, one for each SendAgentFile call.
    for (const AgentRequest &request : agent->waitForRequests(6))
        if (request.command == AC_SENDFILE && !request.acknowledgement)
            configs.push_back(request.config);
    ASSERT_EQ(configs.size(), 2u);
    for (const auto &config : configs) {
        // The streamed message is evaluated only when the check fails, so at("error") is not
        // called on a map without that key.
        EXPECT_EQ(config.count("error"), 0u) << config.at("error");
        EXPECT_EQ(config.at("Timeout"), "321");
        EXPECT_EQ(config.at("JobsPerUpload"), "2");
        EXPECT_EQ(config.at("uiVersion"), "7.1");
    }
}

} // namespace
} // namespace qp::daemon
