// Running the file-sync program rclone for a drive migration: it is started
// as a child process with an argument vector, watched once a second while
// its JSON log is followed (runner/migrator_log.h), ended when the job's
// terminate request appears, and its exit code becomes the job's failure
// code.
#pragma once

#include <string>
#include <vector>

#include "runner/runner_state.h"

namespace qp::runner {

// The file-sync program's name in the program folder (the build links the
// system's rclone there).
inline constexpr const char *kFileMigratorProgram = "rclone";

// `RunFileMigrator`: runs `programPath` with the arguments of `commandLine`
// (its first element names the program as the command line shows it; the
// rest are the program's arguments, each one argument, never split or
// read by a shell), following the log at `logPath`. Logs the command line
// without its first element, "Created process <pid>, log file <path>",
// and at the end "File migrator exit code: <code>" with what the code
// means for the job; sets gFailed and writes the status record.
// `logOpened` tells whether the log could be opened (ten tries a second
// apart). Returns 0 when the program cannot be started (logged, gFailed 1);
// else 1, with `exitCode` set: the program's exit code, 128 + the signal
// when a signal it was not sent ended it, 0 when a terminate request ended
// it, -1 when it could not be read.
int RunFileMigrator(RunnerState &state, const std::vector<std::string> &commandLine, const std::string &programPath,
                    const std::string &logPath, bool &logOpened, int &exitCode);

} // namespace qp::runner
