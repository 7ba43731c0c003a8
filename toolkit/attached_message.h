// A message attached as a file (a "*.eml" attachment): whether its bytes
// are a message, and how it may go out as a message/rfc822 part, which
// RFC 2046 section 5.2.1 allows only unencoded (7bit, 8bit or binary).
#pragma once

#include <string>
#include <vector>

namespace qp::toolkit {

struct AttachedMessage {
    // The file begins with a well-formed header block: one or more header
    // fields ("name:" with a name of printable characters, continuation
    // lines beginning with a blank or a tab), ended by an empty line or by
    // the end of the file.
    bool isMessage = false;
    // "7bit" (no NUL, no 8-bit byte, no line over 998 bytes, CR only
    // before LF), "8bit" (the same with 8-bit bytes) or "binary".
    std::string encoding;
    // A line begins with "--" and one of the boundaries given: written
    // unencoded, it would end a multipart open around it.
    bool holdsDelimiter = false;
};

// Reads the file once. A file that cannot be opened is no message.
AttachedMessage examineAttachedMessage(const std::string &path, const std::vector<std::string> &boundaries);

} // namespace qp::toolkit
