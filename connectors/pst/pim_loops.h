// The folder loops of contacts (and distribution lists), calendar entries
// and tasks. They share one shape: for each row of the contents table,
// in order, clear the record, convert the item under a per-item guard (a
// library error logs "Exception processing message" and fails that item
// alone with reason 6), decide its reason by the engine's checks, hand an
// item without a reason to the writer, record it as migrated when the
// writer wrote it, report the reason and free the record's parts.
#pragma once

#include <string>

#include "connectors/pst/convert_folder.h"
#include "connectors/pst/logon_state.h"

namespace qp::pst {

// `ContactLoop`: the contacts of the folder; the duplicate store's folder
// text and the records' AddressBookName are the folder's leaf name.
// Returns the number of items handed to the writer.
int ContactLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
                const fairport::folder &folder, const std::string &leafName);

// `CalendarLoop`: logs "Calendar entries found: N"; with UpcomingOnly an
// entry that starts before the loop began has reason 2, then the calendar
// date range (2) and the duplicate test (1). Returns 0 and the items
// handed to the writer through `itemsOut`.
int CalendarLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
                 const fairport::folder &folder, int &itemsOut);

// `TaskLoop`: logs "Task entries found: N"; the duplicate test (1) comes
// before the task date range (2). Returns 0 and the items handed to the
// writer through `itemsOut`.
int TaskLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
             const fairport::folder &folder, int &itemsOut);

} // namespace qp::pst
