// Small text tests of the toolkit's readers, on string_views so that a NUL
// inside a line is an ordinary byte. Letter case: the platform's ASCII rules
// (base/ascii.h: equalsNoCase, startsWithNoCase, findNoCase).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/text_buffer.h"

namespace qp::toolkit {

inline bool containsNoCase(std::string_view text, std::string_view pattern) {
    return findNoCase(text, pattern) != std::string_view::npos;
}

// The first `n` bytes of `text` (all of it when shorter).
inline std::string_view headOf(std::string_view text, std::size_t n) { return text.substr(0, n); }

// Compares as the C library's strncasecmp does on NUL-terminated texts: at
// most `n` characters, and a text that ends first differs unless the other
// ends there too. True when equal.
inline bool equalsNoCaseOver(std::string_view text, std::string_view pattern, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char a = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        unsigned char b = i < pattern.size() ? static_cast<unsigned char>(pattern[i]) : 0;
        if (qp::lowerAscii(static_cast<char>(a)) != qp::lowerAscii(static_cast<char>(b)))
            return false;
        if (a == 0)
            return true;
    }
    return true;
}

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Without leading blanks and tabs.
inline std::string_view skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlankOrTab(text[i]))
        ++i;
    return text.substr(i);
}

// Without trailing blanks and tabs.
inline std::string_view trimTrailingBlanks(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && isBlankOrTab(text[n - 1]))
        --n;
    return text.substr(0, n);
}

// The text with every double quote removed.
inline std::string withoutQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '"')
            out += c;
    return out;
}

// The text up to (not including) the first `stop` character.
inline std::string_view cutAt(std::string_view text, char stop) {
    std::size_t p = text.find(stop);
    return p == std::string_view::npos ? text : text.substr(0, p);
}

// At most `n` bytes of `text`, never ending inside a UTF-8 character.
inline std::string_view utf8Head(std::string_view text, std::size_t n) {
    return text.substr(0, qp::utf8CutLength(text, n));
}

// True when the text is printable ASCII without "=", "+" or "~": it holds
// no encoded word, and reads the same in every ASCII-based code page (the
// three characters begin UTF-7, HZ and encoded-word sequences).
inline bool isPlainAscii(std::string_view text) {
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || c == '=' || c == '+' || c == '~')
            return false;
    }
    return true;
}

// The text up to its first NUL: what a C routine would see of it.
inline std::string_view cText(std::string_view text) { return cutAt(text, '\0'); }

} // namespace qp::toolkit
