// The appointment writer: a record of object type 2 becomes one GroupWise
// appointment in the calendar InitWrite chose, with subject, place, dates,
// priority, the text body with the attendee text, the organizer and the
// attendees with their response states, the recurrence rule and the
// attachments.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// Creates the appointment of `record`; `workDir` ends in "/". Returns 0
// when the server created it, 1234 (WriteMsgItemFailed) otherwise, with a
// "QP Warning:" naming it.
int CreateAppointmentItem(GwsState &state, MessageRecord &record, const std::string &workDir);

// Writes the rrule element of the series in `record` into `request`.
void WriteRecurrenceRule(const GwsState &state, const MessageRecord &record, std::FILE *request);

// The count the rrule carries: `Occurrences` for a series ending after a
// count, else worked out from the days the series spans (an until date's
// distance from the range start, or /D340 or 3,650 or 1,460 days without an
// end) for its kind; at least 1 in that case. `now` stands for a missing
// range start.
int recurrenceCount(const MessageRecord &record, int noEndRecurrenceDays, FILETIME now);

} // namespace qp::gws
