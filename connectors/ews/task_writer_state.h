// The EWS task writer's values across the tasks of a job (task_writer.h):
// the notes a killed run left of its tasks in flight, and the running
// number of the /CALDEBUG copies.
#pragma once

#include <vector>

#include "connectors/ews/task_journal.h"

namespace qp::ews {

struct TaskWriterValues {
    bool notesRead = false;        // the job folder's notes were read (once per writer)
    std::vector<TaskNote> earlier; // tasks an earlier run had in flight, not yet settled
    int debugCopies = 0;           // running number of the request and answer copies
};

} // namespace qp::ews
