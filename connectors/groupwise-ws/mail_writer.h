// The writer's WriteMsg: every item becomes one createItemRequest in the
// container InitWrite chose. Mail is built here (container, dates, source,
// subject, read state, distribution, text body, attachments with the HTML
// body as the hidden "text.htm", priority); contacts, calendar entries and
// tasks go to their own writers. An item that the server did not
// create fails (1234) with a "QP Warning:" naming its subject, and its
// request and answer stay in the work folder for inspection.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// WriteMsg of the engine: `workDir` is the work folder ending in "/".
// Returns 0 (written, or the keep-alive item) or 1234 (WriteMsgItemFailed).
int WriteMsg(GwsState &state, MessageRecord &record, const std::string &workDir);

// Writes the attachments element of `record` (its attachments and its HTML
// body as the hidden "text.htm"); with `attendeesInHtml` the attendee text
// is first appended to the HTML part when the record has recipients.
void writeAttachments(MessageRecord &record, const std::string &workDir, std::FILE *file, bool attendeesInHtml);

// The content type an attachment named `name` is sent with.
std::string attachmentContentType(const std::string &name);

// The `to` text of a mail: the names of its To recipients joined by "; ",
// or "Unknown recipient" when it has none.
std::string toText(const MessageRecord &record);

} // namespace qp::gws
