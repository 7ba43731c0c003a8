// The end of a job that got as far as its data types: the job's failure
// code `gFailed` becomes its result, which the runner writes into the
// result file for the agent ("Completed=<code>") and into the last status
// record; the engine's report data is copied next to the result; the temp
// folder is cleaned (only when /D named it) and the job control file is
// removed; a job control file that looked like a runaway is kept as a copy.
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
// file and "Result code to daemon: <code>"; unless /V or /QP12, the temp
// folder's files are deleted when /D named the folder (its sub-folders
// stay); the runaway copy "runaway<hour><minute>.qpd" (UTC) in the job
// folder; unless /V or /QP12, the job control file is deleted.
void finishJobRun(RunnerState &state);

} // namespace qp::runner
