// The small text services of the connector: JSON string escaping, the
// line-end trim of lines read back from work files, hex encoding, and the
// shared Base64 encoder's flush (the toolkit's encoder state, with the
// URL-safe alphabet where Gmail's raw messages need it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::google {

// `text` escaped for use inside a JSON string, whole: '"' and '\' with a
// backslash, LF, CR, TAB, BS and FF as \n, \r, \t, \b and \f, every other
// byte below 32 and DEL as \u00XX; bytes of 128 and above (UTF-8) as they
// stand.
std::string JsonEscapeText(std::string_view text);

// Removes every CR and LF at the end of `text`.
void TrimLineEnd(std::string &text);

// Each byte as two lower-case hexadecimal digits.
std::string HexEncodeText(std::string_view text);

// The shared Base64 encoder (the toolkit's state of this loaded library:
// its pending group and column, line breaks after 72 characters while
// Base64LineBreaks is on). Adding a byte writes the group when three are
// pending; the flush writes a short group with "=" padding. `urlSafe`
// writes "-" and "_" for "+" and "/".
void Base64AddByteToFile(std::FILE *file, std::uint8_t byte, bool urlSafe);
void Base64FlushToFile(std::FILE *file, bool urlSafe);
void Base64AddByteToBuffer(std::string &buffer, std::uint8_t byte);
void Base64FlushToBuffer(std::string &buffer);

} // namespace qp::google
