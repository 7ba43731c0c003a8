// The wire of the agent protocol: the 1,088-byte AgentCommandRecord that
// the daemon and the agent program exchange over TCP port 18971, written
// and read field by field in little-endian order (never a struct copy), the
// command codes, and the 26-byte table every byte on the wire is combined
// with by exclusive-or. docs/formats/agent-protocol.md describes the same
// layout; tests/servers/agent_record.py reads the table from this file, so
// keep the table's lines as they stand (one "0x.." value per entry between
// the braces of kAgentScrambleTable).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qp::daemon {

// The agents' TCP port; tests move it with QP_PORT_MAP ("18971=<port>").
inline constexpr int kAgentPort = 18971;
// The daemon's build number, which every agent must report as its own.
inline constexpr int kDaemonBuild = 1562;

inline constexpr std::size_t kAgentRecordSize = 1088;
// One transfer buffer serves file chunks both ways; received files are
// unscrambled in blocks of this size.
inline constexpr std::size_t kAgentTransferBlock = 16384;
// The agent name buffer of qpc_ConnectHost, terminator included.
inline constexpr std::size_t kAgentNameSize = 256;

// Byte offsets of the record's fields. Every gap is reserved and zero in
// what the daemon sends.
namespace agent_field {
inline constexpr std::size_t Command = 0;
inline constexpr std::size_t ProcessOrJob = 4;
inline constexpr std::size_t FileLength = 8;
inline constexpr std::size_t Status = 28;
inline constexpr std::size_t MaxSimultaneous = 432;
inline constexpr std::size_t Timeout = 436;
inline constexpr std::size_t CommandSerial = 452;
inline constexpr std::size_t Text = 460;
inline constexpr std::size_t TextSize = 616;
inline constexpr std::size_t RunningJobs = 1076;
inline constexpr std::size_t AgentProcess = 1080;
inline constexpr std::size_t Is64Bit = 1084;
} // namespace agent_field

static_assert(agent_field::Text + agent_field::TextSize == agent_field::RunningJobs);
static_assert(agent_field::Is64Bit + 4 == kAgentRecordSize);

// Command codes.
enum AgentCommand : std::int32_t {
    AC_SENDFILE = 2,     // a file follows the record; two replies
    AC_GETFILE = 10,     // one reply, the file, the daemon's acknowledgement
    AC_GETHOST = 11,     // one reply with "name;build"
    AC_KILLJOB = 15,     // one reply
    AC_DISCONNECT = 16,  // nothing follows
    AC_GETAGENTLOG = 17, // as AC_GETFILE
};

// Status values of replies.
inline constexpr std::int32_t kAgentFileNotAvailable = 1; // replies to 10 and 17
inline constexpr std::int32_t kAgentJobNotHere = 5;       // reply to 15

// The scrambling table, shared with every agent program. It hides nothing:
// anyone who reads one record can recover it. Agents belong on a trusted
// network.
inline constexpr std::array<std::uint8_t, 26> kAgentScrambleTable = {
    0x5a, 0x3c, 0x97, 0x1e, 0xc4, 0x68, 0xa3, 0x0f, 0x71, 0xd2, 0x4b, 0xe8, 0x26,
    0x9d, 0x53, 0xb1, 0x0a, 0x7e, 0xcf, 0x34, 0x88, 0x15, 0xf6, 0x62, 0xab, 0x39,
};

// One record, as numbers and text. The text holds at most 615 bytes on the
// wire (its terminator takes the 616th).
struct AgentCommandRecord {
    std::int32_t Command = 0;
    std::int32_t ProcessOrJob = 0;
    std::uint32_t FileLength = 0;
    std::int32_t Status = 0;
    std::int32_t MaxSimultaneous = 0;
    std::int32_t Timeout = 0;
    std::int32_t CommandSerial = 0;
    std::string Text;
    std::int32_t RunningJobs = 0;
    std::int32_t AgentProcess = 0;
    std::int32_t Is64Bit = 0;
};

using AgentRecordBytes = std::array<std::uint8_t, kAgentRecordSize>;

// The record's bytes, reserved fields zero. A text longer than 615 bytes is
// cut there (never inside a UTF-8 sequence); `textCut`, when given, tells.
AgentRecordBytes encodeAgentRecord(const AgentCommandRecord &record, bool *textCut = nullptr);
// The record in `bytes` (exactly kAgentRecordSize of them, already
// unscrambled). The text ends at its first NUL or at the field's end.
AgentCommandRecord decodeAgentRecord(std::span<const std::uint8_t, kAgentRecordSize> bytes);

// Combines `bytes` with the table in place, entry k for the k-th byte, k
// starting at 0; scrambling and unscrambling are the same step.
void scrambleAgentBytes(std::span<std::uint8_t> bytes);

// What an agent says about itself in its reply to AC_GETHOST: "name;build".
struct AgentIdentity {
    std::string name; // the text before the first ";", or all of it
    int build = 0;    // the number after it; 0 without ";" or digits
};
AgentIdentity parseAgentIdentity(std::string_view text);

} // namespace qp::daemon
