// The Windows time-zone tables generated from CLDR's windowsZones.xml and a
// Windows host's zone names (scripts/gen-windows-zones writes
// platform/data/windows_zones.inc): which Windows zone an IANA name belongs
// to, each Windows zone's standard, daylight and display names, and the
// zones of the Windows time-zone database that the registry holds, each with
// the IANA zone whose rules it takes. The rules themselves are not here: they
// come from the machine's zone data (zoneRulesForIanaZone in timezone.h).
//
// The tables are static data; every pointer returned lives for the program.
#pragma once

#include <span>
#include <string_view>

namespace qp::platform {

// One CLDR mapZone row, split per IANA name.
struct WindowsZoneMapping {
    const char *ianaName;  // "America/New_York"
    const char *windowsId; // "Eastern Standard Time"
    const char *territory; // "001" (the zone's main row), "US", "ZZ"…
};

// One Windows zone's names.
struct WindowsZoneNames {
    const char *windowsId;    // "Eastern Standard Time"
    const char *standardName; // "Eastern Standard Time"
    const char *daylightName; // "Eastern Daylight Time"
    const char *displayName;  // "(UTC-05:00) Eastern Time (US & Canada)"
};

// One zone of the Windows time-zone database: the texts the registry keeps
// under "...\Time Zones\<windowsId>" ("Display", "Std", "Dlt"), and the IANA
// zone whose rules give its "TZI" value.
struct WindowsZoneEntry {
    const char *windowsId;    // "Pacific Standard Time"
    const char *displayName;  // "(UTC-08:00) Pacific Time (US & Canada)"
    const char *standardName; // "Pacific Standard Time"
    const char *daylightName; // "Pacific Daylight Time"
    const char *ianaName;     // "America/Los_Angeles"
};

// Every row, in the order of the source files.
std::span<const WindowsZoneMapping> windowsZoneMappings();
std::span<const WindowsZoneNames> windowsZoneNameTable();
// Every zone of the Windows time-zone database: the zones of the name table,
// then the historic zones the generator adds.
std::span<const WindowsZoneEntry> windowsZoneDatabase();

// The mapping row for an IANA name (exact, case-sensitive as IANA names
// are): the territory "001" row when there is one, else the first row;
// nullptr when the name is not in the table. Aliases are not resolved here
// (see windowsZoneForIana in timezone.h).
const WindowsZoneMapping *findWindowsZoneMapping(std::string_view ianaName);
// A Windows zone's names, its id compared without regard to case as Windows
// does; nullptr when unknown.
const WindowsZoneNames *findWindowsZoneNames(std::string_view windowsId);
// A zone of the database by its id (compared as Windows does); nullptr when
// the database has no such zone.
const WindowsZoneEntry *findWindowsZoneEntry(std::string_view windowsId);

} // namespace qp::platform
