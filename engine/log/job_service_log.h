// The job's log as the services see it: a ServiceLog that writes each line
// into one job's log, by the rules every job-log line follows.
#pragma once

#include <cstdarg>
#include <string_view>

#include "engine/log/job_log.h"
#include "engine/services/service_log.h"

namespace qp::engine {

class JobServiceLog final : public ServiceLog {
public:
    explicit JobServiceLog(LogState &log) : log_(log) {}

    void line(std::string_view text) override;
    void formatV(const char *format, va_list args) override;

private:
    LogState &log_;
};

} // namespace qp::engine
