// The document-information group ("{\info{\title ...}{\author ...}...}"):
// written into the head of the output while it is still open, the title
// as the document title, the author in a comment of its own, the other
// known items as comments.
#pragma once

#include "platform/rtf/word.h"

namespace rtf {

class GenericConverter;

// Writes the items of the group that `position` (the "\info" word) opens:
// the groups that follow it in its list, each named by its first word.
// When the converter skips the information, only the hyperlink base is
// written. Texts from the document go through the personality's
// documentText writer; unknown items and plain words write nothing.
void writeDocumentInformation(GenericConverter &converter, const Word &position);

} // namespace rtf
