// One Microsoft To Do task as a task record: title, reminder, due and
// completion times, importance, sensitivity, the status table, the body,
// and the task's attachments as parts.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What ReadGraphTaskAttachments did.
struct TaskAttachments {
    bool listed = false; // the list was answered
    int added = 0;       // parts added
    int failed = 0;      // attachments that could not be fetched
};

// Resets the record (com_ResetObject) and fills it from `task` (Graph's
// todoTask JSON); with "hasAttachments" true the attachments of task
// `taskId` of list `listId` are added as parts (part files in `workDir`).
// Returns 0; 1 when `task` is no JSON object (the record is reset).
int ParseGraphTask(EwsState &state, const cJSON *task, MessageRecord &record, const std::string &listId,
                   const std::string &taskId, const std::string &workDir);

// Adds the attachments of To Do task `taskId` of list `listId` as
// PartAttachment parts, each one's bytes straight into its part file. The
// list failing, and each attachment that cannot be fetched, is logged with
// a "QP Warning:" naming the task; the record keeps what arrived.
TaskAttachments ReadGraphTaskAttachments(EwsState &state, MessageRecord &record, const std::string &listId,
                                         const std::string &taskId, const std::string &workDir);

} // namespace qp::ews
