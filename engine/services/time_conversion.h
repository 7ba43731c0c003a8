// The engine's FILETIME kit: shifting by minutes, the job's UTC and local
// time, a named zone's standard time, differences in minutes and the test
// for unusable dates.
//
// A FILETIME whose high half is 0 is "no date": the shifting and converting
// functions hand it back unchanged (except utcToJobLocal). Results that
// would fall before 1601 become 0 rather than wrapping around.
#pragma once

#include <string_view>

#include "engine/services/daylight_saving.h"
#include "engine/services/timezone_database.h"
#include "qp/time_types.h"

namespace qp::engine {

// True for "no date" (high half 0).
inline bool isNoDate(const FILETIME &ft) { return ft.dwHighDateTime == 0; }

// The time plus `minutes`; no date unchanged.
FILETIME offsetByMinutes(const FILETIME &time, long long minutes);
// UTC to the job's local wall-clock time: minus JobBias, and minus
// JobDaylightBias when the machine's zone has daylight time then. No date is
// converted too.
FILETIME utcToJobLocal(DaylightState &state, const FILETIME &utc, const JobZoneBias &bias,
                       const TimeZoneDatabase &database);
// The job's local wall-clock time to UTC: read as daylight time when that
// instant is daylight time of the machine's zone, else as standard time (so
// the hour skipped in spring is standard time and the repeated hour in
// autumn is daylight time). No date unchanged.
FILETIME jobLocalToUtc(DaylightState &state, const FILETIME &local, const JobZoneBias &bias,
                       const TimeZoneDatabase &database);
// UTC to a named zone's standard time (JobBias when the zone is unknown).
FILETIME utcToZoneStandard(const FILETIME &utc, std::string_view zoneName, const JobZoneBias &bias,
                           const TimeZoneDatabase &database);
// b minus a in whole minutes, truncated toward zero and held in an int; 0
// when either is no date.
int differenceInMinutes(const FILETIME &a, const FILETIME &b);
// True when the date is unusable: it cannot be broken down, its year is
// 1601 or after 2100, or a field is out of range.
bool isUnusableDate(const FILETIME &time);

} // namespace qp::engine
