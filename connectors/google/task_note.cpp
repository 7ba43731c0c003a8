// The note of the task in flight.
#include "connectors/google/task_note.h"

#include <cstdio>

#include "connectors/google/job_notes.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/task_lists.h"
#include "connectors/google/task_work_file.h"

namespace qp::google {

namespace {

// A title and notes of 16 KiB, each byte at most two on the line.
constexpr std::size_t kNoteLineLimit = 128 * 1024;
constexpr std::size_t kTitleLimit = 1024;
constexpr std::size_t kNotesLimit = 20000;
constexpr std::size_t kPageTokenLimit = 500;

// Applied to both sides of the comparison in taskHeldInDefaultList, so "a\r\nb" and "a\nb" count
// as the same notes.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

} // namespace

std::string taskNotePath(const GoogleState &state) {
    // The empty path returned here is what writeTaskNote takes as nothing to do.
    if (state.logon.gLogDir.empty() && state.logon.gWorkDir.empty())
        return ""; // no job: nowhere to keep it
    return jobNotePath(state, "google-task.txt");
}

bool writeTaskNote(const std::string &path, const std::string &title, const std::string &notes) {
    // Reported as success, so that a caller without a folder does not take the missing note for a
    // failed write.
    if (path.empty())
        return true;
    // Escaping turns line breaks inside the texts into a backslash and a letter, which keeps the
    // task on one line; the only real line feed is the one ending it.
    return replaceNote(path, escapeTaskText(title) + "\t" + escapeTaskText(notes) + "\n");
}

bool readTaskNote(const std::string &path, std::string &title, std::string &notes) {
    for (const std::vector<std::string> &fields : readWholeNoteLines(path, kNoteLineLimit)) {
        // The first line with two fields and a title is taken. When none fits, title and notes
        // keep the caller's values.
        if (fields.size() != 2 || fields[0].empty())
            continue;
        title = unescapeTaskText(fields[0]);
        notes = unescapeTaskText(fields[1]);
        return true;
    }
    return false;
}

TaskHeld taskHeldInDefaultList(GoogleState &state, const std::string &title, const std::string &notes) {
    const std::string wanted = withoutCarriageReturns(notes);
    std::string pageToken;
    // No is returned only after the last page was read without a match; a failed request or an
    // unreadable answer on any page gives Unknown, since the task could be on that page.
    for (;;) {
        // Hidden tasks are asked for as well, because one left out of the answer would be taken
        // for a task never stored.
        if (!TasksRequest(state, "lists/@default/tasks", taskPageQuery("&showHidden=True", pageToken)))
            return TaskHeld::Unknown;
        const connector::JsonPointer answer = connector::parseJson(pageText(state));
        if (!answer)
            return TaskHeld::Unknown;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, connector::memberArray(answer.get(), "items")) {
            std::string itemTitle, itemNotes;
            (void)GetJsonString(itemTitle, "title", kTitleLimit, item);
            (void)GetJsonString(itemNotes, "notes", kNotesLimit, item);
            // The title must match exactly, case included; the notes may differ in carriage
            // returns only.
            if (itemTitle == title && withoutCarriageReturns(itemNotes) == wanted)
                return TaskHeld::Yes;
        }
        (void)GetJsonString(pageToken, "nextPageToken", kPageTokenLimit, answer.get());
        if (pageToken.empty())
            return TaskHeld::No;
    }
}

} // namespace qp::google
