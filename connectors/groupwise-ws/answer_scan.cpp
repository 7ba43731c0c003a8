// Scans of a stored answer.
#include "connectors/groupwise-ws/answer_scan.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"

namespace qp::gws {

namespace {

constexpr std::size_t kLineLimit = 1000;

// Reads the next piece of at most kLineLimit characters of a line, without
// its line end; false at the end of the file. One buffer for the whole
// scan: an answer of any length is read without an allocation per line.
bool nextPiece(std::FILE *file, char (&buffer)[kLineLimit + 1], std::string_view &line) {
    if (!std::fgets(buffer, sizeof buffer, file))
        return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return true;
}

// The line after the first line that begins with `start` into `next`;
// false when no line does.
bool lineAfter(std::FILE *file, std::string_view start, std::string &next) {
    next.clear();
    char buffer[kLineLimit + 1];
    std::string_view line;
    bool found = false;
    while (nextPiece(file, buffer, line)) {
        if (startsWithNoCase(line, start)) {
            found = true;
            if (nextPiece(file, buffer, line))
                next.assign(line);
            break;
        }
    }
    return found;
}

// `scan` on the file at `path`; `empty` when it cannot be opened.
template <typename Result, typename Scan>
Result onFile(const std::string &path, Result empty, Scan scan) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return empty;
    Result result = scan(file);
    std::fclose(file);
    return result;
}

} // namespace

std::string faultTextIn(std::FILE *answer) {
    std::string text;
    (void)lineAfter(answer, "<faultstring", text);
    return text;
}

int statusCodeIn(std::FILE *answer) {
    std::string text;
    if (!lineAfter(answer, "<gwt:code>", text))
        return 0;
    // A number past the range of int stops at its edge.
    const long code = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(code, INT_MIN, INT_MAX));
}

std::string faultTextOf(const std::string &responsePath) { return onFile(responsePath, std::string(), faultTextIn); }

int statusCodeOf(const std::string &responsePath) { return onFile(responsePath, 0, statusCodeIn); }

} // namespace qp::gws
