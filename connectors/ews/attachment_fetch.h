// FetchItemAttachments: the attachments of an item (a calendar entry,
// contact or task, whose MIME content the server does not give) fetched
// one by one with GetAttachment into part files of the record.
#pragma once

#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// For each "<t:AttachmentId Id=" of the item's `text`: GetAttachment into
// "attach.xml" in the work folder, its Content decoded into the part file
// of the record's next part (an attachment named by the Name element that
// follows the id). An attachment without Content (an attached item) adds
// no part. Returns 0 when every attachment was fetched; 1 when one could
// not be: the request failed or the answer's response code is not NoError
// (a "QP Warning:" names the item and the attachment), the answer cannot
// be read, or the record has no part slot left.
int FetchItemAttachments(EwsState &state, std::string_view text, MessageRecord &record);

} // namespace qp::ews
