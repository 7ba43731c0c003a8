// The file attachments of a WorkMail item that the calendar, task and
// contact readers fill field by field: each attachment id of the item's
// GetItem answer fetched with GetAttachment, its content decoded into the
// record's next part file.
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The longest attachment name kept.
inline constexpr std::size_t kAttachmentNameLimit = 250;

struct AttachmentsRead {
    int result = 0;      // 1 the item text was searched, 0 it names no attachment
    bool failed = false; // a GetAttachment failed: the item is not to be written
    int added = 0;       // parts added
};

// GetFirstAttachment, for every attachment of the item text `itemText`:
// each '<t:AttachmentId Id="..."' with the Name after it is fetched
// ("attach.xml" in `workDir`) and its Content decoded into the part file
// of the record's MessageNumber and next part index; a part of kind 0
// with the name and size is added for content of at least one byte. A
// GetAttachment that fails (or answers no decodable content for an
// attachment the server still lists) marks the item failed with a "QP
// Warning:" naming the item and the attachment, and no later attachment
// is fetched.
AttachmentsRead GetFirstAttachment(AmzState &state, std::string_view itemText, MessageRecord &record,
                                   const std::string &workDir);

} // namespace qp::amz
