// The engine's last failure reason.
#include "engine/extended_error.h"

#include <algorithm>
#include <utility>

namespace qp::engine {

ExtendedError &extendedError() {
    static ExtendedError error;
    return error;
}

void setExtendedError(ExtendedError &error, int code, int detail, std::string_view text) {
    error.code = code;
    error.detail = detail;
    std::size_t n = std::min(text.size(), kMaxExtendedErrorText);
    // Never end on half a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    error.text.assign(text.substr(0, n));
}

ExtendedError takeExtendedError(ExtendedError &error) {
    return std::exchange(error, ExtendedError{});
}

} // namespace qp::engine
