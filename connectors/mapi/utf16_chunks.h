// UTF-16 little-endian text read in chunks, turned into UTF-8 chunk by
// chunk: a character split between two chunks (an odd byte, or a surrogate
// pair cut in two) is carried to the next chunk, so every chunk's UTF-8
// holds whole characters only.
#pragma once

#include <cstddef>
#include <string>

namespace qp::exh {

class Utf16Chunks {
public:
    // What a U+0000 does: ends the chunk's text (the rest of the chunk is
    // dropped), or becomes a blank.
    enum class Zero { EndsChunk, Blank };

    explicit Utf16Chunks(Zero zero) : zero_(zero) {}

    // Appends the UTF-8 of `bytes` (after what the last chunk left over)
    // to `out`. Unpaired surrogates become U+FFFD.
    void convert(const char *bytes, std::size_t length, std::string &out);
    // At the end of the text: an odd byte or a lone high surrogate left
    // over becomes U+FFFD.
    void finish(std::string &out);

private:
    void unit(char16_t u, std::string &out);

    Zero zero_;
    std::string carry_;          // an odd byte of the last chunk
    char16_t highSurrogate_ = 0; // a high surrogate waiting for its pair
    bool ended_ = false;         // a U+0000 ended this chunk's text
};

} // namespace qp::exh
