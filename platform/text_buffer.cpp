// Copies into fixed-size boundary buffers.
#include "platform/text_buffer.h"

#include <cstring>

namespace qp {

bool copyToBuffer(char *buffer, std::size_t bufferSize, std::string_view text) {
    if (!buffer || bufferSize == 0)
        return false;
    std::size_t n = text.size();
    bool complete = true;
    if (n >= bufferSize) {
        complete = false;
        n = bufferSize - 1;
        // Never leave half a UTF-8 sequence at the end: back off over
        // continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return complete;
}

std::size_t boundedLength(const char *buffer, std::size_t bufferSize) {
    if (!buffer)
        return 0;
    const void *nul = std::memchr(buffer, '\0', bufferSize);
    return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buffer) : bufferSize;
}

} // namespace qp
