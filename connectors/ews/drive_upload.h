// UploadToDrive: one attachment part file sent into the target user's
// OneDrive through a Microsoft Graph upload session, in segments of
// kUploadSegmentBytes read into the page buffer one at a time, so a file
// of any size takes one segment of memory. The upload counts only when the
// server's last answer names the drive item it made: an upload that ends
// any other way leaves the part to the caller as it was.
#pragma once

#include <cstddef>
#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Bytes of one upload segment (320 KiB, a multiple of the 320 KiB Graph asks for).
inline constexpr std::size_t kUploadSegmentBytes = 327'680;
// The longest upload URL taken from a session answer.
inline constexpr std::size_t kUploadUrlLimit = 4000;
// The longest web address and drive item id taken from the final answer.
inline constexpr std::size_t kDriveLinkLimit = 1000;

// Uploads part `partNumber` of `record` (its file "PRT...TMP" in `workDir`)
// into gDriveFolderId of gUPN's drive (the root when empty), under the
// part's name; a name in use there gets another. Returns 1 when the server
// answered the last segment with 200 or 201 naming the new drive item:
// `link` then holds its web address (possibly empty) and the recipients of
// the record are invited to it (ShareDriveItem). Returns 0, with a
// "QP Warning:" naming the part, when the session cannot be made, the part
// file cannot be read, a segment is refused or stays unanswered, or the
// file ends without such an answer; `link` is unchanged then.
int UploadToDrive(EwsState &state, MessageRecord *record, int partNumber, std::string &link,
                  const std::string &workDir);

} // namespace qp::ews
