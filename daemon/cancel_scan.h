// Cancellations of queued jobs: the console drops "<n>.canceled" into
// hipri_jobs or std_jobs; each pass of the main loop takes them, removes
// the queued job files "<n>.job" from both queues, lists n in
// "canceled.txt" in the temporary folder and puts that list into every
// upload slot (one "canceled.txt" per slot, the newest), so the agents
// learn of it with their next upload; the next upload pass then also sends
// to hosts at their job limit, and deletes the list at its end.
//
// A stop at any moment loses no cancellation: a request file goes only
// after its job files are gone and the slots carry its number, so a
// restart takes it again (its number is listed once).
#pragma once

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

inline constexpr const char *kCancelListName = "canceled.txt";

// One scan of both queue folders. A folder is listed only when it changed
// since its last scan, so a pass costs a look at two folders' times.
void ScanCanceledJobs(DaemonLoopState &state);

} // namespace qp::daemon
