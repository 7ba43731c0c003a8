// Starting other programs: always with an argument vector through
// posix_spawn, never through a shell command line built from text, so no
// file name or value can become shell code.
//
// The one opener of this system (a log file, a URL, a mail link) is the
// program named by $QP_BROWSER when it is set, else xdg-open found on PATH.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/result.h"

namespace qp::platform {

// The full path of a program: `name` itself when it holds a "/", else the
// first executable file of that name in the folders of $PATH. Empty when
// there is none.
std::string findProgram(const std::string &name);

// Starts argv[0] (a path, or a name looked up on $PATH) with the arguments
// and does not wait for it. The child's exit is collected by a later call,
// so finished programs do not linger. Fails with the system's reason when
// the program cannot be started.
Result<pid_t> startDetached(const std::vector<std::string> &argv);

// The program that opens files and links: $QP_BROWSER when set (taken as
// one program path, never split), else xdg-open from $PATH. Empty when
// neither exists.
std::string openerProgram();

} // namespace qp::platform
