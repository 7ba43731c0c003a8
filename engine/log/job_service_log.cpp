// The services' lines into the job log, as logLine and logFormat write
// them, on the log the engine hands in.
#include "engine/log/job_service_log.h"

namespace qp::engine {

void JobServiceLog::line(std::string_view text) { logLine(log_, text); }

void JobServiceLog::formatV(const char *format, va_list args) { logFormatV(log_, format, args); }

} // namespace qp::engine
