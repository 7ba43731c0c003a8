// Daylight-saving tests on Windows-style yearly rules: for the machine's
// zone, for a calendar entry's own zone (ZoneRuleBlock) and for a zone of
// the time-zone database.
//
// A rule names the n-th weekday of a month (n = 5: the last) at an hour and
// minute of wall-clock time. The daylight rule's time is standard time; the
// standard rule's time is daylight time, so a test compares the standard
// start moved by the daylight bias, and the hour after the autumn change is
// standard time. The tests take the transitions of the calendar year of the
// given time.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/services/timezone_database.h"
#include "qp/com_time.h"
#include "qp/time_types.h"

namespace qp::engine {

// The job's zone offsets: what every test of the job's local time reads.
struct JobZoneBias {
    int timeZoneBias = 0; // minutes, UTC = local standard + bias (JobBias)
    int daylightBias = 0; // minutes added in daylight time (JobDaylightBias)
};

struct DaylightState {
    // Written by every daylight test: 1 when, in the tested year, daylight
    // time starts before standard time (northern order), else 0.
    int daylightInsideYear = 0;
};

// The wall-clock moment (FILETIME ticks) of a yearly rule in `year`: the
// occurrence-th weekday of the month (the last one when the month has fewer,
// or for an occurrence of 0 or above 4) at the rule's hour and minute;
// seconds are not read, nor is a year in the rule. 0 (no date) when the
// month is not 1..12 or the weekday not 0..6.
std::uint64_t transitionMoment(const SYSTEMTIME &rule, std::int64_t year);

// 1 when the UTC time is in daylight time, else 0 (com_DateIsDST):
//   - a block named "E. South America Standard Time" is tested by that
//     zone's database entry (zoneDateIsDaylight);
//   - a block with a name and usable StandardStart and DaylightStart dates:
//     the month and day of each, in the year of the time, at 00:00;
//   - otherwise the machine's zone rules, read afresh.
// The local standard time is the time minus JobBias; the standard start is
// moved by JobDaylightBias. Unusable transitions give 0.
int dateIsDaylight(DaylightState &state, const FILETIME &utc, const ZoneRuleBlock *block, const JobZoneBias &bias,
                   const TimeZoneDatabase &database);

// 1 when the UTC time is in daylight time of the named zone of the
// database, else 0 (com_TZDateIsDST). An empty or unknown name tests the
// machine's zone and reports JobDaylightBias. A zone without daylight time
// gives 0 and leaves *daylightBias alone. *daylightInsideYear starts at 1.
// Out pointers may be null.
int zoneDateIsDaylight(DaylightState &state, const FILETIME &utc, std::string_view zoneName, int *daylightBias,
                       int *daylightInsideYear, const JobZoneBias &bias, const TimeZoneDatabase &database);

// For the machine's zone: 1 when the time falls on the day of the year's
// first transition, 2 on the day of the second, else 0.
int dateIsTransitionDay(const FILETIME &time);

} // namespace qp::engine
