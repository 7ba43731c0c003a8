// The folder list of a message-file directory and its report to the
// runner: "SMTP Inbox" for the directory itself, then every subdirectory
// (levels joined by '^') whose search with the mail file pattern finds
// anything, sorted by name without regard to case.
//
// The walk reads each directory once (by device and inode). A symbolic
// link to a directory is followed only when it leads into the source tree,
// to a directory the walk has not read; other links are passed over with a
// "QP Warning:" line, so a link to a folder above it cannot loop. A "^" in
// a directory's name becomes "_" in the folder name (with a warning), and a
// folder name longer than the runner's folder texts hold is cut and marked
// so that it stays unique (folder_names.h); the folder's directory is kept
// apart from its name, so such folders are still read.
#pragma once

#include <string>

#include "connectors/qppop/store_state.h"
#include "qp/connector.h"

namespace qp::qppop {

// Rebuilds state.FolderList from state.UserDirectory (a directory source).
void discoverDirectoryFolders(StoreState &state);

// Sorts the list by SortName without regard to case.
void sortFolders(StoreState &state);

// GetFolderNames: a directory source rebuilds its list (a Kerio source keeps
// the one of its logon), the list is sorted, each folder goes to the
// callback with its tag, and the list is logged.
void reportFolders(StoreState &state, FolderNameCallback callback);

} // namespace qp::qppop
