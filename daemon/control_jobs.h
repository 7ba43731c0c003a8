// The control jobs: queued jobs that ask the daemon itself to act on the
// agent hosts. Each answers the console with its outcome lines
// ("<n>.out" in job_results, Host = the name the last agent contacted gave
// itself): 7 done, 9 failed, 10 the host runs another build.
#pragma once

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// Job type 8: asks every host of the host table in order, active or not,
// to abort the job `jobid` until one did (7); 9 when none did. A kill job
// that names no job (no jobid, or not a job number) asks no host and is
// failed. Always handled.
JobHandling Do_Kill(DaemonLoopState &state);

// Job type 3: packs `localfile` into "tempfile.zip" in the temporary folder
// and sends it to every host, active or not, under the last part of
// `remotefile` followed by ".zip". 9 when a host failed or refused it,
// else 7. Only a regular file is sent: a device, a FIFO or a folder is
// refused (9) without a host being asked. Always handled.
JobHandling Do_Upload(DaemonLoopState &state);

// Job type 4: connects to the host `hostname` and asks for its name and
// build. 7 when it answered with the daemon's build, 10 with another one,
// 9 when it could not be reached; the host stays active only on 7 (a
// changed ini makes it active again). NotHandled when the host table does
// not list the host (the loop fails the job).
JobHandling Do_TestHost(DaemonLoopState &state);

} // namespace qp::daemon
