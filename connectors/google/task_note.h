// The note of the task in flight, which keeps a stopped run (or a lost
// answer) from storing a task twice. tasks.insert stores whatever arrives,
// so a task whose answer was lost, or whose record the engine never made
// because the run stopped after the insert, would be inserted again by the
// next run. Before each insert the writer notes the task's title and the
// notes it is sent with in the job folder ("google-task.txt", one line of
// the two texts escaped as in the reader's work file, a tab between); the
// note stays until the next task replaces it or the folder closes, by
// which time the engine has recorded the task. A rerun that meets the
// noted task, and an insert whose answer was lost, look for it in the
// default list (title and notes, which end in the system's mark) before
// anything is sent.
#pragma once

#include <string>

#include "connectors/google/google_state.h"

namespace qp::google {

// The note's path: in the log (job) folder, which outlives a stopped run,
// else in the work folder; "" without either (nothing is noted then).
std::string taskNotePath(const GoogleState &state);

// Replaces the note with this task. False when it cannot be written.
bool writeTaskNote(const std::string &path, const std::string &title, const std::string &notes);

// The task of the note; false when there is none (or its line was cut).
bool readTaskNote(const std::string &path, std::string &title, std::string &notes);

enum class TaskHeld { Yes, No, Unknown };

// Whether the account's default list holds a task of this title whose
// notes are these (carriage returns aside); Unknown when a page of the
// list was not answered with a 200.
TaskHeld taskHeldInDefaultList(GoogleState &state, const std::string &title, const std::string &notes);

} // namespace qp::google
