// A long subject as the message body: some mail stores keep the whole text
// of a short note in its subject line.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::toolkit {

// Subjects of this many bytes or more may become the body.
inline constexpr std::size_t kLongSubjectLength = 250;

// When the decoded subject has kLongSubjectLength bytes or more and the
// record has no text body with data (its last PartText part has Size 0, or
// there is none), writes the subject, wrapped at the first blank after 65
// characters of a line (at most 4,095 characters in all), with CR LF line
// breaks, into that empty text part's file (whose Size stays 0: not yet
// measured) or into a new PartText part "Message Text". Returns true when
// the text was written.
bool longSubjectToBody(MessageRecord &record, const std::string &workDir, std::string_view subject);

// The entry point: returns 1 when it wrote a body, else 0.
int LongSubjectToBody(MessageRecord *record, const char *workDir, const char *subject);

} // namespace qp::toolkit
