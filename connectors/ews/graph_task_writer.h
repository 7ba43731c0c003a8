// The Graph task writer: each task (ObjectType 3) becomes one Microsoft
// To Do task (v1.0) posted to the To Do list InitWrite chose (the user's
// default list when there is none); its attachments then go to that task
// (AddGraphAttachment with the task flag). To Do has no sensitivity: a
// private task is written without its flag, and Logoff says once how many
// lost it. The own-item mark is the note at the end of the task's body,
// which the task reader looks for.
//
// The task in flight is noted in the job's folder ("graph-task.txt",
// graph_item_creation.h): its list, title and due date, and once created
// its id. After a lost answer, and when a later run hands the noted task
// again, it is looked up in its list by title and due date and counted
// written when found; a noted task that was created but caught by a kill
// while its attachments were added is deleted and made again whole.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"
#include "qp/message_record.h"

namespace qp::ews {

// "graph-task.txt" in the job's folder.
std::string graphTaskNotePath(const EwsState &state);

// The task's JSON (formatted), "" when memory ran out.
std::string BuildGraphTask(EwsState &state, MessageRecord &record, const std::string &workDir);

// Builds and posts the task, then adds its attachments. 0 created (also
// when found stored after a lost answer or a kill), 1234 refused (a "QP
// Warning:" naming it and its answer copied to "taskerror<n>.js" in the
// log folder) or not to be settled. A refused attachment is logged; the
// task stays.
int CreateGraphTask(EwsState &state, MessageRecord *record, const std::string &workDir);

// Whether the tasks of `tasksUrl` hold one of the title with the due
// dateTime `due` ("2024-03-01T10:00:00", "" for none); `id` receives its
// id.
StoredItem FindGraphTask(EwsState &state, const std::string &tasksUrl, const std::string &title, const std::string &due,
                         std::string &id);

// Logoff's word on the private tasks written without their flag: one "QP
// Warning:" with their number, when there were any.
void ReportPrivateTasksDropped(EwsState &state);

} // namespace qp::ews
