// Text services behind the engine's string exports.
#include "engine/utilities/string_utils.h"

#include "base/ascii.h"

namespace qp::engine {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool sameAt(std::string_view text, std::size_t at, std::string_view pattern, bool exact) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char a = text[at + i], b = pattern[i];
        if (exact ? a != b : lowerAscii(a) != lowerAscii(b))
            return false;
    }
    return true;
}

} // namespace

std::string trimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isTrimmed(text[i]))
        ++i;
    return std::string(text.substr(i));
}

std::string trimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && isTrimmed(text[n - 1]))
        --n;
    return std::string(text.substr(0, n));
}

std::string removeLeadingBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return std::string(text.substr(i));
}

std::string removeBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

std::string collapseBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

std::string stripLineEnd(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        --n;
    return std::string(text.substr(0, n));
}

std::string normalizeCase(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = lowerAscii(c);
    if (!out.empty())
        out[0] = upperAscii(out[0]);
    return out;
}

std::size_t findText(std::string_view text, std::string_view pattern, bool exact, std::size_t from) {
    if (from > text.size() || pattern.size() > text.size() - from)
        return std::string_view::npos;
    for (std::size_t at = from; at + pattern.size() <= text.size(); ++at)
        if (sameAt(text, at, pattern, exact))
            return at;
    return std::string_view::npos;
}

bool replaceFirst(std::string &text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty())
        return false;
    std::size_t at = text.find(pattern);
    if (at == std::string::npos)
        return false;
    text.replace(at, pattern.size(), replacement);
    return true;
}

std::string replaceAllNoCase(std::string_view text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty())
        return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = findText(text, pattern, false, from);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string resolveBackslashes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            break;
        out += text[i] == 'n' ? '\n' : text[i];
    }
    return out;
}

std::string removeQuotes(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && isTrimmed(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
        if (rest.size() == 1)
            return {};
        rest = rest.substr(1, rest.size() - 2);
    }
    return std::string(rest);
}

std::string doubleQuotes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

} // namespace qp::engine
