// The agents' own logs, collected when the daemon has been idle a while
// and has filed results since the last collection.
#pragma once

#include <cstdint>

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// Collects every listed host's log into agent_logs when the agent-log
// deadline is before `now` (monotonic milliseconds) and results were filed
// since the last collection.
void DownloadAgentLogs(DaemonLoopState &state, std::uint64_t now);

} // namespace qp::daemon
