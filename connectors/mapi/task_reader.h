// The task reader of the Outlook and Exchange connector: every task of a
// task folder (FolderType 3) as a record of ObjectType 3 (ApptType 5) for
// the writer, with attachments, body, categories, dates, status,
// percentage and, for a recurring task (PidLidTaskFRecurring), the rule of
// its recurrence structure (PidLidTaskRecurrence, read as a calendar
// entry's). Tasks pass the duplicate test against "Tasks", the task date
// range and the own-item selection of /VIAQP.
#pragma once

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mail_folder_reader.h"

namespace qp::exh {

// `ReadTaskFolder` for the folder-table entry `folder`: always 0 (a folder
// that cannot be opened or read ends quietly). *itemsOut receives the
// tasks that reached the checks, *attachmentsOut 0.
int ReadTaskFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder);

// PidLidPercentComplete (a double from 0.0 to 1.0) as a whole percent,
// rounded; values outside 0 to 1 (or not a number) give 0.
int PercentFromDouble(double value);

} // namespace qp::exh
