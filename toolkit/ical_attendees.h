// Organizer and attendees of a calendar entry: the attendee line reader
// (ParseIcsAttendee) and the toolkit's own calendar-recipient hook, which a
// host that supplies none gets (DefaultAddCalendarRecipient).
#pragma once

#include <string>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// What an attendee line gives.
struct IcsAttendee {
    std::string name;
    std::string address;
    std::string roomName;        // the name of a CUTYPE=ROOM attendee
    int recipientType = RecipTo; // RecipCc for ROLE=OPT-PARTICIPANT
    int status = 0;              // 0 none, 1 accepted, 2 declined, 3 tentative
};

// Reads the attendee of `line` (an ATTENDEE or X-MIRA-EXTERNALATTENDEE
// property line; every parameter name is found anywhere in it, in any
// case):
//  - the name after "CN=" (a quoted one up to its closing quote, else up
//    to ";" or ":", at most 500 characters, backslashes and quotes dropped, trailing
//    blanks removed; one in apostrophes loses them);
//  - the address after "X-Z1UZ-EMAIL=", else "mailto:", else "email=";
//  - RecipCc for ROLE=OPT-PARTICIPANT, else RecipTo; the PARTSTAT.
// Returns 0 (no recipient) when IndividualAttendeesOnly is set and the line
// has no CUTYPE=INDIVIDUAL, or for a CUTYPE=ROOM attendee, whose name goes
// to roomName; else 1, an empty name taking the address.
int ParseIcsAttendee(const ToolkitSettings &settings, const std::string &line, IcsAttendee &attendee);

// The calendar-recipient hook of a host that supplies none (the toolkit's
// CalendarRecipientHook; `name` is a NUL-terminated text that may be
// changed in place, never made longer):
//  1. a name holding "!uuid!" and a later "!" loses that stretch; the
//     record's IsOrganizer becomes 1 when `organizer` is set and the text
//     after that "!" up to ">" is empty, else 0;
//  2. with no address, a name of the form `name <address>` gives both;
//  3. one recipient is added (com_AllocRecip): Type RecipOrganizer for the
//     organizer, else `recipientType`; the status; the first 120
//     characters of the name; the address. Nothing is added when the
//     record has no room.
// Returns 0.
int DefaultAddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                                int recipientType);

// Calls the host's hook (or the default) with copies of the texts.
void addCalendarRecipient(ToolkitState &state, MessageRecord &record, const std::string &name,
                          const std::string &address, int organizer, int status, int recipientType);

} // namespace qp::toolkit
