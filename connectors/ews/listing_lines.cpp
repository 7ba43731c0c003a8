// Line reading of stored answers.
#include "connectors/ews/listing_lines.h"

#include <vector>

#include "qp/com_encoding.h"

namespace qp::ews {

// Splits a stored answer into lines and takes single values out of them: a ListingLines object
// walks the file, while the free functions each examine one line and keep no state. When next
// returns false, the caller must ask tooLong() whether the file ended or a line was too long. A
// line that is too long ends the reading for good, as later calls return false at once. A last
// line without a line end still counts.
bool ListingLines::next(std::string &line) {
    line.clear();
    if (tooLong_)
        return false;
    int c = 0;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() >= kListingLineLimit) {
            tooLong_ = true;
            ++lineNumber_;
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!any)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    ++lineNumber_;
    return true;
}

bool folderIdOfLine(std::string_view line, std::string &id) {
    const std::size_t at = line.find("Id=");
    if (at == std::string_view::npos || at + 3 >= line.size())
        return false;
    if (line[at + 3] != '"')
        return false;
    const std::size_t end = line.find('"', at + 4);
    if (end == std::string_view::npos)
        return false;
    // The 4 covers `Id="`: with `at` 12 and the closing quote at 20, the id is the 4 characters
    // from 16.
    id = std::string(line.substr(at + 4, end - at - 4));
    return true;
}

std::string valueOfLine(std::string_view line, bool trim) {
    // Without an end tag on the line `cut` is npos, and the whole line is the value.
    const std::size_t cut = line.find("</t:");
    std::string_view value = line.substr(0, cut);
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    (void)com_Unescape(buffer.data());
    std::string text(buffer.data());
    if (trim) {
        // Trimming follows the decoding, so blanks written as character references are removed
        // too. A value of blanks alone gives an empty text.
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos)
            return {};
        text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }
    return text;
}

bool marksLastPage(std::string_view line) {
    const std::size_t at = line.find("IncludesLastItemInRange=");
    if (at == std::string_view::npos)
        return false;
    // The 24 is the length of "IncludesLastItemInRange=". The quote after it may be double, single
    // or absent.
    std::size_t value = at + 24;
    if (value < line.size() && (line[value] == '"' || line[value] == '\''))
        ++value;
    return value < line.size() && (line[value] == 't' || line[value] == 'T');
}

} // namespace qp::ews
