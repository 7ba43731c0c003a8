// The Outlook Express mail writer: each mail item is built as an
// RFC-822/MIME message by the toolkit's builder, created in the target
// folder of the Outlook Express store, committed, and (unless /D133) filed
// again by cloning it into the folder and deleting the first copy. Folders
// are created level by level from the engine's folder paths, under the
// job's group folder when the record names one other than "root".
//
// An item that does not reach the store (no target folder, no work file,
// a build, create or commit that fails) is answered WriteMsgItemFailed
// with a "QP Warning:" line naming it, so that the engine neither counts
// nor records it and a rerun writes it. A clone or delete that fails after
// the commit leaves the message in the folder: answered as written, with
// its warning.
//
// A rerun under /DEDUP: the first item a folder receives in a job may be
// the one a stopped run committed but could not record as migrated. The
// writer looks for a message of the same Message-ID and size in the folder
// and answers it as written when there is one (keeping one copy where a
// stopped re-filing left two).
#pragma once

#include <string>

#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"

namespace qp::qpole {

// The longest folder path, in bytes, and the longest level, in UTF-16
// characters, that the store takes; longer ones are refused, never cut.
inline constexpr std::size_t kMaxOeFolderPath = 255;
inline constexpr std::size_t kMaxOeFolderLevel = 127;
// The work file each message is built in.
inline constexpr const char *kOeMessageWorkFile = "oemsg.tmp";

// `InitWrite` for the mail class: the group folder (once), then the
// folder path `folderName`. Returns 0; a path that could not be created
// makes the folder's items fail.
int InitMailWrite(OleState &state, const MessageRecord *record, const std::string &folderName);

// `CreateOEFolder`: creates (or reaches) each '^'-separated level of
// `path` under `ParentFolderId` and points `TargetFolderId` at the last.
// True when the whole path was reached; false with a "QP Warning:" line
// (a path or level too long, a level the store refused).
bool CreateOEFolder(OleState &state, const std::string &path);

// `WriteOeMessage`: writes one mail item into the target folder (the
// record's text fields already converted by com_CharConvert). Returns
// WriteMsgWritten or WriteMsgItemFailed.
int WriteOeMessage(OleState &state, const std::string &workDir, MessageRecord &record, const std::string &writeText);

} // namespace qp::qpole
