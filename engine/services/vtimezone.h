// The VTIMEZONE block of a zone of the time-zone database, as the engine's
// writers put it into iCalendar text (lines end with LF alone).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/services/timezone_database.h"

namespace qp::engine {

// The London zone's display text that "(UTC+00:00)" names become.
inline constexpr const char *kLondonDisplay = "(UTC) Dublin, Edinburgh, Lisbon, London";

struct VTimeZone {
    std::string text;        // "BEGIN:VTIMEZONE\n" ... "END:VTIMEZONE\n"
    std::string windowsName; // the TZID: "Pacific Standard Time"
    std::string usedName;    // the name the zone was found by (the London
                             // display text for an unknown "(UTC+00:00)" name)
};

// The block for a Windows zone name, a display name of the zone table or a
// name of the alias table; nothing for an unknown zone or one without a
// database entry. A zone with daylight time gets a STANDARD and a DAYLIGHT
// block with yearly RRULE lines; one without gets a single STANDARD block
// starting 1601-01-01.
std::optional<VTimeZone> buildVTimeZone(std::string_view name, const TimeZoneDatabase &database);

} // namespace qp::engine
