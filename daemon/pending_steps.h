// The steps of the main loop whose work is not built yet: the upload pass,
// the status pipe, the agent logs, the cancellations and the control jobs
// that talk to the agents. Each says so in the log ("<name> is not built
// yet"); the ones the loop runs on every pass say it once per run. A
// control job waiting for its handler stays queued. The upload pass does
// the part the loop's counting needs: the jobs since the last pass start
// again from 0.
#pragma once

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

void GetAgentFile(DaemonLoopState &state);
void OpenStatusPipe(DaemonLoopState &state);
void DownloadAgentLogs(DaemonLoopState &state);
void ScanCanceledJobs(DaemonLoopState &state);
JobHandling Do_Kill(DaemonLoopState &state);
JobHandling Do_Upload(DaemonLoopState &state);
// A host the host table does not list: NotHandled (the loop fails the
// job); a listed one waits for the host test.
JobHandling Do_TestHost(DaemonLoopState &state);
// Closes the status pipe when it is open.
void CloseStatusPipe(DaemonLoopState &state);

} // namespace qp::daemon
