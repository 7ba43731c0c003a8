// The message converter: a whole MAPI message into a record (the nested
// record of an embedded message, or an item read by its entry id): header
// fields, recipients, text and HTML bodies, attachments and, with the .msg
// copy flag, the message as "Outlook Message.msg".
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Fills `record` from `message` (whose attachments are read as nested
// messages at `depth` + 1); part files go into `workDir`. Failures are
// logged; a part file that cannot be made ends the conversion.
void convertMessage(ExhState &state, mapi::IMessage *message, MessageRecord &record, const std::string &workDir,
                    int depth = 0);

} // namespace qp::exh
