// A connection to one agent host of the host table, as every step of the
// daemon makes it: qpc_ConnectHost, and the name the agent reported for
// itself kept as the last agent contacted (the "Host=" of outcome lines).
#pragma once

#include <string>

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// Connects to the host `name`: qpc_ConnectHost's result (0: connected,
// with `socket` and `build` set, and the agent's name kept in
// state.lastAgentName; else socket 0 and nothing open).
int connectAgentHost(DaemonLoopState &state, const std::string &name, int &socket, int &build);

// The same, for callers that want only the socket (0: not connected).
int connectAgentHost(DaemonLoopState &state, const std::string &name);

} // namespace qp::daemon
