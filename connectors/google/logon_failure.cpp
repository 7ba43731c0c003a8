// Logon failures.
#include "connectors/google/logon_failure.h"

#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::google {

// Records the extended error whether or not the text is logged, and passes `result` back for
// direct returning.
int failLogon(int result, int code, int detail, const std::string &text, bool logged) {
    if (logged)
        com_Log("%s", text.c_str());
    (void)com_SetExtendedError(code, detail, text.c_str());
    return result;
}

} // namespace qp::google
