// Small text helpers of the runner: decimal numbers as the job files and
// the command line write them, and comparisons without regard to the case
// of ASCII letters.
#pragma once

#include <string_view>

namespace qp::runner {

// The decimal integer at the start of the text: leading blanks and tabs,
// an optional sign, then digits; 0 when there are none. Values beyond the
// range of int are held at its ends.
int decimalValue(std::string_view text);

constexpr char lowerAsciiLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-text comparison ignoring ASCII letter case.
constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAsciiLetter(a[i]) != lowerAsciiLetter(b[i]))
            return false;
    return true;
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

} // namespace qp::runner
