// The IMAP connector's state of this loaded library.
#include "connectors/imap/imap_state.h"

namespace qp::imap {

ImapState &imapState() {
    static ImapState state;
    return state;
}

} // namespace qp::imap
