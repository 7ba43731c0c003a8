// Line reading on stored EWS answers.
#include "connectors/ews/response_lines.h"

namespace qp::ews {

// Splits answers into lines, from a file through readResponseLine or from memory through
// TextLines, whose views point into the caller's text and need it to stay alive.
bool readResponseLine(std::FILE *file, std::size_t limit, std::string &line, bool *cut) {
    line.clear();
    if (cut)
        *cut = false;
    // The first character is read apart from the loop so that an empty line (true) differs from
    // the end of the file (false).
    int c = std::fgetc(file);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() < limit)
            line += static_cast<char>(c);
        else if (cut && c != '\r')
            *cut = true;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

bool TextLines::next(std::string_view &line) {
    if (position_ >= text_.size())
        return false;
    const std::size_t end = text_.find('\n', position_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = withoutLineEnd(text_.substr(position_, stop - position_));
    // With "a\r\nb" the first call gives "a" and moves to 3, the second gives "b" and moves to 4,
    // the third returns false.
    position_ = end == std::string_view::npos ? text_.size() : end + 1;
    return true;
}

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

std::string_view cutAt(std::string_view text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

} // namespace qp::ews
