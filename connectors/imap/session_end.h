// The end of an IMAP session: LOGOUT and closing the connection, and the
// logoff that keeps the incremental UID file, hands the run's failed items
// over and empties the folder list.
#pragma once

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// ImapLogout: "abcd LOGOUT" when logged on (up to three answer lines are
// read, the result not judged), then the connection closed. Returns 0.
// Under /LDEBUG nothing happens.
int ImapLogout(ImapState &state);

// Logoff: ImapLogout, then the incremental UID file written (/D120, not
// under /QPGUI), the failed items handed over (global slot 13 and the
// /D327 file replaced by the run's; on the reader side only), the folder
// list emptied and, after transport errors, a warning. Returns 0.
int Logoff(ImapState &state);

} // namespace qp::imap
