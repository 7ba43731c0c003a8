// The mail writer proper: one mail record written into a new MAPI message
// of the current target folder (its texts, sender and recipients, body,
// attachments, flags, categories, dates and named properties), then saved.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

enum class MailWriteResult {
    Saved,     // the message is in the store
    StoreFull, // SaveChanges said the store is full; nothing was saved
    NotSaved,  // the item failed; nothing of it was saved
};

// The property set of the archive properties and the names its five
// values get.
inline constexpr const char *kArchivePropertyNames[] = {"Archive ID", "Saveset ID", "Retention Category",
                                                        "EVLotus_HasAttachments", "Archived Date"};
// The most bytes of a subject or sender name in UTF-16 units, and of a
// recipient's name.
inline constexpr std::size_t kMaxSubjectUnits = 255;
inline constexpr std::size_t kMaxRecipientNameUnits = 512;
inline constexpr std::size_t kMaxFollowUpTextUnits = 255;
inline constexpr const char *kEncryptedBodyText = "The body of this message is encrypted";

// What the message being filled is: an item of the target folder, or the
// embedded message of an attachment (which gets no .msg file, no /D120
// entry id and no /UNID line of its own).
enum class MailWriteTarget { FolderItem, EmbeddedMessage };

// `WriteExchMsg`: fills `message` (new, not saved) from `record` and saves
// it; part files are read from `workDir` ("/" at the end) and removed.
// `writeText` is the display-name pattern of a reader that passes one.
// The .msg import (a first attachment named *.msg, unless /D214) copies that
// file's message in its place. The message is never left half-saved: a
// failure before SaveChanges leaves nothing in the store (the stand-in and
// MAPI stores keep a new message only at its SaveChanges).
MailWriteResult WriteExchMsg(ExhState &state, MessageRecord &record, const std::string &workDir,
                             const std::string &writeText, mapi::IMessage *message,
                             MailWriteTarget target = MailWriteTarget::FolderItem);

} // namespace qp::exh
