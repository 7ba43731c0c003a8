// The runner's outputs: `RunnerLog`, through which every runner line
// reaches the job log, the verbose lines on standard output, and what a
// person at the terminal must see on standard error: the errors that fail
// the job and its one result line.
#pragma once

#include "runner/runner_state.h"

namespace qp::runner {

// Longest runner log line; a longer one is cut.
inline constexpr std::size_t kMaxRunnerLogLine = 16000;

// Formats the line printf-style and hands it to the engine's job log
// (com_Logit). Before the engine is started (state.engineLoggingOn off) the
// line is dropped: there is no log to hold it yet. A "QP Error:" line also
// goes to standard error, logged or not: every error the runner reports
// fails the job, and whoever started it must not have to open the log to
// learn that.
void RunnerLog(const RunnerState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Prints printf-style on standard output when the run is verbose (/V);
// otherwise does nothing.
void verbosePrint(const RunnerState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Prints "qpcmd: " and the formatted text as one line on standard error.
void terminalLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qp::runner
