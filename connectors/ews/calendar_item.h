// ReadCalendarItem: one EWS calendar entry (a GetItem answer of
// AllProperties with the meeting's global object id, the principal, the
// comment and the online-meeting URL, in the line layout of
// xml_response.h) as a calendar record: its fields, series, categories,
// organizer, attendees and resources, attachments and occurrences, and in
// delete mode the server-side delete of an entry the system migrated.
#pragma once

#include <string>

#include "connectors/ews/calendar_occurrences.h"
#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What reading one entry came to.
struct CalendarItemRead {
    int result = 0;       // 1 read, 0 the answer cannot be read
    bool deleted = false; // delete mode: the server deleted the entry
    // Why the entry cannot be carried (no start, a date that is no date, a
    // week index that names no week, an attachment GetAttachment did not
    // deliver): the reader names the entry and leaves it out. Empty when
    // it can.
    std::string problem;
    OccurrenceReport occurrences;
    int dateCheck = -1; // delete mode: com_Check_MaxCalDate's answer; -1 not asked
};

// Reads the answer `path` into `record` (which the caller reset).
CalendarItemRead ReadCalendarItem(EwsState &state, const std::string &path, MessageRecord &record,
                                  const std::string &workDir);

} // namespace qp::ews
