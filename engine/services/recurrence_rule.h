// The iCalendar RRULE value of a calendar record's recurrence fields, for
// writers whose target takes a recurrence rule as text (com_Genrrule).
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::engine {

// The RRULE value (without "RRULE:") of the series the record's fields
// describe; empty when RecurType is 0 or unknown. The parts come in this
// order: FREQ, UNTIL (EndType 1) or COUNT (EndType 0), INTERVAL, BYDAY,
// BYMONTHDAY, BYMONTH. Two fields are changed on the way, as every caller
// of the export expects: an Index of 5 (last) becomes -1, an Interval of 0
// becomes 1.
//
// UNTIL is UntilDate (UTC) moved one day earlier for an all-day entry and
// one day later for the yearly kinds, so that an all-day yearly series
// keeps its date. BYDAY of the n-th weekday kinds carries Index before the
// first day only ("BYDAY=2MO,WE").
std::string recurrenceRuleText(ItemFields &fields);

} // namespace qp::engine
