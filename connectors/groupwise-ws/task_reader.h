// The task reader: ConvertFolder hands a task folder (class 3, the
// GroupWise "Checklist") to ConvertTaskFolder, which lists the folder's
// item ids, fetches each task with getItemRequest, reads it with ParseTask
// and writes it through the kit's item loop.
//
// Where this loop differs from the kit's common order: the task date test
// on the start date reports a task outside the range with reason 2 and the
// folder goes on; there is no filter and no skip-subjects test; the
// addresses are translated before the duplicate test, which sees every task
// under the folder text "Tasks", whatever folder it came from; the writer
// is handed the number of tasks written so far and an empty text; a writer
// result 1235 does not stop the folder.
#pragma once

#include <string>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// The view every task is fetched with.
inline constexpr const char *kTaskItemView = "all default checklist attachment message peek";

enum class TaskResult {
    Ready = 0,           // the record holds the task
    Unreadable = 1,      // the answer cannot be opened or holds no item (logged)
    AttachmentFailed = 2 // an attachment could not be fetched whole (logged)
};

// Reads the stored answer at `answerPath` into `record` (cleared by the
// caller). `itemId` names the task in warnings.
TaskResult ParseTask(GwsState &state, MessageRecord &record, const std::string &answerPath, const std::string &itemId);

using TaskFolderOutcome = ItemFolderOutcome;

TaskFolderOutcome ConvertTaskFolder(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder);

// The body of the getItemRequest of a task.
std::string taskItemRequest(const std::string &itemId);

} // namespace qp::gws
