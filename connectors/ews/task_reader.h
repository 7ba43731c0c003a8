// ConvertTaskFolder: the EWS reader of a tasks folder. It lists the
// folder's items with FindItem pages into "itemids.tmp", fetches each with
// GetItem (all properties, the text body, the comment property), reads it
// (task_item.h) and hands it through the kit's ItemLoop: the task date
// range, address translation, the duplicate test by "Tasks", the writer.
// In delete mode the tasks the system migrated are deleted from the server
// as they are read.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 1 done; 0 "itemids.tmp" cannot be created, a listing failed or
// a task could not be fetched (that task is reported not written and the
// folder goes on; ConvertFolder records the extended error 109); 99 the
// writer stopped the folder (1235) or the runner asked to stop. ItemsOut:
// the tasks deleted in delete mode, else the tasks handed to the writer.
ConvertOutcome ConvertTaskFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews
