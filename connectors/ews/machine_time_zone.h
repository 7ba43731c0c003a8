// The machine's time zone as the connector's texts: the current offset
// ("+0100" and "+01:00"), the standard name with its Windows zone id, and
// the zone as an EWS 2007 MeetingTimeZone element.
#pragma once

#include <cstdint>
#include <string>

#include "platform/timezone.h"

namespace qp::ews {

struct MachineZoneTexts {
    int daylightBias = 0;        // minutes added to the bias in daylight time
    std::string utcOffset;       // "%+.2d%.2d": hours and minutes east of UTC now
    std::string utcOffsetColon;  // "%+.2d:%.2d"
    std::string standardName;    // the zone's standard name, normalised
    std::string standardZoneId;  // its Windows zone id
    std::string meetingTimeZone; // meetingTimeZoneXml of the zone
};

// The texts of `zone` at the UTC instant `nowTicks` (FILETIME ticks).
MachineZoneTexts machineZoneTexts(const platform::ZoneRules &zone, std::uint64_t nowTicks);

// The MeetingTimeZone element, one piece a line: the BaseOffset (the bias
// as a duration) and, for a zone with daylight saving, a Standard and a
// Daylight block with their offsets and yearly transition rules (English
// day and month names, the week as "First" to "Fifth", the time of day).
std::string meetingTimeZoneXml(const platform::ZoneRules &zone);

} // namespace qp::ews
