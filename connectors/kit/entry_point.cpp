// The entry-point guard's report.
#include "connectors/kit/entry_point.h"

#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::connector {

void reportUnexpectedFailure(const char *context, const char *reason) noexcept {
    try {
        const std::string text = std::string(context ? context : "connector") + ": " + (reason ? reason : "");
        com_Log("QP Error: %s", text.c_str());
        (void)com_SetExtendedError(-1, 0, text.c_str());
    } catch (...) {
        // Out of memory while reporting: the result code still tells.
    }
}

} // namespace qp::connector
