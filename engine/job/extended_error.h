// The engine's last failure reason (`ExtendedError`): a code from the
// hundred of the connector that failed (1xx EWS, 2xx MAPI, 3xx IMAP, 4xx
// Google, 6xx GroupWise, 7xx Notes, 8xx Thunderbird), a detail (an HTTP
// status, a client status or 0) and a text. One per process; the last one
// set wins, and reading it clears it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

inline constexpr std::size_t kMaxExtendedErrorText = 1023;

struct ExtendedError {
    int code = 0; // 0: none
    int detail = 0;
    std::string text; // at most 1023 bytes
};

// Stores the reason; the text is cut to 1023 bytes.
void setExtendedError(ExtendedError &error, int code, int detail, std::string_view text);
// Gives the stored reason and clears it, so a second call gives code 0,
// detail 0 and an empty text.
ExtendedError takeExtendedError(ExtendedError &error);

} // namespace qp::engine
