// Error reports to syslog.
#include "platform/system_log.h"

#include <syslog.h>

namespace qp::platform {

namespace {
SystemLog *replacementLog = nullptr;
}

void SyslogSystemLog::reportError(const std::string &source, const std::string &message) {
    // The ident must outlive openlog's use of it; the report is written
    // before it goes, and closelog drops it.
    ::openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", message.c_str());
    ::closelog();
}

SystemLog &systemLog() {
    static SyslogSystemLog system;
    return replacementLog ? *replacementLog : system;
}

void setSystemLog(SystemLog *replacement) { replacementLog = replacement; }

} // namespace qp::platform
