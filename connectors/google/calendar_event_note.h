// The note of the events in flight, which keeps a stopped run (or a lost
// answer) from storing an event twice. events.import and events.insert
// store whatever arrives, and every run gives an event a new iCalUID, so an
// event whose answer was lost, or whose record a stop prevented, would be
// stored again by the next run. Before each event request the writer notes
// the calendar, the item's key (its digest) and the iCalUID in the job
// folder ("calendar-event.txt", one "<calendar id>\t<key>\t<iCalUID>\t<state>"
// line each); the line of a stored event says "done" and goes when the next
// event begins, by which time the engine has recorded the stored one. A
// rerun that meets a noted item, and a request whose answer was lost, ask
// the calendar for the noted iCalUID (events.list with iCalUID) before
// sending anything.
#pragma once

#include <string>
#include <vector>

#include "connectors/google/google_state.h"

namespace qp::google {

// The note's path: in the log (job) folder, which outlives a stopped run,
// else in the work folder.
std::string eventNotePath(const GoogleState &state);

// The notes of the file (lines cut short by a kill are passed over).
std::vector<EventNote> readEventNotes(const std::string &path);

// Replaces the file with these notes; removes it when there are none.
// False when it cannot be written.
bool writeEventNotes(const std::string &path, const std::vector<EventNote> &notes);

enum class EventHeld { Yes, No, Unknown };

// Whether the calendar holds an event of this iCalUID, and its id (the
// series or single event, not a changed instance).
EventHeld eventHeldInCalendar(GoogleState &state, const std::string &calendarId, const std::string &iCalUid,
                              std::string &eventId);

} // namespace qp::google
