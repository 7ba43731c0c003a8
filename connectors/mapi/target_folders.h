// The writer's target folders: InitWrite and CloseWrite, the root under
// which written folders are made (the IPM subtree of the chosen store, a
// group folder in it, or the public folder root) and the folders of a
// target path, level by level, each made or opened when it is there
// already (so a rerun writes into the folders an earlier run made).
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The work text the task writer fills, in bytes.
inline constexpr std::size_t kTaskTextSize = 49152;

// `InitWrite`: makes or opens the target folder of one source folder.
// FolderType 3 (tasks): the task folder found in the folder table, or made
// under the IPM subtree of store 1; -1 when it can be neither made nor
// opened. Mail (any FolderType but 1 to 3): the root folder of the store
// `storenum` (from 1) and the group folder, then `folderName` under it; 1
// when either cannot be made. Contacts (1): the contacts folder
// (OpenContactsFolder), 1 when it can be neither made nor opened.
// Calendars (2): the calendar folder (OpenCalendarFolder), -1 when it can
// be neither made nor opened. 0 when the target folder is open for
// WriteMsg.
int InitWrite(ExhState &state, MessageRecord *record, const char *folderName, int storenum, int folderType);

// `CloseWrite`: completes the deferred lists of /D190, releases the target
// folder and closes "unid.exh". 0.
int CloseWrite(ExhState &state);

// `CreateRootFolder`: sets the root under which MakeNewFolder makes
// folders, in the store numbered `storeNumber` (text, from 1): the store's
// IPM subtree for the name "root", else the folder `folderName` made (or
// opened) under it with `folderClass`; under /D151 the public folder root
// when the folder table holds one. 0; 4 no IPM subtree (or no such store);
// 5 it cannot be opened; 6 the folder cannot be made; 7 its entry id cannot
// be read.
int CreateRootFolder(ExhState &state, const std::string &storeNumber, const std::string &folderName,
                     const std::string &folderClass);

// `MakeNewFolder`: makes (or opens) every level of `path` ("^" between
// levels) under the root, and leaves the last one open as the target
// folder. A level's " (CLASS=IPF.x)" sets `folderClass` for it and the
// levels below. 0; -2 a parent cannot be opened; -3 a folder cannot be
// made; -4 its entry id cannot be read (no target folder then).
int MakeNewFolder(ExhState &state, const std::string &path, std::string &folderClass);

} // namespace qp::exh
