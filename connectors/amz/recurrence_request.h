// The series of a WorkMail calendar entry as its CreateItem carries it:
// the t:Recurrence element (one of the seven patterns, then the range
// from the series start's local date) and the zone elements after it,
// StartTimeZone and EndTimeZone on servers above version 14, else
// MeetingTimeZone (none for a daily series).
#pragma once

#include <cstdio>
#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The most occurrences a numbered series keeps: yearly 100, monthly 1,200,
// weekly and every weekday 5,200, daily 36,500; 0 for other types.
int occurrenceLimit(int recurType);

// The Recurrence element and the zone elements of `record` (RecurType 1
// to 7); lowers Occurrences in the record to the type's limit. "" for a
// RecurType outside 1 to 7.
std::string recurrenceXml(const AmzState &state, MessageRecord &record);

// Appends recurrenceXml to the open request file. Returns 1 when anything
// was written.
int WriteRecurrence(const AmzState &state, std::FILE *request, MessageRecord &record);

} // namespace qp::amz
