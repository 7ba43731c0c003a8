// The engine's fixed time-zone tables (engine/services/time_zone_tables.inc)
// and lookups over them: the Windows zone names with their display texts,
// other names of those zones, and the IANA names of Windows standard names.
//
// The tables are static data; every pointer returned lives for the program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qp::engine {

struct ZoneDisplayRow {
    const char *zoneName;    // "Pacific Standard Time"
    const char *displayName; // "(UTC-08:00) Pacific Time (US & Canada)"
};

enum class AliasMatch {
    Whole, // the whole name, without regard to case
    Prefix // the beginning of the name, without regard to case
};

struct ZoneAliasRow {
    AliasMatch match;
    const char *name;     // "America/Los_Angeles"
    const char *zoneName; // a zone name of the display table
};

struct CountryCityRow {
    const char *standardName; // Windows standard name, compared exactly
    const char *ianaName;     // "America/Los_Angeles"
};

// The rows in their fixed order.
std::span<const ZoneDisplayRow> zoneDisplayTable();
std::span<const ZoneAliasRow> zoneAliasTable();
std::span<const CountryCityRow> countryCityTable();

// Whether the first `count` characters of `a` and `b` are equal without
// regard to ASCII case, a shorter text ending where it ends (so "UTC" and
// "UTC-11" differ, as with strnicmp).
bool equalIgnoringCaseOver(std::string_view a, std::string_view b, std::size_t count);

// How many characters of a name the display table compares.
inline constexpr std::size_t kZoneNameCompareLength = 30;

// The first display-table row whose zone name equals `name` over 30
// characters; nullptr when none.
const ZoneDisplayRow *findZoneDisplayRowByName(std::string_view name);
// The first display-table row whose zone name or display text equals `name`
// over 30 characters; nullptr when none.
const ZoneDisplayRow *findZoneDisplayRowByNameOrDisplay(std::string_view name);
// The zone name an alias row gives `name`; nullptr when no row matches.
const char *zoneNameForAlias(std::string_view name);
// The IANA name of a Windows standard name; nullptr when not in the table.
const char *ianaNameForStandardName(std::string_view standardName);

} // namespace qp::engine
