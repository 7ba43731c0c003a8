// The note of the events in flight.
#include "connectors/google/calendar_event_note.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/job_notes.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/text_helpers.h"

namespace qp::google {

namespace {

// Keeps a small tab-separated file of events on their way to a calendar, and asks a calendar
// whether it already holds one of them. readEventNotes and writeEventNotes mirror each other over
// the whole file; nothing is appended, so a change means writing the full list back.
// eventHeldInCalendar touches no file: it sends one request and reads the answer from state.
constexpr std::size_t kNoteLineLimit = 8 * 1024;
constexpr std::size_t kEventIdLimit = 2000;

} // namespace

std::string eventNotePath(const GoogleState &state) { return jobNotePath(state, "calendar-event.txt"); }

std::vector<EventNote> readEventNotes(const std::string &path) {
    std::vector<EventNote> notes;
    for (const std::vector<std::string> &fields : readWholeNoteLines(path, kNoteLineLimit)) {
        if (fields.size() != 4 || fields[0].empty() || fields[1].empty() || fields[2].empty())
            continue;
        // A fourth field that is anything but "done" counts as not done, so a doubtful line is
        // treated as an event still in flight.
        notes.push_back({fields[0], fields[1], fields[2], fields[3] == "done"});
    }
    return notes;
}

bool writeEventNotes(const std::string &path, const std::vector<EventNote> &notes) {
    if (notes.empty()) {
        (void)std::remove(path.c_str());
        return true;
    }
    FileHandle file = createNoteFile(path);
    if (!file)
        return false;
    // The values are written without escaping and must hold no tab or newline: a tab would give
    // the line five fields, and readEventNotes takes only lines of four.
    for (const EventNote &note : notes)
        std::fprintf(file.get(), "%s\t%s\t%s\t%s\n", note.calendarId.c_str(), note.key.c_str(), note.iCalUid.c_str(),
                     note.done ? "done" : "sent");
    return closeWritten(file);
}

// Missing input, a failed request and an answer that is not JSON all give Unknown. Keep that apart
// from No, since sending an event again on an Unknown could store it twice.
EventHeld eventHeldInCalendar(GoogleState &state, const std::string &calendarId, const std::string &iCalUid,
                              std::string &eventId) {
    eventId.clear();
    if (calendarId.empty() || iCalUid.empty())
        return EventHeld::Unknown;
    if (!CalendarRequest(state, "calendars/" + urlEscaped(calendarId) + "/events", "&iCalUID=" + urlEscaped(iCalUid)))
        return EventHeld::Unknown;
    const connector::JsonPointer answer = connector::parseJson(pageText(state));
    if (!answer)
        return EventHeld::Unknown;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, connector::memberArray(answer.get(), "items")) {
        if (!connector::memberText(item, "recurringEventId").empty())
            continue;
        eventId = connector::memberText(item, "id", kEventIdLimit);
        if (!eventId.empty())
            return EventHeld::Yes;
    }
    return EventHeld::No;
}

} // namespace qp::google
