// The logon's failures as the engine records them: the message logged and
// stored as the extended error with the connector's code (101 to 108) and
// its detail (the HTTP status where there is one).
#pragma once

#include <string>

namespace qp::ews {

// Extended error codes of the logon.
enum LogonErrorCode {
    kCurlInitError = 101,
    kInvalidServerName = 102,
    kInvalidCredentials = 103,
    kHttpResponseError = 104,
    kNoServerVersion = 105,
    kFindFolderHttpError = 106,
    kFindFolderFileError = 107,
    kFindFolderAnswerError = 108,
};

// Logs `message` (with " (EWS: <fault>)" added for the codes 102, 103, 105,
// 106 and 107 when `faultString` is not empty), records it as extended
// error `code` with `detail`, and returns `result`.
int failLogon(int result, int code, int detail, const std::string &message, const std::string &faultString = "");

} // namespace qp::ews
