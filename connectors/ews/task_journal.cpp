// The task writer's notes of the tasks in flight.
#include "connectors/ews/task_journal.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/note_lines.h"

namespace qp::ews {
namespace {

// Stores notes of unfinished tasks as tab-separated lines and reads them back for comparison.
// makeTaskNote cleans the text fields, writeTaskNotes replaces the file with the given list, and
// readTaskNotes rebuilds the notes, using this digit check to drop lines whose dates are not plain
// numbers.
bool ticks(const std::string &text, std::uint64_t &value) {
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

} // namespace

// Cleaning here, before the note is compared or written, lets a fresh note equal the one read back
// from the file.
TaskNote makeTaskNote(const std::string &folderId, std::uint64_t start, std::uint64_t due, const std::string &subject) {
    return TaskNote{noteField(folderId), start, due, noteField(subject)};
}

std::vector<TaskNote> readTaskNotes(const std::string &path) {
    std::vector<TaskNote> notes;
    for (const std::vector<std::string> &fields : readNoteLines(path)) {
        TaskNote note;
        if (fields.size() != 5 || fields[0] != "task" || !ticks(fields[2], note.start) || !ticks(fields[3], note.due))
            continue;
        note.folderId = fields[1];
        note.subject = fields[4];
        notes.push_back(std::move(note));
    }
    return notes;
}

bool writeTaskNotes(const std::string &path, const std::vector<TaskNote> &notes) {
    if (path.empty())
        return true;
    if (notes.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return true;
    }
    std::vector<std::string> lines;
    // The field order must match the indexes in readTaskNotes: a task without dates gives "task",
    // folder id, "0", "0", subject, which are five fields.
    for (const TaskNote &note : notes)
        lines.push_back("task\t" + note.folderId + "\t" + std::to_string(note.start) + "\t" + std::to_string(note.due) +
                        "\t" + note.subject);
    return writeNoteLines(path, lines);
}

} // namespace qp::ews
