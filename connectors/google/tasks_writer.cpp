// The task writer.
#include "connectors/google/tasks_writer.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "connectors/google/google_dates.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/task_lists.h"
#include "connectors/google/task_note.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

// Sends each task record to the account's default list and guards against storing one twice.
// InitConvertTask loads the note an earlier run may have left; WriteTask writes a new note before
// every request, and CloseConvertTask removes it or puts the unresolved earlier one back. These
// three share the stray fields of tasksWriter, so they must run in that order. The notes text with
// its mark is built once per task, because the request, the note and the lookup in the list all
// have to use the same text.
constexpr std::size_t kNotesBufferBytes = 32768;
// The longest notes Google takes, in characters.
constexpr std::size_t kGoogleNotesLimit = 8192;

// Counts the bytes that do not have the form 10xxxxxx, which is one per UTF-8 character: "aé" has
// three bytes and counts as 2.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` cut to its first `limit` characters.
std::string firstCharacters(std::string_view text, std::size_t limit) {
    // The cut falls before the first byte of character number limit + 1, so no character is split.
    // With "aéb" and limit 2, "a" and "é" raise the count to 2, and the "b" at byte 3 ends the
    // text as "aé".
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == limit)
            return std::string(text.substr(0, at));
    return std::string(text);
}

bool isSet(FILETIME time) { return record::ticks(time) != 0 && com_DateIsNull(&time) == 0; }

// An unset date adds no member at all, so the request carries no empty date text.
void addDate(GoogleState &state, cJSON *object, const char *name, FILETIME time) {
    if (!isSet(time))
        return;
    std::string text, member;
    (void)FormatGoogleDateTime(state, text, time, false, false, false, member);
    cJSON_AddItemToObject(object, name, cJSON_CreateString(text.c_str()));
}

} // namespace

// The literals are joined at compile time, so MigratedMarkerComment has to remain a string literal
// macro. With empty notes the result is what the mark costs, which WriteTask uses to work out the
// room.
std::string TaskNotesWithMark(const std::string &notes) { return notes + "\r\n\r\n" MigratedMarkerComment "\r\n"; }

std::string BuildTaskJson(GoogleState &state, const ItemFields &f, const std::string &notes) {
    // Owns the whole tree: items added to it are freed with it. cJSON_CreateString copies its
    // text, so the temporary strings below may end with their statements.
    connector::JsonPointer body(cJSON_CreateObject());
    cJSON_AddItemToObject(body.get(), "title", cJSON_CreateString(std::string(record::text(f.Title)).c_str()));
    addDate(state, body.get(), "completed", f.CompletedDate);
    addDate(state, body.get(), "due", f.EndDate);
    cJSON_AddItemToObject(body.get(), "notes", cJSON_CreateString(notes.c_str()));
    const bool completed = record::get(f.TaskStatus) == 3 || record::get(f.EntryType) == 2;
    cJSON_AddItemToObject(body.get(), "status", cJSON_CreateString(completed ? "completed" : "needsAction"));
    return connector::jsonText(body.get());
}

int InitConvertTask(GoogleState &state, const std::string &) {
    CalendarWriterState &notesOwner = state.calendarWriter;
    // The notes buffer belongs to the calendar writer's state and is shared with it; whatever it
    // held is dropped here.
    notesOwner.gNotes.clear();
    notesOwner.gNotes.reserve(kNotesBufferBytes);
    notesOwner.notesAllocated = true;
    TaskWriterState &w = state.tasksWriter;
    // Read once per logon state. WriteTask writes to the same path, so reading it again at a later
    // folder could take a task of this run for one of an earlier run.
    if (!w.noteRead) {
        w.hasStray = readTaskNote(taskNotePath(state), w.strayTitle, w.strayNotes);
        w.noteRead = true;
        if (w.hasStray)
            com_Log("QP Info: a task of an earlier run may have arrived; it is looked up before it is sent");
    }
    return 0;
}

int WriteTask(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    TaskWriterState &w = state.tasksWriter;
    // Filled with zeros, so the text below is empty if nothing is read into it.
    std::vector<char> buffer(NotesBufferSize, '\0');
    (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
    std::string notes = buffer.data();
    if (notes == "\r\n") // the engine's body of an item without notes
        notes.clear();
    const std::string title(record::text(record.Fields.Title));
    // Google refuses longer notes, and with them the whole task.
    const std::size_t room = kGoogleNotesLimit - characterCount(TaskNotesWithMark(""));
    // The room is counted in characters and already leaves space for the mark. If the mark and its
    // line breaks took 50 characters, 8142 would remain for the notes.
    if (characterCount(notes) > room) {
        notes = firstCharacters(notes, room);
        com_Log("QP Warning: the notes of task '%s' are longer than Google keeps; they were cut to %zu characters",
                title.c_str(), room);
    }
    const std::string sentNotes = TaskNotesWithMark(notes);
    const std::string body = BuildTaskJson(state, record.Fields, sentNotes);
    if (state.switches.gCalDebug) {
        const std::string path = taskDebugPath(state, "taskin" + std::to_string(w.gTaskDebugCount++) + ".js");
        if (const connector::JsonPointer copy = connector::parseJson(body)) {
            PrintJsonToFile(copy.get(), path);
            com_Log("debug: copied Google task input to %s", path.c_str());
        }
    }
    // A task an earlier run had in flight is looked up before it is sent.
    if (w.hasStray && w.strayTitle == title && w.strayNotes == sentNotes) {
        const TaskHeld held = taskHeldInDefaultList(state, title, sentNotes);
        // Sending now could store the task twice. hasStray stays set, so CloseConvertTask keeps
        // the note and a later run can ask again.
        if (held == TaskHeld::Unknown) {
            com_Log("QP Warning: task '%s' may have arrived in an earlier run and the list did not say; it is "
                    "not sent",
                    title.c_str());
            return WriteMsgItemFailed;
        }
        // The question is settled for one task only: another record of this run with the same
        // title and notes is a task of its own and is sent.
        w.hasStray = false;
        if (held == TaskHeld::Yes) {
            // The note is written again because tasks sent earlier in this run may have replaced
            // it.
            com_Log("QP Info: task '%s' arrived in an earlier run, it is not sent again", title.c_str());
            (void)writeTaskNote(taskNotePath(state), title, sentNotes);
            return 1;
        }
    }
    const std::string notePath = taskNotePath(state);
    // Must come before the request: if the run breaks off while the request is under way, the note
    // tells the next run which task to look up. A note that cannot be written costs this
    // protection but does not hold the task back.
    if (!writeTaskNote(notePath, title, sentNotes))
        com_Log("QP Warning: the task note %s cannot be written", notePath.c_str());
    (void)DoRequest(state, state.transport.hosts.url(GoogleHost::Apis, "tasks/v1/lists/@default/tasks"), body, "",
                    false);
    const int status = state.transport.gResponse;
    if (status == 200)
        return 1;
    if (status == 0) {
        // The answer is lost, not necessarily the task.
        const TaskHeld held = taskHeldInDefaultList(state, title, sentNotes);
        if (held == TaskHeld::Yes) {
            com_Log("QP Info: task '%s' was stored although its answer was lost", title.c_str());
            return 1;
        }
        // Both No and Unknown count as failed; the message keeps them apart.
        com_Log("QP Error: unable to create task '%s', no answer%s", title.c_str(),
                held == TaskHeld::Unknown ? " and the list did not say whether it arrived" : "");
        return WriteMsgItemFailed;
    }
    // The file name is appended directly, so the folder text has to end with its separator.
    const std::string &folder = state.logon.gLogDir.empty() ? state.logon.gWorkDir : state.logon.gLogDir;
    if (!folder.empty())
        SavePageToFile(state, folder + "badtask0.htm");
    com_Log("QP Error: unable to create task '%s', http response %d", title.c_str(), status);
    LogGoogleErrors(state);
    return WriteMsgItemFailed;
}

int CloseConvertTask(GoogleState &state) {
    TaskWriterState &w = state.tasksWriter;
    const std::string notePath = taskNotePath(state);
    // Without a path there is no note to keep or remove.
    if (notePath.empty())
        return 0;
    // Tasks sent since the start have overwritten the earlier run's note, so it is written anew
    // from the copy in memory.
    if (w.hasStray)
        (void)writeTaskNote(notePath, w.strayTitle, w.strayNotes);
    else
        (void)std::remove(notePath.c_str());
    return 0;
}

} // namespace qp::google
