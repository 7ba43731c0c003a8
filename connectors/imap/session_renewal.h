// The session renewal that the reader and the writer share: a new session
// after a span of time (Gmail, /MAXIMAPSESS) or after a number of message
// bytes (/MAXIMAP), made by LOGOUT and a fresh logon with the saved
// arguments. Servers such as Gmail end long sessions on their own; renewing
// first keeps a transfer from breaking in the middle of a message.
#pragma once

#include "connectors/imap/imap_state.h"

namespace qp::imap {

enum class RenewalCause {
    None,  // no renewal is due
    Time,  // the session's time is up (its next renewal time is set already)
    Bytes, // the session's message bytes passed /MAXIMAP
};

// SessionRenewalDue: why the session should be renewed now. A due renewal
// by time moves gRenewTime on by gRenewSeconds, so a failed renewal is not
// tried again at every item.
RenewalCause SessionRenewalDue(ImapState &state);

// RestartSession: LOGOUT, then up to three reconnections, each after
// ReaderState::renewalPause ("QP Info: Reconnect failed, trying again after
// 5 seconds" after a failure). The session's byte count starts again at 0.
// True when a new session is logged on.
bool RestartSession(ImapState &state);

} // namespace qp::imap
