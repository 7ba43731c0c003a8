// The "~"-and-hex scrambling of stored texts.
#include "engine/utilities/scramble.h"

#include <algorithm>

#include "base/ascii.h"
#include "qp/scramble_offsets.h"

namespace qp::engine {

namespace {

unsigned char offsetAt(std::size_t i) { return static_cast<unsigned char>(ScrambleOffsets[i % 26] & 0xFF); }

// The value of the leading hex digits of a one- or two-character group.
unsigned readHexGroup(std::string_view group) {
    unsigned value = 0;
    for (char c : group) {
        int d = hexDigitValue(c);
        if (d < 0)
            break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return value;
}

} // namespace

std::string scrambleText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::size_t n = std::min(text.size(), kScrambleLimit);
    std::string out;
    out.reserve(1 + 2 * n);
    out += '~';
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) + offsetAt(i));
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string unscrambleText(std::string_view scrambled, std::size_t limit) {
    std::string out;
    if (scrambled.empty())
        return out;
    std::string_view digits = scrambled.substr(1);
    for (std::size_t pos = 0; pos < digits.size() && out.size() < limit; pos += 2) {
        unsigned value = readHexGroup(digits.substr(pos, 2));
        out += static_cast<char>(static_cast<unsigned char>(value - offsetAt(out.size())));
    }
    return out;
}

std::string UnscrambleHex(std::string_view scrambled) { return unscrambleText(scrambled, kUnscrambleHexLimit); }

} // namespace qp::engine
