// The agent record's bytes, field by field.
#include "daemon/agent_wire.h"

#include <climits>

#include "base/little_endian.h"
#include "base/text_buffer.h"

namespace qp::daemon {

namespace {

// Turns agent records into wire bytes and back, and reads the identity text an agent sends.
// Encoding and decoding use the same offsets from agent_field, so a field must be added to both.
// Neither applies the scrambling: a sender calls scrambleAgentBytes after encodeAgentRecord, a
// receiver before decodeAgentRecord. Signed fields pass through putInt and getInt, which keep the
// bit pattern, so negative values survive the round trip.
void putInt(AgentRecordBytes &bytes, std::size_t at, std::int32_t value) {
    writeU32(bytes, at, static_cast<std::uint32_t>(value));
}

std::int32_t getInt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int32_t>(readU32(bytes, at));
}

} // namespace

AgentRecordBytes encodeAgentRecord(const AgentCommandRecord &record, bool *textCut) {
    AgentRecordBytes bytes{};
    putInt(bytes, agent_field::Command, record.Command);
    putInt(bytes, agent_field::ProcessOrJob, record.ProcessOrJob);
    writeU32(bytes, agent_field::FileLength, record.FileLength);
    putInt(bytes, agent_field::Status, record.Status);
    putInt(bytes, agent_field::MaxSimultaneous, record.MaxSimultaneous);
    putInt(bytes, agent_field::Timeout, record.Timeout);
    putInt(bytes, agent_field::CommandSerial, record.CommandSerial);
    const bool whole =
        copyToBuffer(reinterpret_cast<char *>(bytes.data() + agent_field::Text), agent_field::TextSize, record.Text);
    if (textCut)
        *textCut = !whole;
    putInt(bytes, agent_field::RunningJobs, record.RunningJobs);
    putInt(bytes, agent_field::AgentProcess, record.AgentProcess);
    putInt(bytes, agent_field::Is64Bit, record.Is64Bit);
    return bytes;
}

AgentCommandRecord decodeAgentRecord(std::span<const std::uint8_t, kAgentRecordSize> bytes) {
    AgentCommandRecord record;
    record.Command = getInt(bytes, agent_field::Command);
    record.ProcessOrJob = getInt(bytes, agent_field::ProcessOrJob);
    record.FileLength = readU32(bytes, agent_field::FileLength);
    record.Status = getInt(bytes, agent_field::Status);
    record.MaxSimultaneous = getInt(bytes, agent_field::MaxSimultaneous);
    record.Timeout = getInt(bytes, agent_field::Timeout);
    record.CommandSerial = getInt(bytes, agent_field::CommandSerial);
    const char *text = reinterpret_cast<const char *>(bytes.data() + agent_field::Text);
    // The length is bounded by the field, so a text that fills all 616 bytes without a NUL does
    // not run into RunningJobs.
    record.Text.assign(text, boundedLength(text, agent_field::TextSize));
    record.RunningJobs = getInt(bytes, agent_field::RunningJobs);
    record.AgentProcess = getInt(bytes, agent_field::AgentProcess);
    record.Is64Bit = getInt(bytes, agent_field::Is64Bit);
    return record;
}

// Each call starts at entry 0 again, so both sides must split the data alike. A block of 16384
// bytes ends 4 entries into the 26-entry table (630 full rounds are 16380), and the next call does
// not carry on from there.
void scrambleAgentBytes(std::span<std::uint8_t> bytes) {
    std::size_t k = 0;
    for (std::uint8_t &byte : bytes) {
        byte ^= kAgentScrambleTable[k];
        if (++k == kAgentScrambleTable.size())
            k = 0;
    }
}

AgentIdentity parseAgentIdentity(std::string_view text) {
    AgentIdentity identity;
    const std::size_t separator = text.find(';');
    // Without a ";" the separator is npos and substr takes the whole text.
    identity.name = std::string(text.substr(0, separator));
    if (separator == std::string_view::npos)
        return identity;
    std::string_view number = text.substr(separator + 1);
    std::size_t at = 0;
    // Leading blanks and one sign are accepted: "alpha; 1562" gives the name "alpha" and build
    // 1562.
    while (at < number.size() && (number[at] == ' ' || number[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < number.size() && (number[at] == '-' || number[at] == '+'))
        negative = number[at++] == '-';
    long long value = 0;
    for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
        value = value * 10 + (number[at] - '0');
        // Capped as soon as it passes INT_MAX, so more digits cannot overflow; a negative number
        // therefore stops at -2147483647.
        if (value > INT_MAX) {
            value = INT_MAX;
            break;
        }
    }
    identity.build = static_cast<int>(negative ? -value : value);
    return identity;
}

} // namespace qp::daemon
