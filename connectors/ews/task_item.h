// ReadTaskItem: one item of an EWS tasks folder (a GetItem answer of
// AllProperties with the text body and the comment property 0x3004, in
// the line layout of xml_response.h) as a task record: its field table,
// the status words, a note in the body naming the pattern of a task that
// was recurring (the task itself is carried once), categories and
// attachments; in delete mode the server-side delete of a task the system
// migrated, within the task range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Longest text body kept (characters; a longer one is cut and named).
inline constexpr std::size_t kTaskBodyLimit = 16383;

// What reading one task came to.
struct TaskItemRead {
    int result = 0;       // 1 read; 0 the answer cannot be read
    bool deleted = false; // delete mode: the server deleted the task
    // Why the task cannot be carried (an attachment not delivered): the
    // reader names it and leaves it out. Empty when it can.
    std::string problem;
    // What was left out or cut (a date that is no date, a long body): the
    // task is carried, and the reader names each in a "QP Warning:".
    std::vector<std::string> warnings;
};

// The pattern word of a recurring task's answer ("yearly", "monthly",
// "weekly", "daily"): the first of the pattern elements found, in the
// order regeneration first; "" when none is.
std::string taskPatternWord(std::string_view text);

// Reads the answer `path` into `record` (which the caller reset); the body
// goes into a text part in `workDir`.
TaskItemRead ReadTaskItem(EwsState &state, const std::string &path, MessageRecord &record, const std::string &workDir);

} // namespace qp::ews
