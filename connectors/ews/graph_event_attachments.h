// The attachments of a Graph event: the list of its attachments, then
// each one's bytes ("$value") straight into a part file of the record.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What ReadGraphEventAttachments did.
struct EventAttachments {
    bool listed = false; // the list was answered
    int added = 0;       // parts added
    int failed = 0;      // attachments that could not be fetched
};

// Adds the attachments of event `eventId` of calendar `calendarId` as
// PartAttachment parts of the record (part files in `workDir`). The list
// failing, and each attachment that cannot be fetched, is logged with a
// "QP Warning:" naming the event (and the attachment); the record keeps
// what arrived.
EventAttachments ReadGraphEventAttachments(EwsState &state, MessageRecord &record, const std::string &eventId,
                                           const std::string &calendarId, const std::string &workDir);

} // namespace qp::ews
