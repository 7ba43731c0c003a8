// The outcome lines the daemon writes for a job the console asked of it:
// "<n>.out" in job_results, "Completed=", "DaemonBuild=" and "Host=" lines.
// Written under a temporary name and renamed into place, so the console
// never reads half a file.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace qp::daemon {

// Outcome codes of "Completed=".
enum JobOutcomeCode : std::int32_t {
    kJobOutcomeDone = 7,
    kJobOutcomeFailed = 9, // also: no agent available
    kJobOutcomeOtherBuild = 10,
};

// The three lines for `completed` and the agent name `host`.
std::string jobOutcomeText(std::int32_t completed, const std::string &host);

// Writes "<job_results><job>.out" anew. A failure is logged and returned.
Status writeJobOutcomeFile(std::int32_t job, std::int32_t completed, const std::string &host);

} // namespace qp::daemon
