// Copies into fixed-size boundary buffers.
#include "platform/text_buffer.h"

#include <cstring>

namespace qp {

bool copyToBuffer(char *buffer, std::size_t bufferSize, std::string_view text) {
    if (!buffer || bufferSize == 0)
        return false;
    bool complete = text.size() < bufferSize;
    std::size_t n = utf8CutLength(text, bufferSize - 1);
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
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

std::string cutUtf8(std::string_view text, std::size_t limit) {
    return std::string(text.substr(0, utf8CutLength(text, limit)));
}

std::size_t boundedLength(const char *buffer, std::size_t bufferSize) {
    if (!buffer)
        return 0;
    const void *nul = std::memchr(buffer, '\0', bufferSize);
    return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buffer) : bufferSize;
}

} // namespace qp
