// The mail item reader: one GroupWise mail item, as a getItemResponse
// stored in the transport's line layout, read field by field into the
// cleared record: subject, sender and recipients, delivery date, read
// state, importance, message id, categories, body parts (RTF bodies as
// HTML) and attachments. An item without any body gets a short text part
// saying so, and a sender shown as "Name (userid)" without an address
// takes the address of the recipient of that name.
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// The view every mail item is fetched with.
inline constexpr const char *kMailItemView = "default recipients message/RTF attachments recipientStatus peek";

enum class MailItemResult {
    Read,             // the record holds the item
    SkippedBySubject, // /LSUB: the item's description matched the skip-subjects list
    NoItem,           // the answer cannot be opened or holds no item (logged)
    AttachmentFailed  // an attachment could not be fetched whole: the item is incomplete (logged)
};

// Reads the answer at `answerPath` into `record` (cleared by the caller).
// `itemId` names the item in warnings and attachment requests.
MailItemResult ParseMailItem(GwsState &state, MessageRecord &record, const std::string &answerPath,
                             const std::string &itemId);

// Step 4 alone: when SenderName reads "Name (id)" with text between the
// parentheses, the first recipient named Name (any case) that has an
// address gives SenderAddress.
void senderAddressFromRecipients(MessageRecord &record);

} // namespace qp::gws
