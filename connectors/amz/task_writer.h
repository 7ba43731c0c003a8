// The WorkMail task writer (ObjectType 3): one t:Task (subject,
// sensitivity, text body, categories, importance, reminder, the migrated
// marker, completion and due dates, percent complete, start date and
// status, in the schema's order) created with CreateItem in the target
// folder, asked again after 2, 3 ... seconds (/D261 times) while the
// server answers 500 or more, then its attachments. A task whose 200
// answer names no new item (an error response inside it) is not written:
// its response code is logged.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The t:Status text of TaskStatus 1 to 5; "" for any other.
const char *taskStatusText(int taskStatus);

// The t:Task element's fields after its body, to "</t:Task>" (texts escaped).
std::string taskFieldsXml(const ItemFields &fields);

// 1 when the task was created, 1234 when not (also when its request file
// cannot be made).
int WriteTask(AmzState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
