// Logon: the probe call, which the engine makes before anything else of
// the job and which touches no file and no network, and the real call,
// which settles the job side, the cloud, the proxy and the authentication,
// connects to Exchange Web Services, learns the server version and the
// distinguished folders' names, and fills the folder table. Logoff frees
// what the logon made.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/connector.h"
#include "toolkit/toolkit_settings.h"

namespace qp::ews {

// The probe call (Param 0): starts a fresh state, keeps a password longer
// than 100 characters as the refresh token, and chooses the HTTP
// authentication mask by tag while no switch has set one (NTLM for "EWS"
// and "EWSS", Basic for every other tag). Returns LogonContinue (1).
int probeLogon(EwsState &state, const std::string &password, const std::string &tag);

// The real call's arguments that the connector reads.
struct LogonArguments {
    std::string userId;   // the mailbox address
    std::string password; // a password, or a refresh token of more than 100 characters
    std::string database; // a server, an EWS URL or a cloud name
    std::string misc;     // the class folder's name for AdrType
    int checkValue = 0;
    int reader = 1;
    int adrType = 0;
    std::string tag;
    StatusCallback statusCallback = nullptr;
};

// The real call. Returns the LogonResult: 0 logged on; 1 an empty user, a
// mailbox the server does not know, wrong credentials after the retries,
// or a FindFolder answer with an error; 3 a server that cannot be reached;
// 4 any set-up or connection failure. Every failure logs its "QP Error:"
// or "QP Warning:" line and most record an extended error (101 to 108).
int realLogon(EwsState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments);

// The job side's rules: a consumer address forces Graph; /UNDO swaps the
// sides; the writer takes the writer's switches (/AUTHHTTP2, /USEGRAPH2,
// /AUTHEWSO2, the writer's delegate and impersonation accounts) in place
// of the reader's. Sets logon.gReader.
void settleLogonSide(EwsState &state, const std::string &userId, int reader);

// Logoff (logoff.h), under the name the logon's tests use.
int logoffEws(EwsState &state);

} // namespace qp::ews
