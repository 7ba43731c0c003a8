// Text placed inside HTML: the characters that would end a text or an
// attribute value become entities. Shared by the job's HTML log and the
// HTML parts the message toolkit writes.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// "&", "<", ">" and '"' become "&amp;", "&lt;", "&gt;" and "&quot;"; every
// other byte (UTF-8 included) stays as it is.
inline std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace qp
