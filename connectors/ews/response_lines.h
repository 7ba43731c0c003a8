// Line reading on stored EWS answers (the line layout of xml_response.h):
// from an open response file, with a bound on what one line keeps, and
// from an answer's text held in memory. The readers of the item parsers
// compare and copy whole lines, so both drop the line end (CR, LF).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::ews {

// Reads the next line of `file` without its line end into `line`, keeping
// at most `limit` characters; the rest of a longer line is read and passed
// over, so a megabyte of Base64 on one line costs no memory. Returns false
// at the end of the file. `cut`, when given, says whether the line was
// longer than `limit`.
bool readResponseLine(std::FILE *file, std::size_t limit, std::string &line, bool *cut = nullptr);

// Walks the lines of an answer's text from `position` on.
class TextLines {
public:
    explicit TextLines(std::string_view text, std::size_t position = 0) : text_(text), position_(position) {}
    // The next line without its CR and LF; false at the end of the text.
    bool next(std::string_view &line);
    // Where the next line begins.
    std::size_t position() const { return position_; }

private:
    std::string_view text_;
    std::size_t position_;
};

// `line` without the CR and LF characters at its end.
std::string_view withoutLineEnd(std::string_view line);

// `text` cut at the first occurrence of `marker` (unchanged without one).
std::string_view cutAt(std::string_view text, std::string_view marker);

} // namespace qp::ews
