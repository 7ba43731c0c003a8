// Logon and Logoff of the Google connector. The engine calls Logon twice
// for each side of a job: a probe (Param 0), which changes nothing but the
// log, then the real call, which reads the engine's folders and zone and
// the job's switches, opens the transport, signs in, checks the token and
// the account, and builds the folder list of the logon's data type.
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

struct LogonArguments {
    std::string userId, password, database, misc, tag;
    int checkValue = 0;
    int param = 0;  // 0: the probe call
    int reader = 1; // 1 source, 0 target
    int adrType = 0;
    StatusCallback statusCallback = nullptr;
};

// The whole Logon, its opening lines first: a LogonResult. 1 for the probe,
// a missing address or unusable Vault settings; 4 for a transport,
// sign-in, account or label list failure (extended errors 401 to 407).
int realLogon(GoogleState &state, const LogonArguments &arguments);

// Logoff: the later parts' steps, the folder list emptied, the transport
// closed. Returns 0.
int logoffGoogle(GoogleState &state, int uiShutdown);

} // namespace qp::google
