// Logon failures.
#include "connectors/ews/logon_error.h"

#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::ews {

// Folds logging, recording and returning into one call, so a caller can write `return
// failLogon(...)`. The log and the extended error get the same text, and `result` passes through
// whatever the recording returns.
int failLogon(int result, int code, int detail, const std::string &message, const std::string &faultString) {
    const bool withFault = code == kInvalidServerName || code == kInvalidCredentials || code == kNoServerVersion ||
                           code == kFindFolderHttpError || code == kFindFolderFileError;
    const std::string text = withFault && !faultString.empty() ? message + " (EWS: " + faultString + ")" : message;
    com_Log("%s", text.c_str());
    (void)com_SetExtendedError(code, detail, text.c_str());
    return result;
}

} // namespace qp::ews
