// libFuzzer target of what the daemon reads from an agent: the reply to
// AC_GETHOST with its "name;build" text, then a file reply and the file's
// bytes. The input's first section is the identification reply, the second
// the file reply and the file, as the agent means them (the harness
// scrambles them as they travel); they reach qpc_ConnectHost and
// ReceiveAgentLog through a scripted connection on a manual clock, so no
// wait costs time. Checked: the agent name is terminated within its buffer
// and is the reply's text before ";"; a received file is whole or gone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/agent_protocol.h"
#include "daemon/agent_wire.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/fuzz/fuzz_input.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"

namespace {

// A record as it travels: scrambled from its first byte.
std::string scrambledRecord(std::string_view bytes) {
    std::string wire(bytes.substr(0, qp::daemon::kAgentRecordSize));
    qp::daemon::scrambleAgentBytes(std::span(reinterpret_cast<std::uint8_t *>(wire.data()), wire.size()));
    return wire;
}

// A file as it travels: each 16,384-byte block scrambled from its first byte.
std::string scrambledFile(std::string_view bytes) {
    std::string wire;
    for (std::size_t at = 0; at < bytes.size(); at += qp::daemon::kAgentTransferBlock) {
        std::string block(bytes.substr(at, qp::daemon::kAgentTransferBlock));
        qp::daemon::scrambleAgentBytes(std::span(reinterpret_cast<std::uint8_t *>(block.data()), block.size()));
        wire += block;
    }
    return wire;
}

// The record the daemon reads at `at` of the wire (whole, as a
// successful read implies).
qp::daemon::AgentCommandRecord recordAt(const std::string &wire, std::size_t at) {
    qp::daemon::AgentRecordBytes bytes{};
    std::memcpy(bytes.data(), wire.data() + at, qp::daemon::kAgentRecordSize);
    qp::daemon::scrambleAgentBytes(bytes);
    return qp::daemon::decodeAgentRecord(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qp::daemon;
    using qp::fuzz::fuzzCheck;
    static qp::fuzz::FuzzFolder folder("decode_agent_reply");
    static qp::platform::FixedFolders folders("/nowhere/", folder.path(), folder.path(), folder.path());
    static qp::platform::MemorySettings settings;
    qp::platform::ManualClock clock;
    qp::platform::setFolders(&folders);
    qp::platform::setSettings(&settings);
    qp::platform::setClock(&clock);

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> sections = qp::fuzz::splitSections(input);
    const std::string_view identification = sections[0];
    const std::string_view file = sections.size() > 1 ? sections[1] : std::string_view();

    // What travels after the greeting. A section shorter than a record
    // runs on into the next, as bytes on a connection do.
    std::string wire = scrambledRecord(identification);
    if (!file.empty())
        wire += scrambledRecord(file);
    if (file.size() > kAgentRecordSize)
        wire += scrambledFile(file.substr(kAgentRecordSize));
    qp::platform::ScriptedTcpNetwork network;
    qp::platform::ScriptedTcpNetwork::Script script;
    script.chunks = {"agent ready\r\n", wire};
    script.closeAfterChunks = true;
    network.expect(script);
    qp::platform::setTcpNetwork(&network);
    resetAgentProtocol();

    int socket = 0, build = -1;
    char name[kAgentNameSize];
    std::memset(name, 'x', sizeof name);
    const int connected = qpc_ConnectHost("agent.example", &socket, name, &build);
    fuzzCheck(connected == 0 || connected == 6, "a reached agent is identified or refused with 6");
    if (connected == 0) {
        fuzzCheck(std::memchr(name, '\0', sizeof name) != nullptr, "the agent name is terminated in its buffer");
        const AgentIdentity identity = parseAgentIdentity(recordAt(wire, 0).Text);
        fuzzCheck(identity.name.compare(0, std::strlen(name), name) == 0, "the agent name is the text before ';'");
        fuzzCheck(build == identity.build, "the build is the number after ';'");

        const std::string output = folder.path() + "received.dat";
        AgentHostStatus host{"agent.example", 0};
        const int received = ReceiveAgentLog(socket, output, host);
        std::error_code error;
        if (received == 1) {
            fuzzCheck(std::filesystem::file_size(output, error) == recordAt(wire, kAgentRecordSize).FileLength,
                      "a received file has its whole length");
        } else {
            fuzzCheck(!std::filesystem::exists(output, error), "a file that did not arrive whole is gone");
        }
        std::filesystem::remove(output, error);
        qpc_DisconnectHost(socket);
    }
    fuzzCheck(agentProtocol().connections.empty() || connected == 0, "a failed connect leaves nothing open");
    resetAgentProtocol();
    qp::platform::setTcpNetwork(nullptr);
    qp::platform::setClock(nullptr);
    qp::platform::setSettings(nullptr);
    qp::platform::setFolders(nullptr);
    return 0;
}
