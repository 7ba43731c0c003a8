// How the real logon authenticates on an open connection, by the method the
// switches, the job's tag and the server's dialect select: X-MASTERAUTH and
// X-SETUSER; AUTHENTICATE EXTERNAL (falling back to the methods after it);
// the Google token sign-ins and the legacy XOAUTH (oauth_signin.h); SASL
// PLAIN on behalf of the user; the GroupWise trusted application; LOGIN in
// its forms; then PROXYAUTH.
//
// Every method succeeds only on its tagged OK. A failure logs its "QP
// Error:" line, records the extended error of its code (310 to 327) and
// gives its LogonResult. No secret reaches the log or an error text, and
// the TCP dump shows "*****" for the credentials of every line.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// The logon's own values the methods read.
struct AuthenticationInput {
    std::string user;     // the UserId argument
    std::string password; // the Password argument, trimmed and unscrambled
    std::string tag;      // the job's tag
};

// 0 logged on, or the LogonResult of the method that failed.
int authenticate(ImapState &state, const AuthenticationInput &input);

} // namespace qp::imap
