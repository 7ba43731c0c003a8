// The mail writer's two OneDrive steps: attachments detached to OneDrive
// before an EWS message is rendered (each becomes a link part whose
// ContentId is the file's web address, which the message builder writes in
// the attachment's place), and OneDrive mode, where an item's attachments
// are uploaded into the drive folder InitWrite chose and nothing else is
// written.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// With gDetach on: uploads every part of kind PartUpload, and every
// PartAttachment whose size / 1,000 exceeds gDetachSize, with
// UploadToDrive; each uploaded part becomes PartCloudLink with the web
// address as its ContentId. A part whose upload failed (or that got no web
// address) stays in the message as an ordinary attachment, also one that
// the engine had marked PartUpload.
void DetachAttachmentsToDrive(EwsState &state, MessageRecord *record, const std::string &workDir);

// OneDrive mode's WriteMsg: uploads every PartAttachment part into
// gDriveFolderId. Returns 0 when each one was uploaded (an empty part is
// skipped with a "QP Info:" line), 1234 when one failed, so that the item is
// not counted as written and a rerun sends it again.
int WriteAttachmentsToOneDrive(EwsState &state, MessageRecord *record, const std::string &workDir);

} // namespace qp::ews
