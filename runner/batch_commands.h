// The customer's batch commands: one run before the job's data types
// (/PREBATCH) and one after the engine has finished (/POSTBATCH), and the
// batch variables "$var1" to "$var6" that /BATCHVARS fills.
//
// A batch command file is a shell script. The runner runs a private copy
// of it (owner-only, removed after the run, never named in the log) as
// `/bin/sh <copy>` and waits until it ends. The job's values reach the
// script as environment variables named like the placeholders the job
// control file knows (var1 to var8, SourceP1 to SourceP4, TargetP1 to
// TargetP4), which the shell expands where the script writes `$var1`; no
// value is ever pasted into the script's text, so none can become shell
// code.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"
#include "runner/runner_state.h"

namespace qp::runner {

// Name of the batch copy in the temp folder (both commands use it in turn).
inline constexpr const char *kBatchCopyName = "prebatch.bat";

// /BATCHVARS: the value split at ";" into at most six pieces, which become
// "$var1" to "$var6" in order; empty pieces are skipped, pieces after the
// sixth are ignored, the other variables are left as they are.
void splitBatchVariables(JobDescription &job, std::string_view value);

// The environment a batch command gets besides the runner's own: var1 to
// var8 (the batch variables), SourceP1 to SourceP4 ([EmailFrom]'s Database,
// UserId, Password, Misc) and TargetP1 to TargetP4 ([EmailTo]'s).
platform::EnvironmentValues batchEnvironment(const JobDescription &job);

// `RunBatchFile`: runs one batch command file and waits for it without a
// time limit. A file that cannot be read or copied is skipped without a
// message; "Executing batch file <path>" before the start, "QP Info:
// unable to start batch file" when it cannot start, "Batch file is
// completed" after it ended. The copy is removed afterwards.
void RunBatchFile(RunnerState &state, const std::string &path);

// Before the data types: the batch variables, then the pre-batch command.
void runPreBatch(RunnerState &state);
// After the engine has finished: the post-batch command.
void runPostBatch(RunnerState &state);

} // namespace qp::runner
