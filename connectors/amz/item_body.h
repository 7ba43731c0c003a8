// What the WorkMail contact, calendar and task writers share: the
// record's text body as the plain-text Body of the item they create, and
// a file attachment added to an item that already exists (CreateAttachment,
// one request per attachment, by the item's id and change key).
#pragma once

#include <cstdio>
#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// Writes the record's first text part (its file in `workDir`) as
// '<t:Body BodyType="Text">' with the text in a CDATA section, a "]]>"
// inside it split and characters XML 1.0 forbids dropped. Returns 1 when
// written; 0 when the record has no text part, its file cannot be read,
// or the text is empty or blank (nothing is written then).
int WriteTextBody(std::FILE *request, const MessageRecord &record, const std::string &workDir);

// Adds the part file `partPath` as the attachment `name` (an inline
// picture when `contentId` is not empty) to the item `itemId`/`changeKey`
// through the EWS connector's shared routine over WorkMail's transport.
// Returns 1 when the server answered NoError; 0 otherwise ("QP Warning:
// unable to create attachment <name>"; the work files "attreq.xml" and
// "attres.xml" stay for a look).
int AttachFileToItem(AmzState &state, const std::string &partPath, const std::string &name,
                     const std::string &contentId, const std::string &itemId, const std::string &changeKey);

} // namespace qp::amz
