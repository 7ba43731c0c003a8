// Bytes as lower-case hexadecimal text and back, for tests that compare
// binary values readably or carry bytes to and from a Python oracle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::test {

// Two lower-case digits per byte.
inline std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes of hexadecimal text: pairs of digits in either case; a lone
// last digit is ignored.
inline std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

} // namespace qp::test
