// The engine's fixed time-zone tables: the rows of time_zone_tables.inc and
// lookups over them.
#include "engine/services/zone_tables.h"

#include "base/ascii.h"

namespace qp::engine {

namespace {

// Short names that the match argument of QP_ZONE_ALIAS can use where its rows are expanded below.
constexpr AliasMatch Whole = AliasMatch::Whole;
constexpr AliasMatch Prefix = AliasMatch::Prefix;

// The same table file is included three times, each time with another macro defined, so each array
// gets its own kind of row. The rows keep the file's order, which decides the result wherever a
// lookup could match more than one.
constexpr ZoneDisplayRow kDisplayRows[] = {
#define QP_ZONE_DISPLAY(zoneName, displayName) {zoneName, displayName},
#include "engine/services/time_zone_tables.inc"
#undef QP_ZONE_DISPLAY
};

constexpr ZoneAliasRow kAliasRows[] = {
#define QP_ZONE_ALIAS(match, name, zoneName) {match, name, zoneName},
#include "engine/services/time_zone_tables.inc"
#undef QP_ZONE_ALIAS
};

constexpr CountryCityRow kCountryCityRows[] = {
#define QP_COUNTRY_CITY(standardName, ianaName) {standardName, ianaName},
#include "engine/services/time_zone_tables.inc"
#undef QP_COUNTRY_CITY
};

} // namespace

std::span<const ZoneDisplayRow> zoneDisplayTable() { return kDisplayRows; }
std::span<const ZoneAliasRow> zoneAliasTable() { return kAliasRows; }
std::span<const CountryCityRow> countryCityTable() { return kCountryCityRows; }

// A text shorter than count is compared whole, not as a prefix: over 11 characters "Pacific" does
// not equal "Pacific Standard Time", because 7 characters are set against 11.
bool equalIgnoringCaseOver(std::string_view a, std::string_view b, std::size_t count) {
    return equalsNoCase(a.substr(0, count), b.substr(0, count));
}

const ZoneDisplayRow *findZoneDisplayRowByName(std::string_view name) {
    for (const ZoneDisplayRow &row : kDisplayRows)
        if (equalIgnoringCaseOver(name, row.zoneName, kZoneNameCompareLength))
            return &row;
    return nullptr;
}

// Both names of a row are tried before the next row, so an earlier row's display name wins over a
// later row's zone name.
const ZoneDisplayRow *findZoneDisplayRowByNameOrDisplay(std::string_view name) {
    for (const ZoneDisplayRow &row : kDisplayRows)
        if (equalIgnoringCaseOver(name, row.zoneName, kZoneNameCompareLength) ||
            equalIgnoringCaseOver(name, row.displayName, kZoneNameCompareLength))
            return &row;
    return nullptr;
}

const char *zoneNameForAlias(std::string_view name) {
    for (const ZoneAliasRow &row : kAliasRows) {
        const std::string_view alias = row.name;
        // A Prefix row compares only as many characters as the alias has, so a longer name still
        // matches but a shorter one does not. The first matching row decides, so a specific alias
        // has to stand before a more general prefix.
        const bool matches = row.match == AliasMatch::Whole ? equalsNoCase(name, alias)
                                                            : equalIgnoringCaseOver(name, alias, alias.size());
        if (matches)
            return row.zoneName;
    }
    return nullptr;
}

// Unlike the lookups above, this one compares the whole name and respects case.
const char *ianaNameForStandardName(std::string_view standardName) {
    for (const CountryCityRow &row : kCountryCityRows)
        if (standardName == row.standardName)
            return row.ianaName;
    return nullptr;
}

} // namespace qp::engine
