// The RTF body writer: an RTF file put into a message as its compressed RTF
// body (PR_RTF_COMPRESSED), kept uncompressed where the store says so, and
// synced (RTFSync) where the store does not keep RTF in sync itself.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// Writes the RTF file `rtfPath` into `message` (not saved). 1 on success;
// 0 after a log line naming the step that failed.
int writeRtfBody(ExhState &state, mapi::IMessage *message, const std::string &rtfPath);

} // namespace qp::exh
