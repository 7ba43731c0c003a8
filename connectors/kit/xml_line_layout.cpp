// The line layout of stored SOAP answers.
#include "connectors/kit/xml_line_layout.h"

namespace qp::connector {

// Appends each byte unchanged and adds only line ends. Whether text follows a tag is known one
// byte late, so the flag set at ">" is settled by the next byte, possibly in the next block.
void XmlLineLayout::layOut(std::string_view block, std::string &out) {
    for (char c : block) {
        if (afterTag_) {
            afterTag_ = false;
            if (c != '<')
                lineBreakPending_ = true;
        }
        // The break that ends a value is written only when the next tag begins. Two tags in a row
        // leave no empty line, because a "<" directly after ">" sets no break.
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

} // namespace qp::connector
