// The names of the contacts, calendar and tasks folders the connector
// reads from or writes to when a job names no folder of its own: the
// logon's Misc text for the class its AdrType asks for, else the first
// top-level folder of that class in the table (the names the distinguished
// folders gave come earlier still), else "Contacts", "Calendar", "Tasks";
// and the texts of the attendee list the calendar items carry.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Settles ContactsFolderName, CalendarFolderName and TasksFolderName (in
// the settings) and logs them. `misc` is the logon's Misc text, `adrType`
// its AdrType (1 to 98 contacts, 99 calendar, 100 tasks).
void settleClassFolderNames(EwsState &state, const std::string &misc, int adrType);

// The attendee-list texts from the language file's "[EWS:gAttendee]"
// section (heading and the four response words, separated by ";"), the
// built-in English ones where it gives none.
LogonValues::AttendeeTexts loadAttendeeTexts();

// The texts of one language line; the defaults stand where a part is
// missing.
LogonValues::AttendeeTexts attendeeTextsOf(const std::string &line);

} // namespace qp::ews
