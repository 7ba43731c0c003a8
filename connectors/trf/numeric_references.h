// Numeric character references of HTML text ("&#20013;", "&#x4E2D;")
// decoded in a stream of pieces, so that a text search finds a word that an
// HTML body spells with references. A reference becomes the character it
// names, as UTF-16 (little-endian) or as UTF-8; every other byte passes
// unchanged. A reference cut by the end of a piece is held back and
// decoded with the next one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qp::trf {

enum class ReferenceForm { Utf16, Utf8 };

// The longest reference decoded, "&" and ";" included.
inline constexpr std::size_t NumericReferenceLimit = 29;

class NumericReferenceDecoder {
public:
    explicit NumericReferenceDecoder(ReferenceForm form) : form_(form) {}

    // Replaces `out` with the decoded bytes of `piece` (after what an
    // earlier piece held back).
    void decode(std::span<const std::uint8_t> piece, std::string &out);
    // Replaces `out` with what is still held back, as it stands.
    void finish(std::string &out);

private:
    ReferenceForm form_;
    std::string held_;
};

} // namespace qp::trf
