// ParseMimeParts: the walk over the parts of one multipart body.
//
// For each part its header lines (Content-Type, Content-Disposition,
// Content-Transfer-Encoding, Content-ID and the mail-store headers) choose
// its kind, name, charset and content id; then the part is one of:
//  - a nested multipart, walked in turn (a nested boundary that never
//    appears before the part's end leaves the part one leaf with its text);
//  - an embedded message/rfc822, parsed into a nested record (decoded
//    first when it was sent in base64 or quoted-printable; one nested
//    deeper than kMaxNestingDepth is kept as the attachment "Message.eml");
//  - a leaf, whose body goes to a new part file (an empty body makes no
//    part): an attachment byte for byte, a text body with CR LF line ends.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/message_input.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Results of the walk.
enum MimeWalkResult {
    MimeWalkStopped = 0,  // a header line was the closing delimiter, or no part record was left
    MimeWalkInputEnd = 1, // the end of the input
    MimeWalkClosed = 3,   // after the closing delimiter
    MimeWalkFailed = -101 // a part file could not be created or written, or a nested parse failed
};

// Walks the multipart with `boundary` (its parent multipart's boundary in
// `parentBoundary`, empty for none); `input` stands after the delimiter
// line that opens the first part. `defaultCharset` is the parts' charset
// unless they name one. In a `digest` (multipart/digest) a part without a
// Content-Type is a message/rfc822 (RFC 2046 section 5.1.5).
int parseMimeParts(ToolkitState &state, MessageInput &input, MessageRecord &record, std::string_view boundary,
                   std::string_view parentBoundary, const std::string &workDir, std::string_view defaultCharset,
                   bool digest = false);

// The entry point on the caller's FILE and the toolkit's own state.
int ParseMimeParts(MessageRecord *record, const char *boundary, const char *parentBoundary, const char *workDir,
                   std::FILE *file, const char *defaultCharset);

} // namespace qp::toolkit
