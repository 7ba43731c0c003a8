// The reader's folder list: the folder table sorted once and reported with
// its FolderTags, the path of a folder number, and the start and end of
// reading.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// `GetFolderNames`: sorts the folder table by store, then by path without
// regard to case, and reports every entry but the store roots as "%s
// {QP:%d:FCLASS:%d}" (path, item count, FolderType). 0.
int GetFolderNames(ExhState &state, FolderNameCallback report);

// `GetTrueFolder`: the path of the folderNumber-th reported folder (from 0)
// and its position in the whole table, roots counted. A number outside the
// list: "QP Error:" logged, -1 and an empty path.
int GetTrueFolder(ExhState &state, int folderNumber, std::string &path);

// `InitRead`: keeps ItemLimit and sets the record's GroupFolder to the root
// name ("root", or /GN), empty under /SSTORE. 0.
int InitRead(ExhState &state, MessageRecord *record, int itemLimit);

} // namespace qp::exh
