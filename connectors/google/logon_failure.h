// The logon's failures as the engine records them: the line logged and the
// extended error with the connector's code (401 to 407) and its detail
// (an HTTP status or the result of the engine's token function).
#pragma once

#include <string>

namespace qp::google {

enum LogonErrorCode {
    kNoEmailAddress = 401,      // Database empty or "<userid>..."
    kCurlInitError = 402,       // no libcurl handle
    kPageAllocError = 403,      // no response page
    kProfileError = 404,        // the profile request failed three times
    kLabelListError = 405,      // the label list was not answered
    kServiceAccountError = 406, // the service account's token was refused
    kTwoLeggedError = 407,      // the two-legged check was refused
};

// Logs `text` (unless `logged` is false), records it as extended error
// `code` with `detail` and returns `result`.
int failLogon(int result, int code, int detail, const std::string &text, bool logged = true);

} // namespace qp::google
