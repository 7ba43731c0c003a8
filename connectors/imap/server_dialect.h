// The server dialects the connector recognises in a greeting or a
// capability line, as one table of marks.
#pragma once

#include <span>
#include <string_view>

#include "connectors/imap/imap_settings.h"

namespace qp::imap {

struct DialectMark {
    std::string_view mark;    // searched for without regard to case
    bool ImapSettings::*flag; // set when found (never cleared)
};

// Every mark, in the order they are tested.
std::span<const DialectMark> dialectMarks();

// DetectServerDialect: sets the flag of every mark the text holds; "Gimap"
// also turns reconnection on.
void DetectServerDialect(ImapSettings &settings, std::string_view text);

} // namespace qp::imap
