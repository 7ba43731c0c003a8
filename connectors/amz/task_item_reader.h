// ReadTaskItem: one WorkMail task (a GetItem answer of AllProperties with
// a text body, in the stored line layout) as a task record. A recurring
// task is carried as a single task whose body ends with a note naming how
// often it repeated.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// What reading one task came to.
struct TaskItemRead {
    int result = 0;                // 1 read; 0 the answer cannot be opened or read
    bool attachmentFailed = false; // a GetAttachment failed: the task is not to be written
};

// Reads the GetItem answer `path` into `record` (which the caller reset):
// subject, start, completion, due and reminder dates, percent complete,
// privacy, priority from the importance ("Low" 0, "High" 2, else 1), the
// reminder, the body with the recurrence note, categories, attachments
// (into `workDir`) and ApptType 5. No recurrence field is set.
TaskItemRead ReadTaskItem(AmzState &state, const std::string &path, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
