// The IMAP writer's target folders: a source folder path ("^" between
// levels) cleaned into a name the server accepts, each level in modified
// UTF-7, and the folder created level by level (or flat under /D123) with
// the dialect rules of Gmail, Courier, LotusLive and /NOMIX. The quoted
// name of the last folder made is the APPEND target.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"
#include "qp/connector.h"

namespace qp::imap {

// CleanTargetFolderName: the source path with the job's renaming rules
// applied ("." to "_", Gmail's reserved characters, /D168, /D49, /IC,
// /NOFOLDERSPACE, "&" as "&-", a double quote as "'", "/" and "\" as "-",
// /D61, every control character as "-") and Gmail's special folders mapped
// to their "[Gmail]/..." names. Levels stay separated by "^".
std::string CleanTargetFolderName(const ImapSettings &settings, const std::string &folderName);

// EncodeFolderLevelUtf7: a level holding a byte of 128 or more is turned
// into modified UTF-7 (RFC 3501): printable ASCII stays, "&" as "&-", any
// other run as "&" + modified base64 of its UTF-16 + "-". The level comes
// with its "&" already written "&-" (CleanTargetFolderName), and those
// pairs stay one "&" each. A level of ASCII only is left alone; so is a
// level that is not valid UTF-8, whose bytes are then taken as Latin-1.
void EncodeFolderLevelUtf7(std::string &level);

// InitWrite: for FolderType 0 the folder `folderName` created on the
// server and its quoted name kept in WriterState::gAppendTarget; 3 does
// nothing; contacts and calendars (1, 2) are not written yet and give 1.
// 0 when the folder exists or was created, 1 when it cannot be created.
int InitWrite(ImapState &state, const MessageRecord *record, const std::string &folderName, int folderType);

} // namespace qp::imap
