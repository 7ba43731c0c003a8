// The file attachments of a contact, calendar or task item: each part file
// of an attachment part as one attachment by value with its fixed set of
// properties; the part "Message.rtf" is the item's RTF body, not attached.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

inline constexpr const char *kRtfBodyPartName = "Message.rtf";

// `AddAttachments`: adds the record's attachment parts (Kind 0) to
// `message`; `rtfPath` gets the part file of a part named exactly
// "Message.rtf" (else it is emptied). A part that cannot be read or
// attached is logged and left out. 0.
int AddAttachments(ExhState &state, MessageRecord &record, mapi::IMessage *message, std::string &rtfPath,
                   const std::string &workDir);

} // namespace qp::exh
