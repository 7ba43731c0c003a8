// The settings block the agents receive in every upload slot, "qpcd.cfg":
// 1,364 bytes, little-endian, field by field (docs/formats/daemon-config.md).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "daemon/daemon_config.h"

namespace qp::daemon {

inline constexpr std::size_t kAgentConfigBlockSize = 1364;
inline constexpr std::size_t kAgentConfigProxyOffset = 816;
inline constexpr std::size_t kAgentConfigUiVersionOffset = 1328;
inline constexpr std::size_t kAgentConfigIs64BitOffset = 1360;

// The block for `settings`: the proxy text and uiVersion cut to their
// fields (always terminated), the reserved bytes zero.
std::array<std::uint8_t, kAgentConfigBlockSize> encodeAgentConfigBlock(const DaemonSettings &settings);

// Writes the block to `path` (replacing the file). The failure names the
// path and the reason.
Status writeAgentConfigFile(const std::string &path, const DaemonSettings &settings);

} // namespace qp::daemon
