// ASCII helpers shared by every layer: the value of a hexadecimal digit and
// letter case. Only the 26 ASCII letters change case or compare without
// regard to case; every other byte, UTF-8 sequences included, stays as it
// is and compares exactly, whatever the process's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

// The value of a hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"); -1 for any
// other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII letters upper-cased, resp. lower-cased.
inline std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = upperAscii(c);
    return out;
}
inline std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = lowerAscii(c);
    return out;
}

// Comparisons that ignore the case of ASCII letters.

// <0, 0 or >0 as `a` sorts before, with or after `b`: bytes compare
// unsigned after folding, and a text sorts before any longer text it
// begins. No locale can change the order of a sorted table.
inline int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int d = int(static_cast<unsigned char>(lowerAscii(a[i]))) - int(static_cast<unsigned char>(lowerAscii(b[i])));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}
inline bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}
// The first position at or after `from` where `what` stands, ignoring
// ASCII case; npos when there is none. An empty `what` is found at `from`
// (when `from` is within the text).
inline std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
    for (std::size_t at = from; at <= text.size() && what.size() <= text.size() - at; ++at)
        if (equalsNoCase(text.substr(at, what.size()), what))
            return at;
    return std::string_view::npos;
}

} // namespace qp
