// Cleaned lines of a stored answer.
#include "connectors/groupwise-ws/answer_lines.h"

#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/text_lines.h"
#include "qp/com_encoding.h"

namespace qp::gws {

// Turns raw lines of a stored answer into clean values and bounded numbers. Both readAnswerLine
// forms end in cleanAnswerLine but differ on long lines: one returns the rest as further pieces,
// the other reads it and drops it. readAnswerValue builds on the second form.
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
    // getc_unlocked takes no lock on the stream, so one thread at a time may read it.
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

std::string readAnswerValue(std::FILE *answer, std::size_t limit) {
    std::string line;
    if (!readAnswerLine(answer, limit, line))
        return {};
    // A one-character value such as "5</gwt:count>" passes the cleaning uncut, because the search
    // there starts at the third character; this cut leaves "5".
    const std::size_t end = findNoCase(line, "</gwt:");
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

long long answerNumber(std::string_view text, long long fallback) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    long long value = 0;
    bool digits = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        digits = true;
        // Keeps the multiplication from overflowing: a 20-digit number without leading zeros stops
        // at its first 13 digits, while the loop still passes over the rest.
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text[at] - '0');
    }
    if (!digits)
        return fallback;
    return negative ? -value : value;
}

int clampedInt(long long value) {
    constexpr long long kLimit = 2'000'000'000LL;
    return static_cast<int>(value > kLimit ? kLimit : value < -kLimit ? -kLimit : value);
}

} // namespace qp::gws
