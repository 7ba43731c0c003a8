// qpcmd's main routine: from the command line to the end of the job. It
// settles the folders and the log, builds the parameter string and starts
// the engine, resets the status record, reads the job control file, finds
// the console's monitor in monitor mode, reads the folder lists, the folder
// map and the translation table, logs the start of the job, runs the
// pre-batch command and the data types (calendar, contacts, tasks, email),
// finishes the engine's job, runs the post-batch command and ends the job
// with its result file and exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/runner_state.h"

namespace qp::runner {

// Version and build the runner reports.
inline constexpr const char *kRunnerVersion = "12.9";
inline constexpr int kRunnerBuild = 1562;
// The runner's program file in the program folder.
inline constexpr const char *kRunnerProgramFile = "qpcmd";

// The pause before the runner exits (not in monitor mode), so the agent
// reads the last status record while the process still stands.
inline constexpr std::uint32_t kEndPauseMilliseconds = 5000;

// Exit codes besides the job's failure code.
inline constexpr int kExitHelp = 1;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitNoMonitor = 0;
// A job that did not run: its job control file cannot be read, or its work
// folder cannot be made. Never 2, which says that a job ran to its end.
inline constexpr int kExitDidNotRun = 1;

// The program date text "MM/DD/YYYY hh:mm:ss.<ms>" of a FILETIME (UTC); a
// month above 12, a day above 31 or a year above 2100 is written as
// 01/01/1601 with the time of day kept.
std::string formatProgramDate(std::uint64_t ticks);
// The last-write date of the file, formatted; empty when it cannot be read.
std::string programFileDate(const std::string &path);

// The main routine's first part, from the command line to the translation
// table. Returns the exit code when the run ends there (the help text, a
// refused command line, an unreadable job control file, no monitor);
// nothing when the job goes on to runJob. gFailed is then 1, and
// jobRefused set, when the translation table failed or the job control
// file asks for what cannot be done (job_request_checks.h), else 0.
std::optional<int> setUpJob(RunnerState &state, const std::vector<std::string> &args);

// The main routine's second part: the pre-batch command and the data types
// (unless the job was refused at its set-up), the engine's end of the job, the
// post-batch command, the job end and the closing pause. Returns gFailed.
int runJob(RunnerState &state);

// The main routine. `args` is the command line, the program's name first.
// Returns the exit code: 1 after the help text or a refused command line,
// 1 when the job did not run (the job control file cannot be read, the work
// folder cannot be made), 0 in monitor mode when the
// console's monitor cannot be reached, else the job's failure code
// (`gFailed`: 2 completed, 1 an error such as a failed translation table, a
// job control file that asks for what cannot be done, a failed connector
// load or a job that ended early, 3 a source logon failed, 4 a target logon
// failed). Every run that
// gets as far as reading the job control file ends with one line on
// standard error saying how it ended and where its log is.
int runQpcmd(RunnerState &state, const std::vector<std::string> &args);

} // namespace qp::runner
