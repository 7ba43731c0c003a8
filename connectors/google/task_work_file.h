// The task reader's work file "gtasks.tmp": every task of one list, as the
// list's pages gave it, kept until the list is read whole and converted.
// A record is seven lines: the task's id, title, status, completed and due
// texts, its notes, and the end line "{endcomment}". Every field is
// escaped onto its one line ("\\", "\n", "\r" and "\{" for a backslash, a
// line feed, a carriage return and "{"), so that no text of a task, notes
// holding a line "{endcomment}" included, can end a record or shift the
// lines of the tasks after it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qp::google {

inline constexpr const char *kTaskRecordEnd = "{endcomment}";

// The texts of one task of the Tasks API.
struct TaskEntry {
    std::string id, title, status, completed, due, notes;
};

// A text on one line of the work file, and back.
std::string escapeTaskText(std::string_view text);
std::string unescapeTaskText(std::string_view line);

// Appends one record. False when it could not be written.
bool appendTaskEntry(std::FILE *file, const TaskEntry &entry);

// Reads the records of an open work file in their order.
class TaskWorkFileReader {
public:
    explicit TaskWorkFileReader(std::FILE *file) : file_(file) {}
    // The next whole record; false at the end of the file, or at a record
    // that is not whole (which only a damaged file holds).
    bool next(TaskEntry &entry);

private:
    // One whole line without its line end; false at the end of the file
    // and for a line longer than any record of this reader holds.
    bool readLine(std::string &line);

    std::FILE *file_;
};

} // namespace qp::google
