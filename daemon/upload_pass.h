// The upload pass: the filled upload slots go to the agent hosts that have
// room, and the results of every host contacted, and then of every other
// active host, are fetched and filed.
#pragma once

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// One upload pass (the main loop decides when).
void GetAgentFile(DaemonLoopState &state);

} // namespace qp::daemon
