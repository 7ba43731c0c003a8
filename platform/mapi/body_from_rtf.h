// The plain-text body a mail store gives a message whose only body is RTF:
// the text of the document inside its PR_RTF_COMPRESSED stream.
#pragma once

#include <optional>
#include <string_view>

#include "platform/mapi/property_value.h"

namespace qp::mapi {

// PR_BODY_W made from the compressed RTF stream `compressed`; nothing when
// the stream cannot be expanded or its document cannot be read.
std::optional<PropValue> bodyFromCompressedRtf(std::string_view compressed);

} // namespace qp::mapi
