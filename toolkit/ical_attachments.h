// Attachments of calendar entries: an ATTACH property with base64 data
// becomes an attachment part of the record; a plain "ATTACH:" value that
// names a file is read from the host's attachment folder.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Reads the attachment whose property line is in the state's ScratchText
// (ReadIcsLine returns ATTACH lines alone), from `file` just after it.
//  - "ATTACH:" (any case) with a URL ("scheme://...") becomes a link part
//    (PartCloudLink, the URL in ContentId, named by its last segment).
//    Any other value names a file: only its file-name part (after the last
//    "/" or "\") is used, and only from inside the AttachmentFolder
//    setting, copied to a new attachment part. A name that is empty, "."
//    or "..", or that begins with "CID:", adds nothing; without the folder,
//    or when the file cannot be copied, the line is dropped with a log
//    line.
//  - Otherwise the parameters run to the first ":" (joining continuation
//    lines until one holds it). The part is named by NAME= (also
//    FILENAME=) or ";ID=", else "No Name". With ENCODING=BASE64 the data
//    (the rest of the line and the continuation lines after it, without
//    their first blank or tab) is written to the part file and decoded;
//    the first line that is not data stays unread. Without it nothing is
//    added.
// Returns 0.
int ReadIcsAttachment(ToolkitState &state, const std::string &workDir, MessageRecord &record, std::FILE *file);

} // namespace qp::toolkit
