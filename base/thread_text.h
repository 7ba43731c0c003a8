// A text kept per thread in code that is also compiled into the plug-ins.
// A thread_local object with a destructor (a std::string) pins its plug-in
// in memory after dlclose, and the program then crashed in the plug-in's
// exit handlers; this fixed buffer has none. A longer text is cut (never
// inside a UTF-8 sequence).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text_buffer.h"

namespace qp {

template <std::size_t N>
struct FixedThreadText {
    char text[N] = {}; // not = "": clang takes that for a string too long for the array here

    FixedThreadText &operator=(std::string_view value) {
        (void)copyToBuffer(text, value);
        return *this;
    }
    void clear() { text[0] = '\0'; }
    bool empty() const { return text[0] == '\0'; }
    const char *c_str() const { return text; }
    std::string str() const { return std::string(text, boundedLength(text, N)); }
};

} // namespace qp
