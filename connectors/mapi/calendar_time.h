// The time conversions of the calendar writers, each named once. A calendar
// structure counts whole minutes since 1601-01-01 in some local time; which
// local time depends on the field, so every field names its conversion:
//
//  - Windows local: the machine zone's offset as it is now (its daylight
//    hour when today is in daylight time), applied to any date, the way
//    Windows' FileTimeToLocalFileTime does;
//  - job local: minus the job's bias, without daylight (the engine's
//    com_FileTimeToLocalFileTime);
//  - zone local: the date's own rules of the machine zone (daylight when
//    the date itself is in daylight time).
#pragma once

#include <cstdint>

#include "qp/time_types.h"

namespace qp::exh {

inline constexpr std::int64_t kMinutesPerDay = 1'440;

// The job's two minute values (UTC = local + bias; the daylight bias is
// added in daylight time), the session's copies of the engine's setting.
struct JobTimeBias {
    int bias = 0;
    int daylightBias = 0;
};

// Whole minutes since 1601 of a FILETIME, and back (0 for none or below).
std::int64_t minutesOf(FILETIME time);
FILETIME fileTimeOfMinutes(std::int64_t minutes);
// The start of the day of a minute count.
inline std::int64_t dayOfMinutes(std::int64_t minutes) { return minutes - minutes % kMinutesPerDay; }
inline std::int64_t dayOf(FILETIME time) { return dayOfMinutes(minutesOf(time)); }

// The three conversions of a UTC time.
FILETIME windowsLocal(FILETIME utc);
FILETIME jobLocal(FILETIME utc);
FILETIME zoneLocal(FILETIME utc);
// Whether the time is in daylight time of the machine zone (the engine's
// com_DateIsDST with the local zone).
bool inDaylightTime(FILETIME time);

// A time moved by signed minutes; a time without a high half (no date)
// stays as it is, a result before 1601 becomes 0.
FILETIME movedByMinutes(FILETIME time, std::int64_t minutes);

} // namespace qp::exh
