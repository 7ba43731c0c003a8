// Where a service reports what the job log should show. Services never
// reach the job: the engine hands them a ServiceLog over the job's log
// (engine/log/job_service_log.h), a test one that keeps the lines.
#pragma once

#include <cstdarg>
#include <string_view>

namespace qp::engine {

class ServiceLog {
public:
    virtual ~ServiceLog() = default;

    // Writes a text as it stands; the text is its own format for the log's
    // rules (a text that begins "debug:" is a debug line), and no "%" in it
    // is interpreted.
    virtual void line(std::string_view text) = 0;
    // Writes a printf-formatted line; `format` is what the log's rules read.
    virtual void formatV(const char *format, va_list args) = 0;

    void format(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace qp::engine
