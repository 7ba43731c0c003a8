// The parameters the parser takes from header lines ("boundary=",
// "name=", "charset=", "size=") and the value of a header line. Parameter
// names are found anywhere in the line without regard to letter case, as
// mail systems write them in many forms ("filename=" counts as "name=").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::toolkit {

// The value of a header line: the text after the first ":", with one ";"
// right after the colon and then blanks and tabs skipped; the whole line
// when it has no ":".
std::string_view headerValue(std::string_view line);

// "boundary=": the text after it, leading blanks skipped, cut at ";",
// trailing blanks and quotes removed. None when the line has no such
// parameter, or its value is empty or longer than kMaxBoundaryLength.
std::optional<std::string> boundaryParameter(std::string_view line);

// The part name that a Content-Type or Content-Disposition line gives
// (at most 500 bytes, never cut inside a UTF-8 character), into `name`;
// `name` is left as it was when the line gives none or an empty one.
//
// The line's parameters are read as RFC 2045 and RFC 2231 write them:
// "filename" (Content-Disposition) before "name" (Content-Type), and of
// each the RFC 2231 forms first: "filename*=charset'language'value" with
// %XX escapes, and continuations "filename*0*=", "filename*1=" ... joined
// in order; such a name is converted from its charset to UTF-8. A plain
// value is quoted (an escaped quote or backslash taken) or a token, and is
// given as it stands: RFC 2047 encoded words in it, which common mail
// programs write inside the quotes, are decoded with the part's other names
// (toolkit/part_decoding.h). A line whose parameters cannot be read that
// way falls back to a search anywhere in it: "NAME=" (cut at ";", quotes
// removed), then 'NAME="' up to the next double quote.
void takeNameParameter(std::string_view line, std::string &name);

// An RFC 2231 extended value, "charset'language'text" with %XX escapes,
// as UTF-8 (its bytes as they are when it names no charset).
std::string decodeExtendedValue(std::string_view value);

// A parameter's text after `key` (found anywhere, any case): at most
// `limit` characters, cut at ";", blanks and tabs around it and quotes
// removed. None when the key is not in the line.
std::optional<std::string> simpleParameter(std::string_view line, std::string_view key, std::size_t limit);

// The top-level "charset=": at most 127 characters, cut at ";" and at the
// first blank; a value that began with a double quote is cut after the
// closing one; quotes removed.
std::optional<std::string> messageCharsetParameter(std::string_view line);

// The header line with the white space between its field name and the
// colon removed ("Subject :" becomes "Subject:", RFC 5322 section 4.5.3),
// in `scratch` when it changes; the line itself otherwise.
std::string_view withoutBlanksBeforeColon(std::string_view line, std::string &scratch);

// Whether a line can be a header line: it has a ":" (a line without one
// is text that begins a body whose blank line is missing).
bool isHeaderLine(std::string_view line);

// Whether a Content-Type line names a media type whose data is not text:
// its main type is neither "text", "multipart" nor "message" (and it is not
// "application/pgp-encrypted", which is read as text).
bool isNonTextMedia(std::string_view line);

// A decimal number at the start of `text` (blanks before it skipped), as
// strtol reads it; 0 when there is none, and saturated instead of
// overflowing.
std::int64_t leadingDecimal(std::string_view text);
// The same for a hexadecimal number.
std::int64_t leadingHexadecimal(std::string_view text);

} // namespace qp::toolkit
