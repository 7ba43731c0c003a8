// Small text services behind the engine's string exports: trimming,
// searching, substitution, quoting and backslash escapes.
//
// Letter case is ASCII case: bytes of UTF-8 sequences are never changed or
// folded, so a UTF-8 text stays valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// Removes leading, resp. trailing, blanks, tabs, CR and LF.
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
// Removes leading blanks and tabs.
std::string removeLeadingBlanks(std::string_view text);
// Removes every blank (tabs stay).
std::string removeBlanks(std::string_view text);
// Replaces every run of blanks by one blank.
std::string collapseBlanks(std::string_view text);
// Removes trailing CR and LF.
std::string stripLineEnd(std::string_view text);
// Lower-cases the text and upper-cases its first character.
std::string normalizeCase(std::string_view text);

// Position of the first occurrence of `pattern` in `text` at or after
// `from`, comparing ASCII letters without regard to case unless `exact`;
// npos when there is none. An empty pattern is found at `from`.
std::size_t findText(std::string_view text, std::string_view pattern, bool exact, std::size_t from = 0);

// Replaces the first exact occurrence; nothing (false) for an empty pattern.
bool replaceFirst(std::string &text, std::string_view pattern, std::string_view replacement);
// Replaces every occurrence ignoring case; each search goes on after the
// inserted replacement. An empty pattern changes nothing.
std::string replaceAllNoCase(std::string_view text, std::string_view pattern, std::string_view replacement);

// "\\" -> "\", "\n" -> line feed, any other backslash dropped and the
// character after it kept (a backslash at the very end is dropped).
std::string resolveBackslashes(std::string_view text);
// Removes leading blanks, tabs, CR and LF, then matching outer quotes
// (double quote or apostrophe) as long as there are some.
std::string removeQuotes(std::string_view text);
// Doubles every double quote.
std::string doubleQuotes(std::string_view text);

} // namespace qp::engine
