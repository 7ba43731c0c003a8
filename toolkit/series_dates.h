// The dates a calendar entry adds to or takes from its series (RDATE,
// EXDATE) and the date a changed instance replaces (RECURRENCE-ID), read
// the way the series' start (DTSTART) is read, so that they match the
// series' own instances exactly:
//  - a value with a TZID in that zone, a value with "Z" as UTC;
//  - a floating value (neither) in the start's zone when the start names
//    one (UTC for a start in UTC), else on the local clock, as a floating
//    start is;
//  - in an all-day series (a DATE start) every value is its date, at 12:00
//    UTC like the start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qp/com_time.h"
#include "qp/time_types.h"
#include "toolkit/toolkit_settings.h"

namespace qp::toolkit {

// How the entry's DTSTART was written.
struct SeriesStartForm {
    bool read = false;    // a DTSTART was read
    bool date = false;    // a DATE: an all-day entry
    std::string zoneText; // its TZID, unquoted (empty: none)
    bool utc = false;     // a time in UTC ("Z") without a TZID
};
// The form of a DTSTART property from the text after its name (its
// parameters, ":" and the value).
SeriesStartForm seriesStartFormOf(std::string_view text);

// One value (`value`, a DATE or DATE-TIME) of a property whose parameters
// are `parameters` (the text between the property's name and the ":" of
// its value, such as ";TZID=Europe/Berlin"), read as the start of a series
// written as `start`. `zone` is the entry's zone (a copy: reading changes
// it). Nothing when the value is no date.
std::optional<FILETIME> readSeriesValue(std::string_view parameters, std::string_view value,
                                        const SeriesStartForm &start, ZoneRuleBlock zone,
                                        const ToolkitSettings &settings);

// A property line's text after its name, split into the parameters and the
// comma-separated values.
struct PropertyValues {
    std::string parameters;
    std::vector<std::string> values;
};
PropertyValues propertyValuesOf(std::string_view text);

// The EXDATE values of an entry as its ExdateList holds them: each value ";"
// and, in a series of times, the UTC time it stands for
// ("20240312T080000Z"); in an all-day series its date ("20240312"). A DATE
// beside a start with a time of day stays as written (hosts read it as the
// start of that day on the local clock). At most `limit` characters; values
// that would pass it are dropped.
std::string exdateListOf(const std::vector<std::string> &exdateTexts, const SeriesStartForm &start,
                         const ZoneRuleBlock &zone, const ToolkitSettings &settings, std::size_t limit);

// The occurrences of an entry's RDATE properties, as (start, end) in UTC:
// a DATE or DATE-TIME lasts as long as the entry (`duration` ticks, from
// DTSTART to DTEND), a PERIOD ends at its end or after its duration. At
// most `limit` of them.
std::vector<std::pair<FILETIME, FILETIME>> rdateOccurrencesOf(const std::vector<std::string> &rdateTexts,
                                                              const SeriesStartForm &start, std::uint64_t duration,
                                                              const ZoneRuleBlock &zone,
                                                              const ToolkitSettings &settings, std::size_t limit);

} // namespace qp::toolkit
