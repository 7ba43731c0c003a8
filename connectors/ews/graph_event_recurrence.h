// The recurrence of a Graph event ("recurrence": its "pattern" and
// "range", a patternedRecurrence) as the record's recurrence fields.
#pragma once

#include <cjson/cJSON.h>

#include "qp/message_record.h"

namespace qp::ews {

// Sets RecurType, Interval, DaysOfWeek, Index, Month, Day, EndType,
// UntilDate and Occurrences from `recurrence`; nothing when its "pattern"
// or "range" is missing or the pattern's type is none of the six Graph
// knows. An "endDate" range without a time of day ends at the time of day
// of the record's StartDate, which must be set first. Returns true when
// the record became recurring.
bool ParseGraphRecurrence(MessageRecord &record, const cJSON *recurrence);

} // namespace qp::ews
