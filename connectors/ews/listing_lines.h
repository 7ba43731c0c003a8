// Reading a stored EWS answer line by line for the folder parsers: lines of
// at most 2,000 characters (a longer one is reported, never split into
// pieces that could read as tags), and the small value rules the parsers
// share.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qp::ews {

// The longest line the folder parsers take.
inline constexpr std::size_t kListingLineLimit = 2000;

class ListingLines {
public:
    explicit ListingLines(std::FILE *file) : file_(file) {}

    // The next line without its line end; false at the end of the file or
    // at a line longer than the limit (tooLong() then says so).
    bool next(std::string &line);
    bool tooLong() const { return tooLong_; }
    int lineNumber() const { return lineNumber_; }

private:
    std::FILE *file_;
    bool tooLong_ = false;
    int lineNumber_ = 0;
};

// The attribute value after `Id=` and its quote on a FolderId or
// ParentFolderId line, up to the closing double quote; false when the line
// has no such value or the quote is never closed.
bool folderIdOfLine(std::string_view line, std::string &id);

// A value line up to "</t:", with XML character references and entities
// decoded; blanks at both ends removed when `trim`.
std::string valueOfLine(std::string_view line, bool trim);

// Whether a response holds an IncludesLastItemInRange whose value begins
// with "t" on this line.
bool marksLastPage(std::string_view line);

} // namespace qp::ews
