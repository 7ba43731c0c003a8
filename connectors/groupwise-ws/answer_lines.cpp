// Cleaned lines of a stored answer.
#include "connectors/groupwise-ws/answer_lines.h"

#include <cstdio>
#include <cstring>

#include "base/text_lines.h"
#include "qp/com_encoding.h"

namespace qp::gws {

void cleanAnswerLine(std::string &line) {
    // com_Unescape works in place and never lengthens the text.
    line.push_back('\0');
    (void)com_Unescape(line.data());
    line.resize(std::strlen(line.c_str()));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() > 2) {
        const std::size_t end = line.find("</", 2);
        if (end != std::string::npos)
            line.resize(end);
    }
}

bool readAnswerLine(std::FILE *answer, std::string &line) {
    if (!readLinePiece(answer, kAnswerLineLimit, line))
        return false;
    cleanAnswerLine(line);
    return true;
}

bool readAnswerLine(std::FILE *answer, std::size_t limit, std::string &line) {
    line.clear();
    int c = getc_unlocked(answer);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(answer))
        if (line.size() < limit)
            line.push_back(static_cast<char>(c));
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    cleanAnswerLine(line);
    return true;
}

} // namespace qp::gws
