// Opening a log file in the system's opener.
#include "engine/log/log_viewer.h"

#include "engine/log/job_log.h"
#include "platform/process.h"

namespace qp::engine {

bool displayLog(const LogState &log, const std::string &path) {
    std::string file = path.empty() ? jobLogPath(log) : path;
    // No opener at all is the system finding no program for the file: no
    // word in the log. An opener that cannot be started is reported.
    std::string opener = platform::openerProgram();
    if (opener.empty())
        return false;
    auto started = platform::programStarter().startDetached({opener, file});
    if (!started.ok()) {
        std::string command = opener + " \"" + file + "\"";
        logFormat("QP Warning: CreateProcessFailed: %s", command.c_str());
        return false;
    }
    return true;
}

} // namespace qp::engine
