// The session's stores and the folder table the logon builds: the sorted
// message-store table, the store slots, each store's folders under its IPM
// subtree with their item counts inside the job's date range, and their
// paths.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// `GetStores`: store number n (0-19) of the sorted store table: its name in
// `name`, a store-root entry in the folder table and the store opened into
// the next free slot. 0 opened; 5 skipped (/SKIP: opened but not walked;
// public folders without /D151) or not opened; 1 no such store, or the
// table full; 2 the store table cannot be read; 3 its rows cannot be read;
// 4 the table is empty or of the wrong shape.
int GetStores(ExhState &state, int number, std::string &name);

// `Create_FolderPaths`: rebuilds the folder table over every store (the
// archive flag keeps the table and walks store slot 0 only). The position,
// from 1, of the store root named exactly `searchName` among the roots; 1
// when none is; 0 when the store table cannot be read.
int Create_FolderPaths(ExhState &state, const std::string &searchName, bool archive);

// The folder's items inside the job's mail date range (all of them without
// a range): the contents table's GetRowCount after a restriction on the
// delivery time; 0 on any failure.
int folderItemCount(ExhState &state, mapi::IMsgStore *store, const std::string &entryId);

// The FolderType of a container class: 1 "IPF.Contact", 2
// "IPF.Appointment", 3 "IPF.Task" (exact), 0 any other.
int folderTypeOf(const std::string &folderClass);

// Releases the store slots and empties the folder table.
void releaseStores(ExhState &state);

} // namespace qp::exh
