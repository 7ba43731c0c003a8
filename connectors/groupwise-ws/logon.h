// The connector's session: Logon (the probe call, which touches nothing;
// the offline mode; the plain, proxy or trusted-application login, then the
// folder, category and address-book lists every later step uses),
// RenewSession (a new login in the same form after the server dropped the
// session) and Logoff (the logout while logged on, the failed-items file put
// in place, the tables and the libcurl handle freed).
//
// Neither the password nor the trusted application's key reaches the log:
// the logon lines show "*****" for both.
#pragma once

#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/connector.h"

namespace qp::gws {

// The logon's arguments that the connector reads.
struct LogonArguments {
    std::string userId;   // in and out: a proxy login leaves the mailbox owner here
    std::string password; // a password, or a Base64 trusted-application pair of more than 80 characters
    std::string database; // the server's base address ("https://host:7191")
    int param = 1;        // 0 probe; 1 logon with the two opening log lines; others without them
    int reader = 1;
    StatusCallback statusCallback = nullptr;
};

// Returns the LogonResult: 1 for a probe (nothing read, nothing sent); 0
// logged on; 1 GroupWise code 53505 (no such user); 2 code 53273 (wrong
// password); 3 a login whose HTTP status was not 200; 4 any other failure
// (libcurl, another GroupWise code, no session in the answer, a folder or
// address-book list that failed). A logon that fails after the login
// itself succeeded stays logged on, so that Logoff logs out.
int Logon(GwsState &state, LogonArguments &arguments);

// Logs on again with the logon's form and values (the session header left
// out). 1 when the answer brought a new session, else 0.
int RenewSession(GwsState &state);

// Safe after a failed logon, without one, and when called twice. Returns 0.
int Logoff(GwsState &state);

// "<log folder>debug/<DebugFolderName>/<name>": where a debug copy goes.
std::string debugCopyPath(const GwsState &state, const std::string &name);

} // namespace qp::gws
