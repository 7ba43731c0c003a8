// The zone a recurring calendar entry is stepped in.
#include "engine/services/series_zone.h"

#include <string>

#include "platform/timezone.h"

namespace qp::engine {

// Looks up the zone named by a timed entry, first by the name as it stands, then by its Windows
// equivalent. The result points into the database, so reloading that invalidates it.
const TimeZoneEntry *seriesZoneEntry(const TimeZoneDatabase &database, const ItemFields &fields) {
    if (record::get(fields.AllDay) != 0)
        return nullptr;
    const std::string name(record::text(fields.TimeZoneName));
    if (name.empty())
        return nullptr;
    if (const TimeZoneEntry *entry = findTimeZone(database, name))
        return entry;
    const std::string windowsId = platform::windowsZoneForIana(name);
    return windowsId.empty() ? nullptr : findTimeZone(database, windowsId);
}

} // namespace qp::engine
