// The line layout of stored EWS answers.
#include "connectors/ews/xml_response.h"

namespace qp::ews {

// Copies the bytes and adds a CR LF after each ">" and before the "<" that ends a text run; the
// flags are members, so blocks may split anywhere.
void XmlLineLayout::layOut(std::string_view block, std::string &out) {
    for (char c : block) {
        if (afterTag_) {
            afterTag_ = false;
            if (c != '<')
                lineBreakPending_ = true;
        }
        if (c == '<' && lineBreakPending_) {
            out += "\r\n";
            lineBreakPending_ = false;
        }
        out += c;
        if (c == '>') {
            out += "\r\n";
            afterTag_ = true;
        }
    }
}

} // namespace qp::ews
