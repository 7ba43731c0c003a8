// The end of a job that got as far as its data types: the job's failure
// code `gFailed` becomes its result, which the runner writes into the
// result file for the agent ("Completed=<code>") and into the last status
// record; the engine's report data is copied next to the result; the temp
// folder is cleaned of the job's own files (only when /D named it) and the
// job control file is removed (unless the job could not read it as a
// whole); a job control file that looked like a runaway is kept as a copy;
// and the job's one result line goes to standard error.
#pragma once

#include <string>

#include "runner/runner_state.h"

namespace qp::runner {

// The result code of the result file for a failure code: 2 (completed)
// gives 7, 1 gives 1, 3 (source logon) 2, 4 (target logon) 3, 6
// (terminated on request) 6, anything else 0.
int resultCode(int gFailed);

// The result file's path: "<job folder><job number>.result", in the temp
// folder under /QP12.
std::string resultFilePath(const RunnerState &state);

// The job end, in order: elapsed time; gFailed 0 becomes 2; "Elapsed time:
// <s>, gFailed=<n>"; the final status record with CompletionCode gFailed;
// the report data copy "<job folder><n>.dat" (not under /QP12); the result
// file and "Result code to daemon: <code>"; unless /V or /QP12, the files
// the job made in the temp folder are deleted when /D named the folder and
// it is not the job folder (the files that stood there at the job's start
// and its sub-folders stay); the
// runaway copy "runaway<hour><minute>.qpd" (UTC) in the job folder; unless
// /V or /QP12 or state.jobRefused, the job control file is deleted; then
// the result line (printJobResultLine).
void finishJobRun(RunnerState &state);

// Global slot of the engine's job log path.
inline constexpr int kJobLogPathSlot = 11;

// The job log's path: the engine's once it has started, else the one the
// runner settled.
std::string jobLogPath(const RunnerState &state);

// The job's result line on standard error: "qpcmd: job <n> <outcome>: <f>
// folders, <i> items, <x> failed items; log: <path>", the outcome being
// "completed", "failed", "failed: the source logon failed", "failed: the
// target logon failed" or "was terminated on request".
void printJobResultLine(const RunnerState &state);

} // namespace qp::runner
