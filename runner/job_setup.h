// qpcmd's main routine: from the command line to the end of the job's
// set-up. It settles the folders and the log, builds the parameter string
// and starts the engine, resets the status record, reads the job control
// file, finds the console's monitor in monitor mode, reads the folder
// lists, the folder map and the translation table, and logs the start of
// the job.
//
// Running the job's data types and the job's end (batch commands, logons,
// drivers, drive migration, the last status record, result file) are not
// part of this routine yet: it stops after the set-up with a log line that
// says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/runner_state.h"

namespace qp::runner {

// Version and build the runner reports.
inline constexpr const char *kRunnerVersion = "12.9";
inline constexpr int kRunnerBuild = 1562;
// The runner's program file in the program folder.
inline constexpr const char *kRunnerProgramFile = "qpcmd";

// Exit codes besides the job's failure code.
inline constexpr int kExitHelp = 1;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUnreadableJobFile = 2;
inline constexpr int kExitNoMonitor = 0;

// The program date text "MM/DD/YYYY hh:mm:ss.<ms>" of a FILETIME (UTC); a
// month above 12, a day above 31 or a year above 2100 is written as
// 01/01/1601 with the time of day kept.
std::string formatProgramDate(std::uint64_t ticks);
// The last-write date of the file, formatted; empty when it cannot be read.
std::string programFileDate(const std::string &path);

// The main routine. `args` is the command line, the program's name first.
// Returns the exit code: 1 after the help text or a refused command line,
// 2 when the job control file cannot be read, 0 in monitor mode when the
// console's monitor cannot be reached, else the job's failure code
// (`gFailed`: 0 after a clean set-up, 1 when the translation table failed).
int runQpcmd(RunnerState &state, const std::vector<std::string> &args);

} // namespace qp::runner
