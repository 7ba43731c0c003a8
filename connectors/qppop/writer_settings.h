// The message builder's settings in the mail-file store connector: which
// switch turns on which builder option, the "From -" escape of copied body
// lines, and the local offset of the Date line.
#pragma once

#include "connectors/qppop/store_state.h"
#include "toolkit/toolkit_settings.h"

namespace qp::qppop {

// Sets the builder options of `settings` from the switches and zone values
// in `state`: /D204 HeaderBlockMode, /D110 GroupRecipients, /NDCI
// PlainAddresses, /D68 ReuseHeaderPart, /EIH KeepHeaderPart, /DEDUP
// DigestMessageId, /D74 HeadersOnly, /D169 TextWithHtml, /D81 the raw copy.
// Body lines that begin with "From -" (any case) are written with '>' in
// front; no placeholder address, no forced charset, HTML never in base64.
void applyBuilderSettings(const StoreState &state, toolkit::ToolkitSettings &settings);

} // namespace qp::qppop
