// The task writer: each task record becomes a task of the account's
// default list ("@default"), whatever folder it came from, with one
// tasks.insert whose notes end in the system's mark (MigratedMarkerComment,
// which the task reader looks for under /DELETEMSG). Nothing is stored
// twice: see task_note.h.
//
// Results of WriteTask: 1 the task is in the list, 1234 it is not (a
// refusal is logged as an error and its answer saved as "badtask0.htm" in
// the log folder).
#pragma once

#include <string>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// InitWrite of a task folder: takes the notes buffer and, at the first
// task folder of the logon, the note an earlier run left. Returns 0.
int InitConvertTask(GoogleState &state, const std::string &workDir);

// WriteMsg of a task record: 1 or 1234 as above.
int WriteTask(GoogleState &state, MessageRecord &record, const std::string &workDir);

// CloseWrite of a task folder: every task of it has been recorded, so the
// note goes (or keeps only an earlier run's task that has not come again).
// Returns 0.
int CloseConvertTask(GoogleState &state);

// The notes a task is sent with: the record's notes, two line breaks, the
// mark and a line break.
std::string TaskNotesWithMark(const std::string &notes);

// The tasks.insert body: "title", "completed" and "due" when their dates
// are set (the stored time with the job zone's offset at that date),
// "notes", and "status" ("completed" when TaskStatus is 3 or EntryType 2,
// else "needsAction").
std::string BuildTaskJson(GoogleState &state, const ItemFields &fields, const std::string &notes);

} // namespace qp::google
