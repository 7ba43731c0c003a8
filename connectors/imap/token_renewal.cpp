// The renewal of the Microsoft 365 token through a new session.
#include "connectors/imap/token_renewal.h"

#include "connectors/imap/logon.h"
#include "connectors/imap/session_end.h"
#include "connectors/imap/transport.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"

namespace qp::imap {

// Compares the clock, in Unix seconds, with gTokenExpiry and, from that second on, logs out,
// closes the connection and logs on again; a server other than Microsoft 365, or a token not yet
// expired, returns true without running `afterLogon`.
bool renewMicrosoftTokenWhenDue(ImapState &state, const std::function<void()> &afterLogon) {
    const ImapSettings &s = state.settings;
    if (!s.gMicrosoft365 || platform::unixSecondsFromTicks(platform::clock().nowTicks()) < s.gTokenExpiry)
        return true;
    com_Log("Reauthenticating to M365 IMAP");
    (void)ImapLogout(state);
    // The logout's result does not matter, since the connection is closed either way.
    CloseConnection(state);
    if (logonAgain(state) != LogonOk) {
        com_Log("QP Error: cannot connect with Microsoft IMAP");
        return false;
    }
    if (afterLogon)
        afterLogon();
    return true;
}

} // namespace qp::imap
