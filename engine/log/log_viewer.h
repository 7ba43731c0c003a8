// Opening a log file for the user in the system's opener.
#pragma once

#include <string>

#include "engine/log/job_log.h"

namespace qp::engine {

// Opens `path` (empty: the job log of `log`) with the system's opener
// ($QP_BROWSER, else xdg-open). True when the opener was started; false
// without a word when there is no opener, and with "QP Warning:
// CreateProcessFailed: <command>" when it could not be started.
bool displayLog(const LogState &log, const std::string &path);

} // namespace qp::engine
