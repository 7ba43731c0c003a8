// The Windows time-zone tables: the generated rows and lookups over them.
#include "platform/windows_zone_map.h"

#include <cstring>

#include "base/ascii.h"

namespace qp::platform {

namespace {

// The generated file is included three times, each time with a different row macro defined, so the
// three arrays are filled from one source. Each macro is undefined right after its array, so that
// no definition reaches the next inclusion.
constexpr WindowsZoneMapping kMappings[] = {
#define QP_WINDOWS_ZONE_MAPPING(iana, windowsId, territory) {iana, windowsId, territory},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_MAPPING
};

constexpr WindowsZoneNames kNames[] = {
#define QP_WINDOWS_ZONE_NAMES(windowsId, standardName, daylightName, displayName)                                      \
    {windowsId, standardName, daylightName, displayName},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_NAMES
};

constexpr WindowsZoneEntry kDatabase[] = {
#define QP_WINDOWS_ZONE_ENTRY(windowsId, displayName, standardName, daylightName, ianaName)                            \
    {windowsId, displayName, standardName, daylightName, ianaName},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_ENTRY
};

} // namespace

std::span<const WindowsZoneMapping> windowsZoneMappings() { return kMappings; }
std::span<const WindowsZoneNames> windowsZoneNameTable() { return kNames; }
std::span<const WindowsZoneEntry> windowsZoneDatabase() { return kDatabase; }

const WindowsZoneMapping *findWindowsZoneMapping(std::string_view ianaName) {
    // A few hundred rows, read once per zone load: a plain scan is enough.
    const WindowsZoneMapping *first = nullptr;
    for (const WindowsZoneMapping &row : kMappings) {
        if (ianaName != row.ianaName)
            continue;
        // A "001" row ends the scan at once, wherever it stands. With rows "US" then "001" for one
        // name, the first is only remembered and the second is returned.
        if (std::strcmp(row.territory, "001") == 0)
            return &row;
        if (!first)
            first = &row;
    }
    return first;
}

const WindowsZoneNames *findWindowsZoneNames(std::string_view windowsId) {
    for (const WindowsZoneNames &row : kNames)
        if (equalsNoCase(windowsId, row.windowsId))
            return &row;
    return nullptr;
}

// Searches kDatabase, not kNames, so a historic zone that only the database holds is found here
// while findWindowsZoneNames gives nullptr for it.
const WindowsZoneEntry *findWindowsZoneEntry(std::string_view windowsId) {
    for (const WindowsZoneEntry &row : kDatabase)
        if (equalsNoCase(windowsId, row.windowsId))
            return &row;
    return nullptr;
}

} // namespace qp::platform
