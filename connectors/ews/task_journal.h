// The tasks the EWS task writer has in flight, noted in the job's folder
// ("ews-task.txt" beside the mail writer's bundle journal) from before
// their CreateItem goes out until its answer is read: a kill, or an
// answer that never comes, leaves the note, and the task is then looked up
// in its target folder (FindStoredTask) before it is created again. One
// line per task: "task", the target folder id, the start and due dates (as
// FILETIME ticks, 0 when absent) and the subject, tab-separated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp::ews {

struct TaskNote {
    std::string folderId;
    std::uint64_t start = 0;
    std::uint64_t due = 0;
    std::string subject; // tabs and line ends made blanks

    bool operator==(const TaskNote &other) const = default;
};

// A note of the task `subject` with its dates for the folder.
TaskNote makeTaskNote(const std::string &folderId, std::uint64_t start, std::uint64_t due, const std::string &subject);

// The notes of the file (none when it is missing; a line cut by a kill is
// left out).
std::vector<TaskNote> readTaskNotes(const std::string &path);

// Writes `notes` as the whole file, or removes it when there are none;
// nothing with an empty `path`.
// False (with a "QP Warning:") when it cannot be written.
bool writeTaskNotes(const std::string &path, const std::vector<TaskNote> &notes);

} // namespace qp::ews
