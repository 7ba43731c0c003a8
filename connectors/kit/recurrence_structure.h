// The binary recurrence structure of a recurring appointment (the
// AppointmentRecurrencePattern of the published Exchange calendar protocol,
// [MS-OXOCAL] 2.2.1.44, which Outlook keeps in PidLidAppointmentRecur) read
// into the record's recurrence fields and its breakouts: the deleted and
// the changed instances. Every reader of Outlook data (a PST or OST file,
// a MAPI store) reads it through here.
//
// The structure counts time in whole minutes since 1601-01-01 in the
// appointment's own local time; the record keeps UTC. The caller gives the
// offset between the two (UTC = local + bias minutes) and, when it knows
// the zone's daylight rule, the daylight test and bias.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "qp/message_record.h"

namespace qp::connector {

struct RecurrenceClock {
    std::int32_t biasMinutes = 0; // UTC = local + biasMinutes
    // Whether a UTC time (minutes since 1601) falls in daylight time, and
    // the minutes by which daylight time moves the clock; null: no daylight
    // rule (the bias holds all year).
    std::function<bool(std::int64_t)> inDaylight;
    std::int32_t daylightBiasMinutes = -60;
};

// What reading a structure came to.
enum class RecurrenceRead {
    Read,             // the fields and breakouts are filled
    NotRead,          // a pattern this reader does not know: RecurType stays 0
    TooShort,         // the structure ends inside its fixed fields: RecurType stays 0
    TooManyDeletions, // more than 5,000 deleted instances: logged, RecurType 0
};

// Fills RecurType, Interval, Index, DaysOfWeek, Month, Day, EndType,
// Occurrences and UntilDate of `record` and adds one breakout
// (com_AllocBreakout, as many as the record takes) per deleted instance,
// each marked changed (Deleted 0) with its new Start and End when the
// structure's exception list or its modified dates name it. Never reads
// past `structure`. A structure of more than 5,000 deleted instances logs
// "QP Warning: Invalid recur block found, nExcepts=<n>, breakout
// count=<b>" and leaves the record without recurrence or breakouts.
RecurrenceRead ReadRecurrence(std::span<const std::uint8_t> structure, MessageRecord &record,
                              const RecurrenceClock &clock);

// The StartTimeOffset of a structure (the series' start as minutes after
// local midnight), when the structure reaches it.
std::optional<std::uint32_t> RecurrenceStartTimeOffset(std::span<const std::uint8_t> structure);

// The month (1 to 12) in which a yearly pattern's FirstDateTime (minutes
// from the start of a non-leap year) falls.
int MonthFromMinutes(std::uint32_t minutes);

} // namespace qp::connector
