// `WriteRecurrence`: a recurring calendar entry's or task's rule and
// exceptions written as the binary recurrence structure of the published
// Exchange calendar protocol (the AppointmentRecurrencePattern of
// PidLidAppointmentRecur; a task keeps the same structure in
// PidLidTaskRecurrence), with the companion properties of each form.
//
// The structure counts whole minutes since 1601 in local time; which local
// time each field takes is named beside it (calendar_time.h). It is built
// in a growable buffer and written whole, however many exceptions it
// carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connectors/mapi/calendar_time.h"
#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

enum class RecurrenceForm {
    Task = 0,        // PidLidTaskRecurrence and PidLidTaskFRecurring only
    Appointment = 1, // the structure, the zone and the descriptions
};

// The smallest structure written; shorter ones are padded with zeros.
inline constexpr std::size_t kRecurrenceMinimumSize = 132;
// The EndDate of a series without an end.
inline constexpr std::uint32_t kNoEndDate = 0x5AE980DF;

// What the writer puts on the message.
struct RecurrenceValues {
    std::vector<std::uint8_t> structure;      // the recurrence structure, whole
    std::vector<std::uint8_t> timeZoneStruct; // 48 bytes of the machine zone
    std::string description;                  // "every week for 10 occurrences"
    std::string timeZoneDescription;          // "(UTC+01:00)" or "UTC"
    FILETIME clipStart{};                     // the start given
    FILETIME clipEnd{};                       // UntilDate after its default
    std::int32_t duration = 0;                // D: end minus start, minutes
    std::int32_t recurrenceType = 0;          // PidLidRecurrenceType
    std::uint32_t startTimeOffset = 0;
};

// Orders two breakouts by OriginalDate: below 0, 0 or above 0.
int CompareBreakoutDates(const BreakoutRecord *a, const BreakoutRecord *b);

// Applies the writer's changes to `record` (breakouts sorted by
// OriginalDate and moved to local time, Occurrences 1 for a date-ended
// series without a count, a missing UntilDate as 2099-12-31 08:00,
// TimeZoneName emptied, Interval at least 1) and builds the values from
// the record and `start` (a copy of its StartDate). Nothing for a RecurType
// outside 1 to 7: then the record is left as it was and a "QP Warning:"
// line names the RecurType.
std::optional<RecurrenceValues> BuildRecurrence(MessageRecord &record, FILETIME start, const JobTimeBias &job);

// Builds the values and sets the form's properties on `message` through
// SetCalendarNamedProp, in their order. `end` is the caller's copy of
// EndDate (not used: the duration comes from the record).
void WriteRecurrence(ExhState &state, MessageRecord &record, mapi::IMAPIProp *message, FILETIME start, FILETIME end,
                     RecurrenceForm form);

} // namespace qp::exh
