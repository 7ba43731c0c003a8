// Body parts of GroupWise items: a message part's Base64 text decoded into
// the record's next part file (RTF bodies converted to HTML), and the
// clean-up of HTML parts before a writer reads them.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// Decodes the part whose start tag was the last line read from `answer`
// into part file PartCount of `record` and adds the part: kind PartText,
// name "Message.txt", Size the bytes in the file. With `rtf` the text is
// converted by RtfToHtml ("rtfhtml.tmp" in the work folder), which replaces
// the file when the conversion succeeds. Returns false when the file cannot
// be written or the record takes no further part (the file is removed).
bool ReadTextPart(GwsState &state, MessageRecord &record, std::FILE *answer, bool rtf);

// The first message part of a calendar item or task, whose "<gwt:message>"
// was the last line read from `answer`: the content type on the part's
// start tag (text/plain or text/html, else nothing is read), then the
// Base64 text decoded into part file PartCount of `record`. A body of one
// line feed is no body; otherwise a line feed is added and the part (kind
// PartText, "Message Text", Size the decoded bytes) joins the record.
// `itemId` names the item in warnings.
void ReadMessageTextPart(GwsState &state, MessageRecord &record, std::FILE *answer, const std::string &itemId);

// Removes the NUL bytes of the HTML part file `path` and cuts each of its
// lines after the first "</html>" (any case); every line then ends in a
// line feed. Works through "nullfile.tmp" in `workDir`; when that cannot be
// made, logs "Could not open <path>" and leaves the part as it was.
void CleanHtmlPart(const std::string &path, const std::string &workDir);

} // namespace qp::gws
