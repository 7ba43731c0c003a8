// Attachments too large for one Graph attachment POST (Graph takes a
// single fileAttachment only below 3 MB): an upload session made on the
// message's attachments (createUploadSession with an attachmentItem), then
// the file sent in segments of kUploadSegmentBytes through the page buffer
// (DoPutGraph, the same PUT the OneDrive uploads use), so a file of any
// size takes one segment of memory. The attachment counts as added only
// when the last segment is answered 201.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

struct AttachmentUpload {
    std::string messageId;   // the Graph id of the message
    std::string path;        // the file to send
    std::string name;        // the attachment's name
    std::string contentId;   // "" for none; else the attachment is inline
    std::string contentType; // "" to let the server choose
    std::string itemUrl;     // the item's Graph URL when it is no message (an event, a task)
    bool todo = false;       // a To Do task's attachment: the session takes an attachmentInfo
};

// The createUploadSession body: {"AttachmentItem": {"attachmentType":
// "file", "name", "size", "isInline", "contentId", "contentType"}}; for a
// To Do task {"attachmentInfo": {"attachmentType": "file", "name", "size",
// "contentType"}}.
std::string attachmentSessionBody(const AttachmentUpload &upload, std::uint64_t size);

// Uploads the file as an attachment of the message (of `itemUrl` when set). Returns the status
// that ended it: 201 when the attachment is whole in the message; else the
// refusing status (0 when no answer came), with a "QP Info:" line saying
// where it stopped and the last answer left in `answerFile`.
int UploadAttachmentInSession(EwsState &state, const AttachmentUpload &upload, const std::string &answerFile);

} // namespace qp::ews
