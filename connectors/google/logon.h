// Logon: what is built of it so far, its opening lines and the probe call,
// which the engine makes before anything else of the job and which
// changes nothing but the log.
#pragma once

#include <string>

#include "connectors/google/google_state.h"

namespace qp::google {

struct LogonLine {
    int param = 0, adrType = 0, checkValue = 0;
    std::string tag, userId, database;
};

// Logs "Running qpggl.so, compile time %s" and "G Suite logon, Param=%d,
// Tag=%s, AdrType=%d, CheckValue=%d, UserId=%s/%s, Database=%s", the
// password always shown as "*****" (the engine's scrambled form is
// reversible, so it is never logged).
void logLogonLines(const LogonLine &line);

// The logon's proxy step: a non-empty /PROXY setting (gProxy) split into
// the parts the transport uses (a bare host is "host=<value>"; port 8080
// unless given; the protocol upper-cased).
void readProxySetting(GoogleState &state);

} // namespace qp::google
