// The skip-subjects file "skipsubs.txt" in the daemon's data folder: the
// subjects the agents leave out. A file newer than the one last sent goes
// to every active host.
#pragma once

#include "daemon/daemon_config.h"

namespace qp::daemon {

inline constexpr const char *kSkipSubjectsName = "skipsubs.txt";

// Creates the file with its one line when missing; otherwise, when it is
// newer than the last one sent, sends it to every active host (a host that
// fails is logged and not tried again until the file changes).
void CheckSkipSubjectsFile(DaemonState &state);

} // namespace qp::daemon
