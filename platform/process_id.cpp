// The running process's own id.
#include "platform/process_id.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qp::platform {

// Carries process ids as long and turns away unusable ones before kill sees them.
long processId() { return static_cast<long>(getpid()); }

bool processExists(long pid) {
    // kill takes 0 and negative ids as process groups; the cast and back rejects a long that a
    // 32-bit pid_t would cut, as 4294967297 to 1.
    if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid)
        return false;
    // Signal 0 only asks whether the process could be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Status requestProcessStop(long pid) {
    if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid)
        return Status::failure("no process has the id " + std::to_string(pid), ESRCH);
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return Status::failure("cannot stop process " + std::to_string(pid) + ": " + std::strerror(errno), errno);
    // The signal was sent; the process may still be running.
    return Status::success();
}

} // namespace qp::platform
