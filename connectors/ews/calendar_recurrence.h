// The recurrence of an EWS calendar entry (a RecurringMaster's Recurrence
// element, in the line layout of xml_response.h) as the record's series
// fields: the pattern (RecurType, Interval, Day, DaysOfWeek, Index, Month)
// and the range (EndType, Occurrences, RecurrenceStartDate, UntilDate).
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::ews {

// What ReadRecurrence found wrong in a series it cannot carry: empty when
// the series was read (or the entry is no series).
struct RecurrenceProblem {
    std::string text; // "its DayOfWeekIndex "Fifth" names no week", ...
    bool any() const { return !text.empty(); }
};

// The pattern of a series' `text` (the MeetingTimeZone removed): the first
// of the six pattern elements found (any case; yearly on a date, yearly on
// a weekday, monthly on a date, monthly on a weekday, weekly, daily) sets
// RecurType and, from its position on, Interval (not for the yearly ones),
// Day, Month, DaysOfWeek and Index (a DayOfWeekIndex holding "Last" 5,
// else "Fourth" ... "First" 4 to 1, else 0). Returns the DayOfWeekIndex
// text of a relative pattern, else "". The WorkMail reader reads the same
// answers through this.
std::string ReadRecurrencePattern(std::string_view text, MessageRecord &record);

// Fills the series fields from an entry's `text` when its CalendarItemType
// is RecurringMaster (any case); the MeetingTimeZone's transition rules
// never answer for the pattern. Yearly patterns leave Interval 0. A range
// without an end date takes the LastOccurrence's Start as UntilDate. A
// DayOfWeekIndex other than First ... Fourth and Last, or a range date that
// is no date, is reported in `problem` (the series cannot be carried).
// Returns 0 when the entry is no series or its range was complete, else the
// result of the last date read (1 read, 0 not a date).
int ReadRecurrence(std::string_view text, MessageRecord &record, RecurrenceProblem &problem);

} // namespace qp::ews
