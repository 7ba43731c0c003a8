// Attachments stored as files in the account's Google Drive: the folder
// that receives them ("Detached Migration Attachments" unless /D302B
// names another; /D302B root puts them in the Drive root), the multipart
// upload of one part file, and the grants of /D319B to the item's
// recipients. The Gmail writer links each uploaded attachment from its
// message instead of carrying it.
//
// Request bodies are built with cJSON: an attachment's name is chosen by
// whoever sent the message, and pasted into JSON it could add members
// (a "parents" of its own) or break the request.
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// Drive's folder type.
inline constexpr const char *kDriveFolderType = "application/vnd.google-apps.folder";

// A literal of Drive's query language: `text` in single quotes, with its
// quotes and backslashes escaped.
std::string driveQueryLiteral(std::string_view text);

// The metadata of an upload: {"name": name} and, when `parentId` is not
// empty, "parents": [parentId].
std::string driveUploadMetadata(const std::string &name, const std::string &parentId);

// The body of one grant: {"type": "user", "role": role, "emailAddress": address}.
std::string drivePermissionBody(const std::string &role, const std::string &address);

// Fills state.drive.gAttachFolderId with the id of the folder named
// gAttachFolderName: the first folder of that name that is not in the
// trash, looked for over every page of a files.list query; created in the
// Drive root when there is none. Left empty (uploads then go to the
// root) when neither works; the logon goes on.
void FindAttachmentsFolder(GoogleState &state);

// Uploads part `partIndex` of `record` (its part file in `workDir`) into
// the attachments folder through "up-in.tmp" and "up-out.tmp" in
// `workDir`. 1 with the new file's id and MIME type, or 0 when nothing
// was uploaded (the outputs unchanged), after one "QP Info:" line naming
// the attachment: the part file cannot be read, the upload was refused
// or never answered, or its answer names no file id. With /D319B each
// recipient whose address holds "@" is then granted access (a refused
// grant is logged and leaves the result 1).
// With `resendAfterTransportFailure` false an upload whose transfer broke
// is not sent again (Drive may have stored it): it gives 0 with gResponse 0,
// and the caller looks the file up (findUploadedFile).
int UploadToDrive(GoogleState &state, MessageRecord &record, int partIndex, std::string &fileId, std::string &mimeType,
                  const std::string &workDir, bool resendAfterTransportFailure = true);

// Files named `name` in the attachments folder (the root when it has none)
// that are not in the trash and hold `size` bytes: the id of the first,
// or "" when there is none or the question was not answered.
std::string findUploadedFile(GoogleState &state, const std::string &name, long long size);

// The logon's Drive step: the JSON content type as the only extra header;
// in Drive mode the Drive source's folder tree (drive_reader.h) or the
// Drive target's root id (drive_target.h), else FindAttachmentsFolder when
// a folder name is set.
void installDriveHooks(GoogleState &state);

} // namespace qp::google
