// The attachments of GroupWise items. An item's answer lists each
// attachment as an element with an id, a name, a size and a content type;
// ReadAttachment fetches the data (attachment_fetch.h) into the record's
// next part file, or, for an attached GroupWise mail or appointment (an
// item reference), fetches that item and renders it as a readable text or
// HTML part ("Attached message:", "Attached appointment:"). A reference to
// a task becomes its task information text.
//
// An attachment that cannot be fetched whole (a chunk not answered, a
// GroupWise code, data missing or broken) adds no part and reports
// failure, with a "QP Warning:" naming the item and the attachment, so
// that the item readers fail the item rather than write it without.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

enum class AttachmentResult {
    Read,       // a part was added, or the attachment is one that adds none ("Mime.822")
    RecordFull, // the record takes no further part: read no more attachments of the item
    Failed      // the attachment could not be fetched: the item is incomplete
};

// The values of an attachment element.
struct AttachmentInfo {
    std::string id;
    bool itemReference = false; // the id carries itemReference="1"
    std::int64_t size = 0;
    std::string name, charset, contentType, contentId;
};

// Reads the element from `answer` (positioned after "<gwt:attachment>")
// up to "</gwt:attachment>".
AttachmentInfo readAttachmentInfo(std::FILE *answer);

// Reads one attachment of the item `itemId` into a part of `record`.
AttachmentResult ReadAttachment(GwsState &state, MessageRecord &record, std::FILE *answer, std::string_view itemId);

} // namespace qp::gws
