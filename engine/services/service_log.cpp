// The printf entry of the services' log.
#include "engine/services/service_log.h"

namespace qp::engine {

void ServiceLog::format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    formatV(format, args);
    va_end(args);
}

} // namespace qp::engine
