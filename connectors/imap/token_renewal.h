// The renewal of the Microsoft 365 token during a job. A logged-on IMAP
// session cannot authenticate again (AUTHENTICATE is allowed only before
// logon), so a token that is about to expire is renewed by ending the
// session and logging on again with the saved arguments, which signs in
// anew; the caller then selects its folder again.
#pragma once

#include <functional>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// Before an item: while the server is Microsoft 365 and the token's expiry
// (gTokenExpiry) has come, logs "Reauthenticating to M365 IMAP", ends the
// session and logs on again, whether or not reconnection is on, then runs
// `afterLogon` (the reader's SELECT). True when nothing was due or the new
// session is logged on; false ("QP Error: cannot connect with Microsoft
// IMAP") when it could not be made.
bool renewMicrosoftTokenWhenDue(ImapState &state, const std::function<void()> &afterLogon = {});

} // namespace qp::imap
