// Copies into fixed-size boundary buffers.
#include "base/text_buffer.h"

#include <cstring>

namespace qp {

// Cuts, checks and measures texts by bytes while respecting UTF-8 character limits. The copy and
// cutUtf8 both take their cut from utf8CutLength, so a text is cut at the same place either way.
// The well-formedness check steps through a text with utf8CharacterLength, which does the
// validation of single sequences.
bool copyToBuffer(char *buffer, std::size_t bufferSize, std::string_view text) {
    if (!buffer || bufferSize == 0)
        return false;
    bool complete = text.size() < bufferSize;
    std::size_t n = utf8CutLength(text, bufferSize - 1);
    // A default string_view has a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0)
        std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return complete;
}

std::size_t utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // Never leave half a UTF-8 sequence at the end: back off over
    // continuation bytes to the start of the cut character.
    std::size_t n = limit;
    // text[n] is the first byte left out. With "ab\xC3\xA9" and limit 3 it is 0xA9, a continuation
    // byte, so n drops to 2, where 0xC3 starts the character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

std::string cutUtf8(std::string_view text, std::size_t limit) {
    return std::string(text.substr(0, utf8CutLength(text, limit)));
}

std::size_t utf8CharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads without a range check, so `at` must be below text.size().
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length <= 1 || at + length > text.size())
        return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 1;
    // Overlong forms, surrogates and code points above U+10FFFF.
    const unsigned char second = byte(at + 1);
    // The second byte alone decides these cases: 0xED 0xA0 would begin the surrogate U+D800.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 1;
    return length;
}

bool isWellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8CharacterLength(text, i);
        // Length 1 means either ASCII or a malformed sequence; the byte's own value tells them
        // apart.
        if (length == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
        i += length;
    }
    return true;
}

std::size_t boundedLength(const char *buffer, std::size_t bufferSize) {
    if (!buffer)
        return 0;
    const void *nul = std::memchr(buffer, '\0', bufferSize);
    return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buffer) : bufferSize;
}

} // namespace qp
