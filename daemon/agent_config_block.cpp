// The settings block "qpcd.cfg", written field by field.
#include "daemon/agent_config_block.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qp::daemon {

namespace {

// Turns the daemon's settings into one fixed-size byte block and saves it. The encoder starts from
// a zeroed array and places integers byte by byte and texts at fixed offsets, so the layout
// depends on neither the machine's byte order nor struct padding. The file writer encodes first,
// then writes the block in a single call.
void putInt32(std::uint8_t *at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The text cut so that it and its terminator fit `size` bytes.
void putText(std::uint8_t *at, std::size_t size, const std::string &text) {
    // `size` must be at least 1, because size - 1 would wrap at 0. For a field of 32 bytes, a text
    // of 40 bytes is cut to 31 plus the zero.
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(at, text.data(), length);
    at[length] = 0;
}

} // namespace

std::array<std::uint8_t, kAgentConfigBlockSize> encodeAgentConfigBlock(const DaemonSettings &s) {
    std::array<std::uint8_t, kAgentConfigBlockSize> block{};
    // The order here is the layout: twelve values of 4 bytes fill offsets 0 to 47, and the bytes
    // from 48 up to the proxy text at 816 stay zero.
    const std::int32_t numbers[] = {s.maxSimultaneous,
                                    s.stalledAfter,
                                    s.deadAfter,
                                    s.shutdownAfter,
                                    s.timeout,
                                    s.checkConfigFrequency,
                                    s.monitorFrequency,
                                    s.keepAliveFrequency,
                                    s.uploadFrequency,
                                    s.jobsPerUpload,
                                    s.agentScanJobsFrequency,
                                    s.sendLastRecordOnly ? 1 : 0};
    std::size_t at = 0;
    for (std::int32_t number : numbers) {
        putInt32(block.data() + at, number);
        at += 4;
    }
    putText(block.data() + kAgentConfigProxyOffset, kProxyTextSize, s.proxyText);
    putText(block.data() + kAgentConfigUiVersionOffset, kUiVersionSize, s.uiVersion);
    putInt32(block.data() + kAgentConfigIs64BitOffset, s.is64Bit);
    return block;
}

Status writeAgentConfigFile(const std::string &path, const DaemonSettings &settings) {
    const auto block = encodeAgentConfigBlock(settings);
    std::FILE *file = std::fopen(path.c_str(), "wbe");
    if (!file)
        return Status::failure("cannot create " + path + ": " + std::strerror(errno), errno);
    const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    const int error = errno;
    // fclose stands first in the condition so that the file is closed after a short write too.
    if (std::fclose(file) != 0 || !written)
        return Status::failure("cannot write " + path + ": " + std::strerror(error), error);
    return Status::success();
}

} // namespace qp::daemon
