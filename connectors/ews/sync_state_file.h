// The synchronisation state file of incremental runs (/D257 <path>): one
// line "<FolderId>;<SyncState>\n" per folder that holds a state after the
// run, in folder-table order (docs/formats/sync-state-file.md). The mail
// reader looks up a folder's saved state before its SyncFolderItems pages;
// Logoff writes the file whole, through a temporary file beside it and one
// rename, so a run that is killed leaves the previous file as it was.
#pragma once

#include <cstddef>
#include <string>

#include "connectors/ews/folder_table.h"

namespace qp::ews {

// Longest state read back (the reader's state buffer) and longest
// FolderId of a line.
inline constexpr std::size_t kSyncStateLimit = 20'000'000;
inline constexpr std::size_t kSyncFolderIdLimit = 1000;

struct SavedSyncState {
    bool found = false;
    std::string state;
};

// The state saved for `folderId` in the file at `path`: the first line
// whose text before its first ";" equals the id. A missing file, or no
// such line, gives none. A line without ";" is passed over with a "QP
// Warning:" naming the file and the line. A state longer than
// kSyncStateLimit gives none, with a "QP Warning:" naming `folderName`:
// the folder is then read in full (duplicate checking keeps its items from
// being migrated twice). `debug` adds the "debug:" lines.
SavedSyncState findSavedSyncState(const std::string &path, const std::string &folderId, const std::string &folderName,
                                  bool debug);

// Logoff's step: when any entry of the table holds a state, writes the
// file with the line of each such entry, under a temporary name beside
// `path`, and renames it over the file. With no state the file is left
// untouched. False (with a "QP Warning:") when the file could not be
// written; the previous file is then still whole.
bool writeSyncStateFile(const FolderTable &table, const std::string &path);

} // namespace qp::ews
