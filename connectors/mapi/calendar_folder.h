// The calendar folder of the writer, and the older calendar and task entry
// points some callers still look up (InitConvertCals ... WriteTasks): the
// folder found in the folder table and opened, or made under the IPM
// subtree of store 1, as the current target folder that the appointment
// and task writers create their messages in.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// `OpenCalendarFolder`: the session's calendar folder name looked up in the
// folder table (FindFolderIndex) and opened in its store slot, or, when
// the table lacks it, made under the IPM subtree of store 1 with the class
// "IPF.Appointment". 0 when it is the current target folder; -1 after
// "QP Warning: Unable to create calendar folder: <name>" or "QP Warning:
// Unable to open calendar folder" (no target folder then).
int OpenCalendarFolder(ExhState &state);

// InitWrite of FolderType 2: unless /CAF named the calendar folder, the
// source folder's name (without a first level naming a store) becomes the
// calendar folder name; then OpenCalendarFolder. 0 or -1.
int openCalendarTarget(ExhState &state, const std::string &folderName);

// The legacy entry points. `InitConvertCals`: forgets the last
// AddressBookName and the /D219 folder count; 0 under /D219 (the first
// entry opens its folder), else OpenCalendarFolder's result.
int InitConvertCals(ExhState &state);
// `CloseConvertCals`: releases the current target folder. 0.
int CloseConvertCals(ExhState &state);
// `WriteCals`: the appointment writer on `record`; its result is not
// passed on. 0.
int WriteCals(ExhState &state, MessageRecord *record, const char *workDir);
// `InitConvertTasks`: remembers `workDir` and opens the task folder as
// OpenCalendarFolder opens the calendar ("IPF.Task"; "QP Warning: Unable
// to create tasks folder: <name>", "QP Warning: Unable to open tasks
// folder"). 0 or -1.
int InitConvertTasks(ExhState &state, const char *workDir);
// `CloseConvertTasks`: releases the current target folder and removes the
// part files left in the remembered work folder. 0.
int CloseConvertTasks(ExhState &state);
// `WriteTasks`: the task writer on `record`; its result is not passed on.
// 0.
int WriteTasks(ExhState &state, MessageRecord *record, const char *workDir);

} // namespace qp::exh
