// FILETIME building and formatting for the engine's time exports, and
// setting the machine's clock.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "qp/time_types.h"

namespace qp::engine {

// A year below 100 is a two-digit year: below 80 means 20xx, 80 to 99 19xx.
int expandTwoDigitYear(int year);

// The FILETIME of that calendar time (0 milliseconds, no time-zone
// conversion; two-digit years expanded); nothing for an impossible date.
std::optional<FILETIME> fileTimeFromCalendar(int month, int day, int year, int hour, int minute, int second);

enum class FileTimeStyle {
    Numeric,  // "%02d/%02d/%04d %02d:%02d:%02d", month first
    DayFirst, // the same with the day first (French locale 1036)
    Spelled   // "Mar 05, 2024 09:07:03"
};
// The system's default locale that writes the day before the month.
inline constexpr unsigned kFrenchLocale = 1036;

// The numeric style com_FormatFILETIME writes for a locale number (its low
// 16 bits count): day first for kFrenchLocale, else month first.
FileTimeStyle fileTimeStyleForLocale(unsigned locale);

// The time as text, without time-zone conversion. A value that cannot be
// converted, or whose month, day or year is beyond 12, 31 or 2100, shows the
// date 1 January 1601 (with the time of day the conversion gave).
std::string formatFileTime(const FILETIME &fileTime, FileTimeStyle style);

// Sets the machine's clock (UTC) through the platform clock, trying up to
// `attempts` times. The failure of the last attempt.
Status setMachineClock(const SYSTEMTIME &utc, int attempts = 100);

} // namespace qp::engine
