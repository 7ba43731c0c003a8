// The calendar writer: calendar records become events of one Google
// calendar of the account. InitWrite of a calendar folder picks the target
// calendar (by name, the primary, a resource calendar, or one it creates
// under /D283); WriteMsg of an entry sends one request, events.import
// (events.insert with invitations under /D207), whose answer is the item's
// result, and for a series with changed or cancelled instances lists the
// series' instances and updates each of them; CloseWrite frees the notes.
//
// Results of WriteCalendarEvent: 1 stored (or skipped by the organizer
// rules), 1234 the event failed (its error document in "calerr%d.js" in
// the debug folder). Nothing is stored twice: see calendar_event_note.h.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// InitWrite of a calendar folder: sets the target calendar of the folder.
// 0, or 1 when the calendar list cannot be read.
int InitConvertCalFolder(GoogleState &state, const std::string &workDir, const std::string &folderName);

// WriteMsg of a calendar entry: 1 or 1234 as above.
int WriteCalendarEvent(GoogleState &state, MessageRecord &record, const std::string &workDir);

// Updates the instances of the stored series `eventId` from the record's
// breakouts, each found by its id in `instances` (the items of every page
// of the instances list). Returns 0.
int writecalbreakouts(GoogleState &state, MessageRecord &record, const std::string &workDir, const std::string &eventId,
                      const cJSON *instances);

// CloseWrite of a calendar or task folder: frees the notes and forgets the
// settled events of the note. Returns 0.
int FreeNotesBuffer(GoogleState &state);

// The id of an instance of `eventId` that began at `original` (UTC):
// "<id>_YYYYMMDDTHHMM00Z", or "<id>_YYYYMMDD" for an all-day series.
std::string instanceId(const std::string &eventId, FILETIME original, bool allDay);

} // namespace qp::google
