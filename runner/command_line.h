// qpcmd's command line: the help text, the switches the agent and the
// console pass (/F, /JOBNO, /D, /S, /LN, /V, /USER, /INST, /IP, /QPMM...),
// and the folders and defaults the runner settles from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/runner_state.h"

namespace qp::runner {

// The help text "?", "-h" and "--help" print: the seven lines of the
// switches, then the exit codes and where the logs go, each line ending in
// a line feed.
std::string_view helpText();

enum class CommandLineOutcome {
    Run,     // a job to run
    Help,    // the only argument was "?", "-h" or "--help": print the help text, exit 1
    Refused, // a value does not fit its setting (the reason is given)
};

// Reads the command line (args[0] is the program's name) into the state's
// settings, after settling the defaults: the program folder (where qpcmd
// runs from), the start time, the system folder (the data folder, created
// when missing), the debug folder (created), the temp folder (the system
// folder) and the job file ("default_v12.qpd" in the system folder).
//
// Every argument, the first included, is compared with every switch name
// without regard to case. A value switch takes the next argument when
// there is one (a value switch in the last place is ignored); the value is
// not skipped, so a value that is itself a switch name acts as that switch
// too. Unknown arguments are ignored; a repeated switch keeps its last
// value. A path or text value longer than kMaxSettingText bytes is refused
// (`problem` names the switch); the /IP text is cut to kMaxHostText bytes.
CommandLineOutcome readCommandLine(RunnerState &state, const std::vector<std::string> &args, std::string &problem);

// The job folder of a job file: its path without the file name's last
// extension ("/jobs/job12.qpd" gives "/jobs/job12/", "/jobs/x.qpj" gives
// "/jobs/x/"), or with ".d" added when the name has none ("/jobs/job" gives
// "/jobs/job.d/"), so that the folder never is the job file itself. Ends in
// "/".
std::string jobFolderOf(const std::string &jobFilePath);

// The log path used without /LN: the job folder, then "qplog-<n>.html" with
// the job number, or 1 when it is 0. "/jobs/job12.qpd" with job 12 gives
// "/jobs/job12/qplog-12.html".
std::string defaultLogPath(const std::string &jobFilePath, int jobNumber);

} // namespace qp::runner
