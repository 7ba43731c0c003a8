// The running process's own id, as the runner writes it into its
// in-progress mark and status records, and whether another process is
// still there.
#pragma once

#include "base/result.h"

namespace qp::platform {

// The id of this process.
long processId();

// Whether a process with this id exists (it may belong to another user).
// False for ids of no process; an id can be reused, so true says only that
// some process holds it now.
bool processExists(long pid);

// Asks the process with this id to stop (SIGTERM), as a service manager
// does. Fails with the system's reason (no such process, not ours).
Status requestProcessStop(long pid);

} // namespace qp::platform
