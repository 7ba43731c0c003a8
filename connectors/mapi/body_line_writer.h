// The body line writer: every body part the connector writes goes through
// it one chunk at a time. Carriage returns are dropped and every line ends
// in CR LF; long lines are folded at a blank (79 bytes for a Unicode text
// body of a single-byte code page, else 32,768 bytes).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/mapi/mapi_types.h"

namespace qp::exh {

// The line limits.
inline constexpr std::size_t kFoldedLineLimit = 79;
inline constexpr std::size_t kLongLineLimit = 32768;
// How far back from the limit a fold looks for a blank.
inline constexpr std::size_t kFoldSearch = 40;
// The highest code page whose Unicode text bodies are folded at 79 bytes.
inline constexpr int kHighestFoldedCodePage = 50000;

// The line limit of a body of `kind` (a body property tag) in `codePage`.
std::size_t lineLimit(mapi::ULONG kind, int codePage);

// Writes one chunk of a body into `file`. `line` is the current-line buffer
// (the connector state's); it is empty again when the call returns: the
// partial line at the end of the chunk is written without a line end, and
// the next chunk starts at column 0. A fold without a blank in reach moves
// its cut back to the start of a UTF-8 character when `utf8` is set, so no
// letter is cut in two. False when writing failed.
bool writeBodyChunk(std::string &line, std::FILE *file, const char *bytes, std::size_t length, mapi::ULONG kind,
                    int codePage, bool utf8);

// Whether a body of `kind` in `codePage` reaches the line writer as UTF-8:
// Unicode text bodies are converted to UTF-8, and code page 65001 is UTF-8.
bool bodyIsUtf8(mapi::ULONG kind, int codePage);

} // namespace qp::exh
