// The runner's two outputs: `RunnerLog`, through which every runner line
// reaches the job log, and the verbose lines on standard output.
#pragma once

#include "runner/runner_state.h"

namespace qp::runner {

// Longest runner log line; a longer one is cut.
inline constexpr std::size_t kMaxRunnerLogLine = 16000;

// Formats the line printf-style and hands it to the engine's job log
// (com_Logit). Before the engine is started (state.engineLoggingOn off) the
// line is dropped: there is no log to hold it yet.
void RunnerLog(const RunnerState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Prints printf-style on standard output when the run is verbose (/V);
// otherwise does nothing.
void verbosePrint(const RunnerState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace qp::runner
