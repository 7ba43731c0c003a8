// Opening a log file for the user in the system's opener.
#pragma once

#include <string>

namespace qp::engine {

// Opens `path` (empty: the current job log) with the system's opener
// ($QP_BROWSER, else xdg-open). True when the opener was started; false
// without a word when there is no opener, and with "QP Warning:
// CreateProcessFailed: <command>" when it could not be started.
bool displayLog(const std::string &path);

} // namespace qp::engine
