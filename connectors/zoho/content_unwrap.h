// Turns the answer of Zoho's originalmessage request back into the message
// file it carries: the JSON string value of "content", decoded as JSON
// defines its escapes and written as UTF-8. The answer is streamed from
// one file into the other in chunks; neither is ever held whole, and an
// escape may fall across a chunk's end.
#pragma once

#include <cstddef>
#include <cstdio>

namespace qp::zoho {

// How far into the answer the "content" member is looked for.
inline constexpr std::size_t kContentSearchLength = 500;

enum class UnwrapResult {
    Ok,
    NoContent,    // no "content" string member in the first kContentSearchLength bytes
    Unterminated, // the value has no closing quote
    BadEscape,    // a backslash with a letter JSON does not know, or \u without four hex digits
    ReadFailed,   // the answer could not be read
    WriteFailed,  // the message file could not be written
};

// Copies the decoded value of "content" in `answer` (read from its start)
// into `message`. `chunkSize` is the read size (tests make it small). On a
// result other than Ok, `message` may hold a part of the value: the caller
// drops it.
UnwrapResult unwrapContent(std::FILE *answer, std::FILE *message, std::size_t chunkSize = 64 * 1024);

// The result as a short text for a log line.
const char *unwrapResultText(UnwrapResult result);

} // namespace qp::zoho
