// Migration jobs into the upload slots "HostZip<n>.zip", one slot per host
// of the host table: round-robin from the placement pointer, at most
// MaxSimultaneous jobs per slot between uploads. A job is placed exactly
// once, also across a kill: its file and the members of its dupfile go in
// with one change of the slot (a copy renamed into place), the queue file
// is renamed only after that, a job already in the slot is not added again,
// and at start each slot's count is taken from its ".job" members.
#pragma once

#include <string>

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// "<n>.hipri.job" or "<n>.job".
std::string slotJobName(const DaemonJobRecord &job);

// Sets every slot's QueuedJobs to the ".job" members of its zip (at
// start), logging the slots that hold jobs.
void countQueuedJobs(DaemonLoopState &state);

// Places the current job into the slot at the placement pointer, which
// moves on. NotHandled when that slot's host is not active, the slot is
// full, holds another job of that number, or cannot be changed.
JobHandling placeMigrationJob(DaemonLoopState &state);

// Job type 9: the job file into every slot as "<n>.retransmit".
JobHandling Do_Retrans(DaemonLoopState &state);

} // namespace qp::daemon
