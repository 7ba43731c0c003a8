// The filter file of the search report: a text file the user writes, one
// rule a line, in 8-bit text or in UTF-16 (little-endian, starting with the
// bytes FF FE). Empty lines and lines beginning with ";" are comments. The
// lines are kept in file order; each is a keyword (All, Any, usecase), a
// body text search ("msgbody" or "AnyText", then an operator and a text),
// an attachment text search ("attachment", an operator and a text) or a
// field condition (a field name, an operator and a value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qp::trf {

// The most filter lines kept; lines after them are not read.
inline constexpr std::size_t FilterLineCountLimit = 3500;
// Characters (8-bit files) or units (UTF-16 files) kept of one line; the
// rest of a longer line is passed over, never taken as a line of its own.
inline constexpr std::size_t FilterLineLengthLimit = 4096;

enum class FilterLineRole {
    All,              // from here on every condition must hold
    Any,              // from here on one condition that holds suffices
    UseCase,          // from here on texts are compared with regard to case
    BodySearch,       // a text sought in the text and HTML bodies
    AttachmentSearch, // a text sought in the attachments
    Condition,        // a field condition
};

struct FilterLine {
    std::string text;     // the line; for UTF-16 files its UTF-8 form (also the report's text)
    std::u16string units; // UTF-16 files: the line's units
    FilterLineRole role = FilterLineRole::Condition;
};

struct FilterFile {
    bool utf16 = false;
    std::vector<FilterLine> lines;
};

// Parses the bytes of a filter file. 8-bit lines end at LF (a line's
// trailing CRs, blanks and tabs are dropped) and at a NUL byte within them;
// UTF-16 lines end at the unit LF, CR units are dropped, and a line ends at
// a zero unit (the rest up to its LF is passed over).
FilterFile parseFilterFile(std::string_view bytes);

// Reads and parses the filter file at `path`; reads no further than the
// last line kept. Fails when it cannot be opened or read.
Result<FilterFile> readFilterFile(const std::string &path);

// The words of a filter line (runs of characters between blanks, leading
// blanks skipped) as [begin, end) positions in the line.
struct WordSpan {
    std::size_t begin = 0, end = 0;
};
std::vector<WordSpan> filterWords(std::string_view line);
std::vector<WordSpan> filterWords(std::u16string_view line);

// The line from word `index` on (empty when the line has fewer words).
std::string_view fromWord(std::string_view line, const std::vector<WordSpan> &words, std::size_t index);
std::u16string_view fromWord(std::u16string_view line, const std::vector<WordSpan> &words, std::size_t index);

} // namespace qp::trf
