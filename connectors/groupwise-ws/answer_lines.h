// Reading a stored answer the way every reader of the connector does: lines
// of at most 1,023 characters (a longer line comes in pieces), each without
// its line end, with its character references replaced (com_Unescape), its
// trailing blanks removed and cut at the first "</" from its third
// character on, so a value that shares its line with its end tag comes out
// alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::gws {

inline constexpr std::size_t kAnswerLineLimit = 1023;

// The next cleaned line into `line`; false at the end of the file.
bool readAnswerLine(std::FILE *answer, std::string &line);

// The lists' readers take lines of at most `limit` characters: the rest of
// a longer line is passed over, so no piece of a long value is ever read as
// a tag of its own. False at the end of the file.
bool readAnswerLine(std::FILE *answer, std::size_t limit, std::string &line);

// The lists' line limit (2,399 characters).
inline constexpr std::size_t kListLineLimit = 2399;

// The cleaning alone, on a line without its line end.
void cleanAnswerLine(std::string &line);

// The value on the line after a tag (lines of at most `limit`
// characters), cut at "</gwt:"; an empty element's value line is its end
// tag, which gives "". "" at the end of the file.
std::string readAnswerValue(std::FILE *answer, std::size_t limit);

// The number at the start of `text` (blanks and a sign allowed), or
// `fallback` when it starts with none; a longer run of digits stops
// growing past 10^12.
long long answerNumber(std::string_view text, long long fallback = 0);

// `value` kept within +-2,000,000,000, for the record's int fields.
int clampedInt(long long value);

} // namespace qp::gws
