// `ReadRecurrence`: the binary recurrence structure of a recurring
// appointment (PidLidAppointmentRecur) as the calendar reader of this
// connector reads it: the structure is checked whole first, then read by
// the connector kit's reader on the job's clock (UTC = local + JobBias,
// with JobDaylightBias in daylight time of the machine zone).
//
// A structure whose lists or counts reach past its end is not read at all
// (the entry goes on without recurrence); one whose exception entries are
// damaged from some point on is read without the changed instances that
// cannot be read, which then stay ordinary occurrences of the series. Each
// case logs a "QP Warning:" naming the entry.
#pragma once

#include <cstdint>
#include <span>

#include "connectors/kit/recurrence_structure.h"
#include "connectors/mapi/calendar_time.h"
#include "qp/message_record.h"

namespace qp::exh {

// The month (1 to 12) of a yearly pattern's FirstDateTime (minutes from
// the start of a non-leap year): 1 below 44,640, then the month whose start
// is the last one not above it.
using connector::MonthFromMinutes;

enum class RecurrenceOutcome {
    Read,                      // the fields and every breakout are filled
    ReadWithoutSomeExceptions, // read; changed instances that could not be read left out
    NotRead,                   // an unknown pattern, or a damaged structure: no recurrence
    TooManyDeletions,          // more than 5,000 deleted instances: the kit's warning, no recurrence
};

// Fills the record's recurrence fields (RecurType, Interval, Index,
// DaysOfWeek, Month, Day, EndType, Occurrences, UntilDate) and appends a
// breakout per deleted or changed instance (at most as many as the record
// takes). Never reads outside `structure`.
RecurrenceOutcome ReadRecurrence(std::span<const std::uint8_t> structure, MessageRecord &record,
                                 const JobTimeBias &job);

} // namespace qp::exh
