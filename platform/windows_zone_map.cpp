// The Windows time-zone tables: the generated rows and lookups over them.
#include "platform/windows_zone_map.h"

#include <cstring>

namespace qp::platform {

namespace {

constexpr WindowsZoneMapping kMappings[] = {
#define QP_WINDOWS_ZONE_MAPPING(iana, windowsId, territory) {iana, windowsId, territory},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_MAPPING
};

constexpr WindowsZoneNames kNames[] = {
#define QP_WINDOWS_ZONE_NAMES(windowsId, standardName, daylightName, displayName) \
    {windowsId, standardName, daylightName, displayName},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_NAMES
};

constexpr WindowsZoneEntry kDatabase[] = {
#define QP_WINDOWS_ZONE_ENTRY(windowsId, displayName, standardName, daylightName, ianaName, bias, standardBias,  \
                              daylightBias, sYear, sMonth, sWeekday, sDay, sHour, sMinute, sSecond, sMillisecond, \
                              dYear, dMonth, dWeekday, dDay, dHour, dMinute, dSecond, dMillisecond)              \
    {windowsId, displayName, standardName, daylightName, ianaName,                                              \
     {bias, standardBias, daylightBias,                                                                         \
      {sYear, sMonth, sWeekday, sDay, sHour, sMinute, sSecond, sMillisecond},                                   \
      {dYear, dMonth, dWeekday, dDay, dHour, dMinute, dSecond, dMillisecond}}},
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_ENTRY
};

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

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
        if (std::strcmp(row.territory, "001") == 0)
            return &row;
        if (!first)
            first = &row;
    }
    return first;
}

const WindowsZoneNames *findWindowsZoneNames(std::string_view windowsId) {
    for (const WindowsZoneNames &row : kNames)
        if (equalIgnoringAsciiCase(windowsId, row.windowsId))
            return &row;
    return nullptr;
}

} // namespace qp::platform
