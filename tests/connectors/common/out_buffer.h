// Writing a text into a caller's out buffer of `size` bytes: cut to fit,
// always terminated.
#pragma once

#include <cstring>
#include <string_view>

namespace qp::testconnector {

inline void copyOut(char *buffer, std::size_t size, std::string_view text) {
    if (!buffer || size == 0)
        return;
    std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace qp::testconnector
