// Reports to the system log (syslog), the Linux form of a service's event
// log entries: one error line under a program's name.
#pragma once

#include <string>

namespace qp::platform {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    // One error report: "<source>: <message>" at priority LOG_ERR, facility
    // LOG_DAEMON.
    virtual void reportError(const std::string &source, const std::string &message) = 0;
};

class SyslogSystemLog : public SystemLog {
public:
    void reportError(const std::string &source, const std::string &message) override;
};

SystemLog &systemLog();
// nullptr restores syslog; the caller keeps ownership.
void setSystemLog(SystemLog *replacement);

} // namespace qp::platform
