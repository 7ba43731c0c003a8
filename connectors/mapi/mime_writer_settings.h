// The settings of this connector's copy of the message builder, whose one
// caller is the /SMIME pre-pass of the mail writer: it writes the item as
// MIME into "mime.tmp" before the S/MIME output enciphers it.
//
// Where the builder differs here from other hosts: base64 lines always end
// after 72 characters with CR LF; /D110, /D68 and /DEDUP turn on the
// options they turn on elsewhere; and the item is always rebuilt from the
// record: never copied from a "RAWRFC.dat" or S/MIME part, never with the
// header-text part's lines (so /D68 changes nothing, and /EIH is accepted
// and ignored), never headers only, the HTML body as text, no text body
// beside an HTML body, and no "MIME-Version only" header block.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/migrated_marker.h"
#include "toolkit/toolkit_settings.h"

namespace qp::exh {

// The boundary seed of a top-level item.
inline constexpr const char *kMimeWriterBoundarySeed = MigratedMarkerBoundary "/00";

// Sets the builder's options in `settings` from the switches and the
// session's zone text. The parser's options in the same settings are left
// as they are.
void applyMimeWriterSettings(const ExhState &state, toolkit::ToolkitSettings &settings);

} // namespace qp::exh
