// The engine's last failure reason.
#include "engine/job/extended_error.h"

#include <utility>

#include "base/text_buffer.h"

namespace qp::engine {

// Overwrites one caller-owned failure record in place, and hands it out by exchanging it with a
// default-built value, so clearing needs no separate step.
void setExtendedError(ExtendedError &error, int code, int detail, std::string_view text) {
    error.code = code;
    error.detail = detail;
    error.text = cutUtf8(text, kMaxExtendedErrorText);
}

ExtendedError takeExtendedError(ExtendedError &error) { return std::exchange(error, ExtendedError{}); }

} // namespace qp::engine
