// UTF-7 pieces that reach the engine on their own: the Base64 run of an IMAP
// folder name in modified UTF-7 (RFC 3501) and a plain UTF-7 Base64 run.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

// Longest decoded folder-name run.
inline constexpr std::size_t kModifiedUtf7Limit = 1023;

// Decodes the run between "&" and "-" of a modified UTF-7 folder name to
// UTF-8: "," stands for "/" in that alphabet. A run that decodes to the
// single byte 0x10 gives the empty text; a run that cannot be decoded is
// returned unchanged.
std::string decodeModifiedUtf7Run(std::string_view run);

// Decodes a UTF-7 Base64 run in groups of four (a shorter last group too)
// and keeps every decoded byte that is not zero: for characters below 256
// that is their Latin-1 text.
std::string decodeUtf7RunToLatin1(std::string_view run);

} // namespace qp::engine
