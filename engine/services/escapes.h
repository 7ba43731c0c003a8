// Escapes: decoding of an escape character with two hexadecimal digits
// ("%20"), percent-encoding for OAuth, XML escaping, decoding of XML and HTML
// character references, and hexadecimal dumps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest results of the growing escapes, as the callers size their buffers.
inline constexpr std::size_t kOAuthEscapeLimit = 4095;
inline constexpr std::size_t kXmlEscapeLimit = 31999;

// Replaces each `escape` followed by two hexadecimal digits by the byte they
// give. An escape character that is not followed by two hexadecimal digits
// is kept as text, and so is the rest of the text after it when fewer than
// two characters follow.
std::string decodeHexEscapes(std::string_view text, char escape);

// Percent-encodes every byte outside the unreserved set of RFC 3986 with
// upper-case digits. The result stops before an escape that would take it
// beyond kOAuthEscapeLimit bytes.
std::string percentEncodeForOAuth(std::string_view text);

// Escapes "&", "<", ">", '"' and, with `apostrophe`, "'" as XML entities. The
// result stops before a character that would take it beyond kXmlEscapeLimit.
std::string escapeXml(std::string_view text, bool apostrophe);

// Decodes numeric character references ("&#65;", "&#x41;", up to five digits,
// ended by ";", "=", "," or the end of the text) and the named ones "nbsp;"
// (a plain blank), "apos;", "amp;", "lt;", "gt;", "quot;", "iexcl;", "cent;",
// "pound;", "curren;", "yen;", "uml;" and "die;". A number up to 255 becomes
// that byte; a larger one becomes its character in UTF-8. A reference with no
// valid digits, with the value 0, or above the last Unicode character stays
// as it stands, and so does every other "&".
std::string unescapeReferences(std::string_view text);

// Lower-case hexadecimal pairs of the bytes, each followed by a blank when
// `blankAfterEach` is set.
std::string hexString(std::string_view bytes, bool blankAfterEach);

} // namespace qp::engine
