// Letter-case rules of the engine's text comparisons: ASCII letters only, so
// bytes of UTF-8 sequences compare as themselves and no locale can change
// the order of a sorted table.
#pragma once

#include <cstddef>
#include <string_view>

namespace qp::engine {

inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// <0, 0 or >0 as `a` sorts before, with or after `b`, ignoring ASCII case;
// bytes compare unsigned, and a text sorts before any longer text it begins.
inline int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int d = int(foldAscii(static_cast<unsigned char>(a[i]))) - int(foldAscii(static_cast<unsigned char>(b[i])));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

} // namespace qp::engine
