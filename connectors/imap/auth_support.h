// What the authentication methods and the token sign-ins share: the
// result of a method that logged on, the record of a failure, and the
// Base64 form of a SASL text.
#pragma once

#include <string>
#include <vector>

#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

inline constexpr int kLoggedOn = 0;

// A failure: its "QP Error:" (or "QP Info:") line and the same text as the
// extended error.
inline int failed(int result, int code, const char *text) {
    com_Log("%s", text);
    (void)com_SetExtendedError(code, 0, text);
    return result;
}

// `bytes` in Base64 on one line.
inline std::string base64Of(const std::string &bytes) {
    std::vector<char> out(bytes.size() / 3 * 4 + 8, '\0');
    (void)com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                           out.data(), 0);
    return out.data();
}

} // namespace qp::imap
