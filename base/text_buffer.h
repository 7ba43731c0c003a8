// Copies into the fixed-size character buffers that cross the system's
// boundaries. Inside, texts are std::string; at a boundary exactly one of
// these helpers writes the caller's buffer. They always NUL-terminate and
// tell the caller when text was cut, so the caller can refuse or log it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

// Copies `text` into `buffer` of `bufferSize` bytes (including the NUL).
// Returns true when all of it fit; false when it was cut to bufferSize - 1
// bytes (never in the middle of a UTF-8 sequence) or the buffer is null/empty.
bool copyToBuffer(char *buffer, std::size_t bufferSize, std::string_view text);

// The length of the longest start of `text` that holds at most `limit`
// bytes and does not end inside a UTF-8 sequence: where every cut text of
// this system is cut.
std::size_t utf8CutLength(std::string_view text, std::size_t limit);
// `text` cut to at most `limit` bytes at such a place.
std::string cutUtf8(std::string_view text, std::size_t limit);

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short, no overlong form, surrogate or code point above
// U+10FFFF. Plain ASCII is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view text);
// The length of the UTF-8 character that begins at `at`: 1 for an ASCII
// byte and for a byte that begins no well-formed sequence.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at);

// Length of a NUL-terminated text in a fixed buffer, never reading past it.
std::size_t boundedLength(const char *buffer, std::size_t bufferSize);

template <std::size_t N>
bool copyToBuffer(char (&buffer)[N], std::string_view text) {
    return copyToBuffer(buffer, N, text);
}

} // namespace qp
