// The euro sign for Notes targets, which read it in LMBCS (the Lotus
// Multi-Byte Character Set) rather than in the source's code page.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

inline constexpr std::size_t kEuroSignLimit = 8999;

// Replaces every byte 0x0F, 0xA4 or 0xCF (the euro sign of the code pages the
// sources use) by the LMBCS form of U+20AC, the bytes 0x14 0x20 0xAC. The
// result stops before a character that would take it beyond `limit` bytes
// (the export's work area; body files pass no limit).
std::string rewriteEuroSignsForNotes(std::string_view text, std::size_t limit = kEuroSignLimit);

} // namespace qp::engine
