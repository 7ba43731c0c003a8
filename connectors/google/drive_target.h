// The Drive target (logon tag "GDRIVE" on the target): every source
// folder becomes a folder path below the Drive root, found or created
// level by level, and every attachment of an item that arrives is stored
// there as a Drive file; nothing else of the item is written.
//
// No file is stored twice. While an item's files are uploaded, the item is
// noted in the job's folder ("drive-target.txt": the Drive folder, each
// attachment's name and size); the note goes once WriteMsg returns. An
// upload whose transfer broke is not sent again: the folder is looked up
// for a file of that name and size first. The item a stopped run left
// noted is looked up the same way when it comes again.
#pragma once

#include <string>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// The note of the item in flight.
inline constexpr const char *kDriveTargetNote = "drive-target.txt";

// The id of the folder `name` below `parentId` (not in the trash), looked
// for with a files.list query over every page; created when there is none.
// 1 with the id, 0 after one "QP Info:" line.
int FindOrCreateDriveFolder(GoogleState &state, const std::string &name, const std::string &parentId, std::string &id);

// InitWrite in Drive mode: gAttachFolderId := the folder of the path
// `folderName` (a leading "root^" removed; below `groupFolder` when that is
// neither empty nor "root"), every level found or created below the Drive
// root. Left empty when a level fails, or for an empty path. Returns 0.
int CreateDriveFolderPath(GoogleState &state, const std::string &folderName, const std::string &groupFolder);

// WriteMsg in Drive mode: every attachment part of `record` into
// gAttachFolderId. 0, or 1234 when a part could not be stored.
int WriteDriveFiles(GoogleState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::google
