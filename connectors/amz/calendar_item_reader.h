// ReadCalendarItem: one WorkMail calendar entry (a GetItem answer of
// AllProperties with a text body and the meeting's global object id, in
// the stored line layout) as a calendar record: its fields, the series
// (ReadRecurrence), categories, organizer and attendees (ReadAttendees),
// its attachments and the changed and deleted occurrences of a series
// (ReadOccurrences).
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// What the occurrences of a series came to.
struct OccurrencesRead {
    int added = 0;   // breakouts added
    int dropped = 0; // occurrences beyond the record's 512 breakouts
};

// What reading one entry came to.
struct CalendarItemRead {
    int result = 0;                // 1 read; 0 the answer cannot be opened or read
    bool attachmentFailed = false; // a GetAttachment failed: the entry is not to be written
    OccurrencesRead occurrences;
};

// Reads the GetItem answer `path` into `record` (which the caller reset);
// attachments are fetched into `workDir`. The AdjacentMeetings and
// ConflictingMeetings are removed first, so nothing of another entry is
// taken. Without a UID the meeting's global object id (PropertyId 3) in
// lower-case hexadecimal is the UID. An organizer whom no recipient names
// is added as a recipient of type 31 with status 1 when the entry has
// recipients.
CalendarItemRead ReadCalendarItem(AmzState &state, const std::string &path, MessageRecord &record,
                                  const std::string &workDir);

// The series of an entry whose CalendarItemType is "RecurringMaster": the
// pattern (the MeetingTimeZone's own rules removed first; a DayOfWeekIndex
// that names no week is taken as the first), the range (numbered: EndType
// 0 and Occurrences; no end: 2; end date: 1 and UntilDate), and when the
// UntilDate is still null (no end date, or an EndDate that is a date
// without a time) the LastOccurrence's Start. Returns 1 only when the
// UntilDate came from the last occurrence, else 0.
int ReadRecurrence(std::string_view text, MessageRecord &record);

// The attendees of RequiredAttendees (`required` true, type 3) or
// OptionalAttendees (type 11) with their response as status ("Accept" 1,
// "Decline" 2, "Tentative" 3, any other 0; each attendee's own). An
// attendee whose name or address is the organizer's (any case) is added as
// the organizer, type 31 with status 1. Returns 1 when the list exists,
// else 0.
int ReadAttendees(bool required, std::string_view text, MessageRecord &record, std::string_view originalUser);

// The changed occurrences (Deleted 0, their original start, start and
// end; an occurrence without its own End ends after the series' duration)
// and the deleted ones (Deleted 1, the original start) of the item text
// `text` (lines compared whole, any case) as breakouts, at most as many as
// the record holds.
OccurrencesRead ReadOccurrences(MessageRecord &record, std::string_view text);

} // namespace qp::amz
