// The Base64 the writers put into request elements (attachment data): the
// toolkit's encoder on this connector's copy of the toolkit, with its line
// breaks off, since the server takes an element's value as one text. A
// writer feeds the toolkit's group (toolkitState().base64) byte by byte and
// calls Base64PutGroup whenever three bytes are pending and once at the end,
// or writes a whole file with toolkit::writeFileAsBase64.
#pragma once

#include <cstdio>

namespace qp::toolkit {
struct ToolkitSettings;
}

namespace qp::gws {

// The connector's toolkit settings for its Base64: no line breaks.
void keepBase64OnOneLine(toolkit::ToolkitSettings &settings);

// Writes the pending bytes of the toolkit's group into `file` as four
// characters ("=" for the missing bytes of a short group); nothing when no
// byte is pending. Returns 0.
int Base64PutGroup(std::FILE *file);

} // namespace qp::gws
