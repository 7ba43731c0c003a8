// The calendar writer's pieces for a series and its people: the
// Recurrence element of a recurring record (pattern, range and the
// series' zones), an attendee's ResponseType, the dates of an entry as the
// request writes them, and the move of a past series into this week.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The largest NumberOfOccurrences of each pattern (RecurType 1 ... 7).
int largestOccurrences(int recurType);

// The Recurrence element of `record` with, from Exchange 2013 (version 15)
// on, the series' StartTimeZone and EndTimeZone after it. Changes the
// record as it goes: Interval 0 becomes 1, Index -1 becomes 5, UntilDate
// no earlier than the local start, Occurrences at most the pattern's
// largest. The range ends on UntilDate's date in the entry's zone;
// `laterEnd` moves it one day later.
// `zonesWritten` says whether the zone elements were written. A RecurType
// or EndType the element cannot carry gives "" (the entry goes as a single
// one, with a "QP Warning:").
std::string ewsRecurrenceXml(const EwsState &state, MessageRecord *record, bool laterEnd, bool &zonesWritten);

// Appends ewsRecurrenceXml to the open request file. Returns 1 when the
// zone elements were written, else 0.
int WriteEwsRecurrence(std::FILE *file, const EwsState &state, MessageRecord *record, bool laterEnd);

// "<t:ResponseType>%s</t:ResponseType>\n" with the schema's word for an
// attendee's Status: 0 NoResponseReceived, 1 Accept, 2 Decline, 3
// Tentative, any other Unknown.
std::string responseTypeXml(int status);
void WriteResponseType(std::FILE *file, int status);

// A UTC date moved into the machine's local time as the series and the
// all-day dates take it: the standard offset, one hour more when the date
// falls in daylight time.
FILETIME machineLocalDate(const FILETIME &utc);

// The first day on or after today (UTC, the platform clock) that falls on
// the weekday of `date`, at the UTC time of day of `date`.
FILETIME MoveToCurrentWeek(const FILETIME &date);

} // namespace qp::ews
