// `SetCalendarNamedProp`: one numeric named property of the calendar,
// task, meeting or note property sets, looked up (created when new) and
// set alone on a MAPI object. The calendar, task and recurrence writers
// set their named properties one by one through here.
#pragma once

#include <string_view>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The property set, by its number.
enum class CalendarSet {
    Appointment = 0, // PSETID_Appointment
    Common = 1,      // PSETID_Common
    Task = 2,        // PSETID_Task
    Meeting = 3,     // PSETID_Meeting
    Note = 4,        // PSETID_Note
};

// The kind of value, by its number.
enum class CalendarValue {
    Text8 = 1,   // 8-bit text: the text value as it is
    Long = 2,    // the integer value
    Binary = 3,  // the text value read as hexadecimal digit pairs
    Time = 5,    // the time value
    Boolean = 6, // TRUE when the integer value is not 0
    Double = 7,  // the integer value divided by 100
    Unicode = 8, // UTF-16 text: the text value (UTF-8) converted
};

// Sets one property. A failed lookup logs "QP Warning: Cannot resolve
// GetIDsFromNames for propID <id>" and sets nothing; a failed setting logs
// "QP Warning: SetProps (<label>) failed for propID <id>, error=<result>"
// (the label is 2 but for the one place that logs 1). Returns 0 always:
// the caller goes on with its next property.
int SetCalendarNamedProp(ExhState &state, CalendarSet set, mapi::IMAPIProp *object, LONG id, std::string_view text,
                         LONG integer, FILETIME time, CalendarValue kind, int failureLabel = 2);

} // namespace qp::exh
