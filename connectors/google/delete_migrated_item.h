// DeleteMigratedItem: the one deletion call of the connector's readers
// under /DELETEMSG, for items that the system itself migrated.
#pragma once

#include <string>

#include "connectors/google/google_state.h"

namespace qp::google {

// Permanently deletes one item by its folder class: 0 a Gmail message, 1 a
// People contact (the id is its resource name), 2 a calendar event
// (container: the calendar id), 3 a task (container: the task list id).
// 1 when the answer is below 300; otherwise logs "QP Info: unable to
// delete item, http error %d" and gives 0. Callers count the item as
// deleted either way.
int DeleteMigratedItem(GoogleState &state, const std::string &itemId, const std::string &containerId, int folderClass);

} // namespace qp::google
