// The small RTF-to-HTML conversion of RTF message bodies: the text of the
// document's top level with "\par" as line breaks; groups, control words
// and their arguments are dropped. "<", ">" and "&" of the text are written
// as entities, so text such as "a<b" stays text in the HTML.
#pragma once

#include <string>

namespace qp::gws {

// Converts the RTF file `rtfPath` into the HTML file `htmlPath`. Returns 0
// when done; 3 when the input does not begin with "{" (the output then
// holds only the HTML head); 1 when a file cannot be opened or written.
int RtfToHtml(const std::string &rtfPath, const std::string &htmlPath);

} // namespace qp::gws
