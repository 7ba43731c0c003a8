// The recurrence rule of a GroupWise calendar item (the schema's
// RecurrenceRule: frequency, count or until, interval, days of the week
// with their occurrence, days of the month, months) read into the record's
// recurrence fields.
#pragma once

#include <cstdio>

#include "qp/message_record.h"

namespace qp::gws {

// The recurrence rule, read from `answer` after its "<gwt:rrule>" line up
// to "</gwt:rrule>" (or the end of the file), into the record's recurrence
// fields. GroupWise counts months from 0, the record from 1; a day
// occurrence of -1 (the last) becomes the record's Index 5.
void readRecurrenceRule(std::FILE *answer, ItemFields &fields);

// The completion of a yearly rule, once the whole item was read: a rule
// without month or day takes both from the start date.
void completeYearlyRule(ItemFields &fields);

} // namespace qp::gws
