// The CreateItem request of one calendar entry: the facts about its
// organizer and attendees that steer it, and the CalendarItem XML of one
// pass, written into the request file in the order Exchange validates.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Longest Subject and Location written, in bytes (never inside a UTF-8
// sequence).
inline constexpr std::size_t kCalendarTextLimit = 500;
// Rooms the location invitations (/D313) add at most.
inline constexpr int kLocationInvitations = 10;

struct CalendarFacts {
    bool organizerMatch = false;  // OrganizerName or OrganizerAddress is the mailbox user
    bool actsAsOrganizer = false; // organizerMatch, or the source is a Notes system (5)
    bool hasRecipients = false;
    bool realAttendee = false; // a To or Cc recipient not named "Unknown"
    int resources = 0;         // resource recipients (only when actsAsOrganizer)
    int attendees = 0;         // To recipients (only when actsAsOrganizer)
    std::string invitationMode = "SendToNone";
};

// Works out the facts (and logs the organizer line when acting as one).
CalendarFacts calendarFacts(const EwsState &state, const MessageRecord *record);

// What a pass of the request writer changes.
struct CalendarPass {
    bool first = true;     // the attendee list goes into the body on the first pass only
    bool html = true;      // the HTML body part, when the record has one
    bool filter = false;   // the character filter on the body
    bool laterEnd = false; // the series' range ends a day later
};

// What identifies the written entry in the target folder, for the
// look-up after a lost answer: the global object id (Base64) when the
// request carries one, the subject, start and end as written.
struct CalendarKey {
    std::string globalObjectId, subject, start, end;
};

enum class CalendarRequest {
    Written,
    Skipped, // /D207: a meeting of another organizer; the file is closed, nothing to send
    NoFile   // the request file could not be created or written
};

// XML-escaped with all five entities.
std::string calendarEscaped(std::string_view text);

// One attendee as the schema orders it: Attendee, Mailbox (Name and
// EmailAddress when not empty, escaped), then its ResponseType.
std::string calendarAttendeeXml(const RecipientRecord *recipient);

// Writes the request file `path` anew for `record` (its body parts in
// `workDir`). Sets the logon's all-day zone context for the entry's
// requests (gTimeZoneContext, gEventZoneId). Changes the record as the
// writer does: UID (meeting identity) and the series fields. `key`, when
// given, receives the entry's look-up key.
CalendarRequest WriteCalendarRequest(EwsState &state, MessageRecord *record, const CalendarFacts &facts,
                                     const CalendarPass &pass, const std::string &path, const std::string &workDir,
                                     CalendarKey *key = nullptr);

} // namespace qp::ews
