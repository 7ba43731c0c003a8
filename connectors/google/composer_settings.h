// The message composer of the Gmail writer: the toolkit's message builder
// with this connector's settings.
#pragma once

#include "connectors/google/google_state.h"

namespace qp::google {

// Stands in for a sender or recipient address without "@" while the logon
// asks for it (gFillMissingAddress), so that Gmail takes every address line.
inline constexpr const char *kPlaceholderAddress = "unknown-address@migrated.invalid";

// Sets the toolkit builder's settings for this connector: headers built
// from the record (one line per recipient type, thread lines copied from
// the header-text part), text bodies only without an HTML body, the
// placeholder address, the raw copy under /D81, a Message-ID from the
// item digest under /DEDUP and ordinary attachments left out under /D184.
void applyComposerSettings(const GoogleState &state);

} // namespace qp::google
