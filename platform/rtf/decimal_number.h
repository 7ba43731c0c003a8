// Numbers in control words: "\fs24", "\red255", "\f3", "\li-360".
#pragma once

#include <cstdint>
#include <string_view>

namespace rtf {

// The number at the start of `text`, read as atoi reads it (leading
// blanks, an optional sign, then digits; 0 without digits). A number
// beyond the int range wraps around instead of being undefined.
inline int readDecimal(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    std::uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

// The low 16 bits of `value` as a signed number: how control-word
// parameters reach their handlers.
inline std::int16_t lowSixteenBits(int value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xffffu));
}

} // namespace rtf
