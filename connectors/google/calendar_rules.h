// Time-zone names and recurrence rules of Google calendars: the toolkit's
// zone-name table, iCalendar date-time parser and RRULE reader
// (toolkit/timezone_names.h, toolkit/ical_datetime.h,
// toolkit/recurrence_reader.h) with this connector's settings. Times
// without a zone are the job's local time: the logon's gBias and
// gDaylightBias, with the machine zone's daylight rules (no VTIMEZONE is
// ever read here, so the zone block stays empty).
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"
#include "qp/time_types.h"
#include "toolkit/recurrence_reader.h"
#include "toolkit/timezone_names.h"
#include "toolkit/toolkit_settings.h"

namespace qp::google {

using toolkit::ParseWeekdayMask;
using toolkit::TimeZoneNameToOffset;

// The toolkit's settings for the calendar pieces: LocalBias := gBias,
// LocalDaylightBias := gDaylightBias; everything else as the toolkit's
// defaults.
toolkit::ToolkitSettings calendarToolkitSettings(const GoogleState &state);

// The Windows display text of a Google (IANA) zone name: the text of the
// zone index TimeZoneNameToOffset gives ("America/New_York": "(UTC-05:00)
// Eastern Time (US & Canada)"); "" for a name without one.
std::string IanaToWindowsZone(std::string_view ianaName);

// ParseICalDateTime (toolkit/ical_datetime.h) with this connector's
// settings: ":20240105T093000Z" is UTC, ":20240105T093000" the job's local
// time, ";VALUE=DATE:20240105" 12:00 of that day (result 1).
int ParseICalDateTime(const GoogleState &state, std::string &text, FILETIME &out);

// ParseRecurrenceRule (toolkit/recurrence_reader.h) with this connector's
// settings: an event's RRULE value ("FREQ=WEEKLY;BYDAY=MO") fills the
// record's recurrence fields and may move a weekly series' StartDate and
// EndDate to its first weekday. Returns 0.
int ParseRecurrenceRule(const GoogleState &state, std::string &rule, MessageRecord &record);

// AdvanceToMaskedWeekday (toolkit/recurrence_reader.h) on the job's local
// clock.
void AdvanceToMaskedWeekday(const GoogleState &state, int mask, FILETIME &start, FILETIME &end, const FILETIME &limit);

} // namespace qp::google
