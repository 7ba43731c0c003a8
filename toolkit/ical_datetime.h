// Date-times and durations of calendar properties: a DTSTART, DTEND, UNTIL
// or RECURRENCE-ID value with its TZID, "Z" or date-only form turned into a
// UTC FILETIME, and an alarm trigger turned into minutes.
//
// Zones are found by name with the zone-name table (timezone_names.h) and
// tested for daylight saving with the engine's services: a named zone of
// the Windows zone database by its own rules, a time without zone by the
// current entry's VTIMEZONE dates (its ZoneRuleBlock) or else by the
// machine's zone.
#pragma once

#include <string>
#include <string_view>

#include "qp/com_time.h"
#include "qp/message_record.h"
#include "qp/time_types.h"
#include "toolkit/toolkit_settings.h"

namespace qp::toolkit {

// Reads the date-time of a property from `text`, the property line after
// its name: its parameters, a ":" and the value, as in
// ";TZID=Europe/Berlin:20240105T100000". The value begins after the last ":"
// that a digit follows and ends at the next ";", where `text` is cut. Its
// fields are read by position (yyyymmddThhmm; seconds are not read):
//  - a date (with "VALUE=DATE:", or a value of just eight digits) is that
//    day at 12:00, not moved (result 1): noon UTC is the same date on the
//    local clock of every zone from UTC-11 to UTC+11;
//  - with a TZID: the time is moved by the zone's standard offset from the
//    zone-name table ("GMT +0100..." is "W. Europe Standard Time"; a name
//    the table does not know has offset 0, or the entry's StandardOffset
//    when it is the entry's zone). A zone of the Windows zone list becomes
//    the entry's ZoneName, and when that zone (empty: the machine's) is in
//    daylight time then, the time is moved by its daylight bias too;
//  - without a TZID and without "Z": the time is moved by the LocalBias
//    setting, and by LocalDaylightBias when the entry's VTIMEZONE dates (or,
//    without them, the machine's zone) put it in daylight time;
//  - with "Z" and no TZID the value is UTC.
// `out` is left as it was when the text has no ":" before a digit or the
// date is impossible. Returns 1 for a date-only value, else 0.
int ParseICalDateTime(std::string &text, FILETIME &out, ZoneRuleBlock &zone, const ToolkitSettings &settings);

// ParseICalDateTime for a value that ends or removes instances of a series
// (an UNTIL, an EXDATE, the RECURRENCE-ID a changed instance is matched
// by). In an all-day series (`allDaySeries`) a date is a date, as above. In
// a series with times of day, a date written without "VALUE=DATE:" is the
// start of that day on the local clock (the reading such values have
// always had there, which stored breakouts and until dates rely on).
int ParseSeriesDateTime(std::string &text, FILETIME &out, bool allDaySeries, ZoneRuleBlock &zone,
                        const ToolkitSettings &settings);

// The local clock time of a UTC time: less LocalBias, and less
// LocalDaylightBias when the entry's zone rules (or, without them, the
// machine's) put it in daylight time; without the daylight part an entry
// between 00:00 and 01:00 in summer would fall on the day before. A time
// with a high half of 0 stays.
FILETIME LocalClockTime(const FILETIME &utc, const ToolkitSettings &settings, ZoneRuleBlock &zone);

// The clock a timed series is stepped on: the zone its record names
// (TimeZoneName, a zone of the engine's zone database by its Windows name,
// display name or IANA name) when it has one and is not all-day; else the entry's local clock (LocalClockTime). Weekdays
// and month days of an RRULE are those of the start on this clock, so a
// series at 04:00 in Kolkata is on the weekday it has in Kolkata whatever
// the machine's zone.
struct SeriesClock {
    std::string zoneName; // empty: the entry's local clock
    int bias = 0;         // minutes, UTC = local standard time + bias
    int daylightBias = 0; // minutes added in daylight time
};
SeriesClock SeriesClockOf(const MessageRecord &record);
// UTC to the series' clock, and back (a time in the hour skipped in spring
// is read as standard time, one in the hour repeated in autumn as daylight
// time). A time with a high half of 0 stays.
FILETIME SeriesLocalTime(const SeriesClock &clock, const FILETIME &utc, const ToolkitSettings &settings,
                         ZoneRuleBlock &zone);
FILETIME SeriesUtcTime(const SeriesClock &clock, const FILETIME &local, const ToolkitSettings &settings,
                       ZoneRuleBlock &zone);

// The minutes of an alarm trigger's duration in `text` (the property after
// its name, as ";RELATED=START:-PT15M"): the numbers before the first "W",
// "D", "H" and "M" of the value after the ":", as weeks, days, hours and
// minutes; the sign is not read. 0 without a ":"; a duration longer than an
// int holds gives the largest int. Returns 0.
int ParseAlarmTrigger(std::string_view text, int &minutes);

} // namespace qp::toolkit
