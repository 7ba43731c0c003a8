// Unscrambling "~"-and-hex texts.
#include "connectors/kit/scrambled_text.h"

#include "base/ascii.h"
#include "qp/scramble_offsets.h"

namespace qp::connector {

namespace {
// Turns hexadecimal pairs into bytes and takes a repeating offset from each, up to this many
// characters.
constexpr std::size_t kUnscrambledLimit = 1023;
}

std::string UnscrambleHex(std::string_view text) {
    if (text.empty() || text.front() != '~')
        return std::string(text);
    std::string out;
    for (std::size_t at = 1; at < text.size() && out.size() < kUnscrambledLimit; at += 2) {
        unsigned value = 0;
        for (std::size_t digit = at; digit < at + 2 && digit < text.size(); ++digit) {
            const int nibble = hexDigitValue(text[digit]);
            // Ends only this pair: "4G" gives 4, and the next pair still starts after the G.
            if (nibble < 0)
                break;
            value = value * 16 + static_cast<unsigned>(nibble);
        }
        const auto offset = static_cast<unsigned>(ScrambleOffsets[out.size() % 26]);
        // The mask wraps a negative difference into a byte: value 3 less an offset of 5 gives
        // 0xFE.
        out += static_cast<char>(static_cast<unsigned char>((value - offset) & 0xFFu));
    }
    return out;
}

} // namespace qp::connector
