// The steps of the main loop whose work is not built yet: the cancellations
// and the control jobs that talk to the agents. Each says so in the log
// ("<name> is not built yet"); the one the loop runs on every pass says it
// once per run. A control job waiting for its handler stays queued.
#pragma once

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

void ScanCanceledJobs(DaemonLoopState &state);
JobHandling Do_Kill(DaemonLoopState &state);
JobHandling Do_Upload(DaemonLoopState &state);
// A host the host table does not list: NotHandled (the loop fails the
// job); a listed one waits for the host test.
JobHandling Do_TestHost(DaemonLoopState &state);

} // namespace qp::daemon
