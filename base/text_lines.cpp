// Line reading.
#include "base/text_lines.h"

#include <climits>
#include <vector>

namespace qp {

namespace {

void dropLineEnd(std::string &line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

} // namespace

bool readLinePiece(std::FILE *file, std::size_t maxCharacters, std::string &line) {
    if (maxCharacters >= static_cast<std::size_t>(INT_MAX))
        maxCharacters = static_cast<std::size_t>(INT_MAX) - 1;
    // One buffer per thread, grown and never cleared: fgets ends what it
    // read with a zero, so nothing behind that matters, and a file of short
    // lines costs no allocation and no clearing per line.
    thread_local std::vector<char> buffer;
    if (buffer.size() < maxCharacters + 1)
        buffer.resize(maxCharacters + 1);
    if (!std::fgets(buffer.data(), static_cast<int>(maxCharacters + 1), file))
        return false;
    line.assign(buffer.data());
    dropLineEnd(line);
    return true;
}

bool readLine(std::istream &in, std::string &line, std::size_t limit) {
    line.clear();
    if (!in.good() || in.peek() == std::char_traits<char>::eof())
        return false;
    char c = 0;
    while (in.get(c) && c != '\n')
        if (line.size() < limit)
            line += c;
    dropLineEnd(line);
    return true;
}

} // namespace qp
