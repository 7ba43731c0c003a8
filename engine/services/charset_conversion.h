// Whole-text conversions between Windows code pages, with the limits the
// engine's callers size their buffers by: a text to convert is shorter than
// 32,000 bytes, its UTF-16 form holds at most 32,000 units (terminator
// included) and the converted text at most 64,000 bytes (terminator
// included). Characters the target cannot hold become "?".
#pragma once

#include <cstddef>
#include <string>

namespace qp::engine {

inline constexpr std::size_t kConversionTextLimit = 32000;   // bytes in, and UTF-16 units
inline constexpr std::size_t kConversionOutputLimit = 64000; // bytes out, terminator included

// Converts `text` in place from one code page to another. Returns the bytes
// of the result including a terminator; the text's length when nothing was
// done (equal code pages, or a text of 32,000 bytes or more); 0 when the
// conversion failed (an unknown code page, or a result beyond the limits),
// with the text unchanged.
int convertCodePageInPlace(std::string &text, int fromCodePage, int toCodePage);

// Converts `text` in place to UTF-16 little-endian byte pairs, terminator
// included. Returns the units written including the terminator; 1 with the
// text unchanged when it is 32,000 bytes or longer; 0 with the text unchanged
// on failure.
int convertToUtf16InPlace(std::string &text, int codePage);

} // namespace qp::engine
