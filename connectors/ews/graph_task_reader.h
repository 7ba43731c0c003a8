// The Graph task reader: ConvertFolder of a Microsoft To Do list in Graph
// mode. It lists the list's tasks into "taskids.tmp", fetches each task as
// JSON with its attachments (graph_task.h) and hands it through the kit's
// ItemLoop: the duplicate test by "Task", the attachment limit, the
// writer, and the report after the writer answered. Delete mode
// (/DELETEMSG) writes nothing and deletes the tasks whose body holds the
// migrated marker.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results as ReadGraphContactFolder's; ItemsOut the tasks handed to the
// writer, in delete mode the tasks seen.
ConvertOutcome ReadGraphTaskList(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews
