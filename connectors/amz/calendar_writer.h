// The WorkMail calendar writer (ObjectType 2): one t:CalendarItem created
// with CreateItem in the target folder, field by field (subject,
// sensitivity, text body, categories, importance, reminder, the all-day
// mark, the migrated marker, start and end, free/busy, location, the
// attendees and the series), asked again after 2, 3 ... seconds (/D261
// times) while the server answers 500 or more; then its attachments, the
// meeting mark (UpdateItem) and the changed and deleted occurrences of a
// series.
//
// Meetings: without /D207 they are created silently and marked as
// meetings; the attendees go with them when /D211 is given or the logon
// user organised them. With /D207 only the organiser's copy is created,
// sent to every attendee (SendOnlyToAll) with the attendees' responses
// appended to its body; a meeting organised by someone else is skipped.
// With /D298 a meeting goes as iCalendar content instead of fields: the
// toolkit's calendar writer renders it (one VCALENDAR, UTC times, with its
// attendees, calendar_rendering.h) and the item holds only that text as
// MimeContent; its deleted and changed instances go in that text, so no
// occurrence is changed afterwards.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The heading of the attendee-responses text in a meeting's body.
inline constexpr const char *kAttendeeResponsesHeading = "------ Attendee Responses ------";

// An all-day date moved to the start of its local day, in UTC: the
// machine's local date at midnight plus gBias minutes, and gDstOffset
// minutes more when that moment falls in daylight saving time.
void AllDayToUtc(const AmzState &state, FILETIME &value);

// The logon user organised the meeting: OrganizerName or OrganizerAddress
// equals gOrigEWSUser (any case).
bool userIsOrganizer(const AmzState &state, const MessageRecord &record);

// The RequiredAttendees (type 3) and OptionalAttendees (type 11) elements,
// leaving out the logon user and attendees named "Unknown" (any case);
// "" when no attendee is left.
std::string attendeesXml(const AmzState &state, const MessageRecord &record);

// Appends the attendee-responses text to the record's text body (a "Message
// Text" part added when there is none). Returns false when the body file
// cannot be written.
bool AppendAttendeeResponses(MessageRecord &record, const std::string &workDir);

// 1 written (also a meeting skipped under /D207); 1234 when the event was
// not created (a refused request, an answer without the new item's id, a
// request file that cannot be made).
int WriteCals(AmzState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
