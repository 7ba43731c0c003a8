// Zoho's date-time texts as UTC FILETIMEs. Each time is taken in its own
// zone: a time written with "Z" or an offset ("+0530", "-03:30") is that
// moment; a time without either is a wall-clock time of the item's zone,
// moved to UTC by that zone's rules at that date (daylight saving included,
// from the engine's zone database), so the machine's own zone plays no part.
// The texts are read by the toolkit's ParseICalDateTime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qp/time_types.h"
#include "toolkit/ical_datetime.h"

namespace qp::zoho {

// A zone name of an event or an instance ("Asia/Kolkata", "Europe/Berlin",
// a Windows zone name...), resolved once.
struct ZohoZone {
    std::string name;        // as the answer wrote it
    bool known = false;      // the zone-name table knows it
    int standardOffset = 0;  // minutes east of UTC, from the table
    std::string windowsName; // the engine's zone database entry; empty when none
    toolkit::SeriesClock clock;
};

// Resolves `name` through TimeZoneNameToOffset and the engine's zone
// database. An empty or unknown name is not known (times are then UTC).
ZohoZone resolveZohoZone(std::string_view name);

// How a text gave its moment.
enum class ZohoTimeForm {
    Unreadable, // no date in it
    Written,    // "Z" or an offset was written with the time
    ZoneRules,  // by the zone's rules
    Unzoned,    // no offset and a zone nothing knows: taken as UTC
};

struct ZohoTime {
    FILETIME utc{0, 0};
    ZohoTimeForm form = ZohoTimeForm::Unreadable;
};

// Reads "20240115T103000Z", "20240115T103000+0100", "2024-01-15T10:30:00-03:30",
// "20240115T103000" or a date "20240115" (taken as 12:00 UTC of that day,
// the date on every clock from UTC-11 to UTC+11).
ZohoTime readZohoTime(std::string_view text, const ZohoZone &zone);

} // namespace qp::zoho
