// The date and calendar texts of EWS answers: xs:date and xs:dateTime
// values, the DaysOfWeek list and month names.
#pragma once

#include <string>
#include <string_view>

#include "qp/time_types.h"

namespace qp::ews {

// A date ("2024-03-10", "2024-03-10-05:00") or date and time
// ("2024-03-10T08:30:00Z") of an answer as a FILETIME. A time is taken as
// UTC as written (a "Z" or an offset after it is ignored). A date alone is
// 12:00 that day; with an offset and `endOfDay` it is 23:59 local time of
// that offset, in UTC. Returns 1, or 0 for text that is no such date (a
// missing "-" or ":", a field out of range).
int ParseXmlDate(std::string_view text, FILETIME &out, bool endOfDay);

// The DaysOfWeek text of a weekday mask (bit 0 Sunday ... bit 6
// Saturday): "" for 0, "Weekday" for 62, else the day names separated by
// blanks.
std::string DaysOfWeekText(int mask);

// The mask of a DaysOfWeek text: "Weekday" anywhere (any case) gives
// Monday to Friday, and each day name found adds its day; "Day" and
// "WeekendDay" alone give 0. Returns 1.
int ParseDaysOfWeek(std::string_view text, int &mask);

// "January" ... "December" (any case) set `month` to 1 ... 12; another
// text leaves it. Returns 1.
int ParseMonthName(std::string_view text, int &month);

} // namespace qp::ews
