// Line reading.
#include "base/text_lines.h"

#include <cstdio>

namespace qp {

namespace {

void dropLineEnd(std::string &line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

} // namespace

bool readLinePiece(std::FILE *file, std::size_t maxCharacters, std::string &line) {
    // As fgets reads: through the line end or maxCharacters characters, the
    // text ending at a NUL byte; false when nothing was read. Read straight
    // into `line`, whose capacity stays from one line to the next (no
    // thread_local buffer: this code is also compiled into the plug-ins,
    // where a thread_local object with a destructor crashed the program at
    // exit after the plug-in was unloaded).
    line.clear();
    if (maxCharacters == 0)
        return true;
    std::size_t count = 0;
    bool ended = false; // a NUL byte ended the text
    flockfile(file);
    for (int c; count < maxCharacters && (c = getc_unlocked(file)) != EOF;) {
        ++count;
        if (c == '\0')
            ended = true;
        else if (!ended)
            line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    funlockfile(file);
    if (count == 0)
        return false;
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
