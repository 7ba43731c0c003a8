// The layout in which the SOAP connectors store every answer: each tag
// ends a line, and the text between a ">" and the next "<" stands on a
// line of its own, so an element with a text value becomes three lines
// (start tag, value, end tag) and the readers take a value from the line
// after its tag. The answer arrives in blocks of any size: the layout keeps
// what it knows of the last byte across blocks, so a split anywhere gives
// the same lines, and it holds nothing but two flags, so an answer of any
// length streams through in bounded memory.
#pragma once

#include <string>
#include <string_view>

namespace qp::connector {

class XmlLineLayout {
public:
    // Starts a new answer.
    void reset() { afterTag_ = lineBreakPending_ = false; }

    // Appends the laid-out bytes of the next block to `out`.
    void layOut(std::string_view block, std::string &out);

private:
    bool afterTag_ = false;         // the last byte was ">"
    bool lineBreakPending_ = false; // text follows a tag: the next "<" starts a line
};

} // namespace qp::connector
