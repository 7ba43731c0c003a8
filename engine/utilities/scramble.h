// The reversible "~"-and-hex form of texts that the system stores and reads
// back (proxy values handed over by the console, texts the sign-ins keep):
// byte i is shifted by an entry of ScrambleOffsets and written as two
// lower-case hex digits after a "~".
//
// This is not encryption. It is never used to show a secret: logs and
// reports write "*****" in place of passwords, keys and tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest text encrypt2 scrambles or gives back, and the shorter limit of
// UnscrambleHex.
inline constexpr std::size_t kScrambleLimit = 4095;
inline constexpr std::size_t kUnscrambleHexLimit = 1023;

// "~" followed by two hex digits per byte of the first 4095 bytes of
// `text`; an empty text gives "~".
std::string scrambleText(std::string_view text);

// The reverse: the first character (the "~") is skipped, the rest read two
// hex digits at a time (an odd last digit alone), each value shifted back.
// At most `limit` bytes come out. A pair that is not hex reads as the value
// of its leading hex digits (0 when none).
std::string unscrambleText(std::string_view scrambled, std::size_t limit = kScrambleLimit);

// UnscrambleHex: unscrambleText with the 1023-byte limit.
std::string UnscrambleHex(std::string_view scrambled);

} // namespace qp::engine
