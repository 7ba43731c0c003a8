// The engine's fixed zone tables (engine/services/time_zone_tables.inc)
// checked against the Windows time-zone database and CLDR's zone mapping:
// every zone they name exists, and an IANA name they give a Windows zone, or
// a Windows zone they give an IANA name, has the rules of the Windows zone
// that CLDR maps that IANA name to.
#include "engine/services/zone_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "base/ascii.h"
#include "platform/timezone.h"
#include "platform/windows_zone_map.h"

namespace qp::engine {
namespace {

const platform::WindowsZoneEntry *databaseZone(std::string_view windowsId) {
    for (const platform::WindowsZoneEntry &zone : platform::windowsZoneDatabase())
        if (equalsNoCase(zone.windowsId, windowsId))
            return &zone;
    return nullptr;
}

// The zone a machine reports by this standard name (Israel's reports
// "Jerusalem Standard Time").
const platform::WindowsZoneEntry *databaseZoneByStandardName(std::string_view standardName) {
    for (const platform::WindowsZoneEntry &zone : platform::windowsZoneDatabase())
        if (standardName == zone.standardName)
            return &zone;
    return databaseZone(standardName);
}

bool isInstalledZone(const std::string &ianaName) {
    struct stat st {};
    return ::stat(("/usr/share/zoneinfo/" + ianaName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The database zone that CLDR gives an IANA name; nullptr when CLDR does not
// know the name.
const platform::WindowsZoneEntry *cldrZone(const std::string &ianaName) {
    const std::string windowsId = platform::windowsZoneForIana(ianaName);
    return windowsId.empty() ? nullptr : databaseZone(windowsId);
}

// A database zone's rules from the machine's zone data.
platform::ZoneRules rulesOf(const platform::WindowsZoneEntry &zone) {
    Result<platform::ZoneRules> rules = platform::zoneRulesForIanaZone(zone.ianaName);
    EXPECT_TRUE(rules) << zone.ianaName << ": " << rules.message();
    return rules ? *rules : platform::ZoneRules{};
}

// "" when two zones have the same rules (bias, daylight bias and the months
// and days of their transitions), else how they differ.
std::string differenceInRules(const platform::WindowsZoneEntry &a, const platform::WindowsZoneEntry &b) {
    auto sameDay = [](const SYSTEMTIME &x, const SYSTEMTIME &y) {
        return x.wMonth == y.wMonth && x.wDayOfWeek == y.wDayOfWeek && x.wDay == y.wDay;
    };
    const platform::ZoneRules x = rulesOf(a), y = rulesOf(b);
    if (x.bias == y.bias && x.daylightBias == y.daylightBias && sameDay(x.daylightDate, y.daylightDate) &&
        sameDay(x.standardDate, y.standardDate))
        return "";
    auto describe = [](const platform::WindowsZoneEntry &zone, const platform::ZoneRules &rules) {
        return std::string(zone.windowsId) + " (bias " + std::to_string(rules.bias) +
               (rules.hasDaylight() ? ", with" : ", without") + " daylight time)";
    };
    return describe(a, x) + " differs from " + describe(b, y);
}

TEST(ZoneDisplayTable, HasItsFixedRowsAndEveryZoneHasAnEntry) {
    ASSERT_EQ(zoneDisplayTable().size(), 105u);
    EXPECT_STREQ(zoneDisplayTable()[0].displayName, "(UTC-12:00) International Date Line West");
    EXPECT_STREQ(zoneDisplayTable()[4].zoneName, "Pacific Standard Time");
    EXPECT_STREQ(zoneDisplayTable()[94].zoneName, "UTC");
    EXPECT_STREQ(zoneDisplayTable()[104].displayName, "(UTC+05:00) Islamabad, Karachi");
    for (const ZoneDisplayRow &row : zoneDisplayTable()) {
        EXPECT_NE(databaseZone(row.zoneName), nullptr) << row.zoneName;
        EXPECT_EQ(std::string(row.displayName).rfind("(UTC", 0), 0u) << row.displayName;
    }
    // Lookups by name take a name's first row.
    EXPECT_STREQ(findZoneDisplayRowByName("sa western standard time")->displayName, "(UTC-04:00) Caracas");
    EXPECT_EQ(findZoneDisplayRowByName("Pacific Standard Time (Mexico)"), &zoneDisplayTable()[78]);
    EXPECT_EQ(findZoneDisplayRowByName("UTC-11"), nullptr);
}

TEST(ZoneAliasTable, NamesZonesOfTheDisplayTableThatFollowTheSameRules) {
    for (const ZoneAliasRow &row : zoneAliasTable()) {
        ASSERT_NE(findZoneDisplayRowByName(row.zoneName), nullptr) << row.zoneName;
        // No name matches two rows of different zones.
        EXPECT_STREQ(zoneNameForAlias(row.name), row.zoneName) << row.name;
        // An IANA name follows the rules of its CLDR zone.
        const platform::WindowsZoneEntry *mapped = row.match == AliasMatch::Whole ? cldrZone(row.name) : nullptr;
        if (mapped) {
            const platform::WindowsZoneEntry *zone = databaseZone(row.zoneName);
            ASSERT_NE(zone, nullptr) << row.zoneName;
            EXPECT_EQ(differenceInRules(*zone, *mapped), "") << row.name << " -> " << row.zoneName;
        }
    }
    EXPECT_STREQ(zoneNameForAlias("ARGENTINA/Cordoba"), "SA Eastern Standard Time");
    EXPECT_STREQ(zoneNameForAlias("Buenos_Aires"), "SA Eastern Standard Time");
    EXPECT_EQ(zoneNameForAlias("Argentin"), nullptr);
    EXPECT_STREQ(zoneNameForAlias("america/los_angeles"), "Pacific Standard Time");
    EXPECT_EQ(zoneNameForAlias("America/Los_Angeles2"), nullptr);
}

TEST(CountryCityTable, GivesEachWindowsZoneACityWithTheSameRules) {
    EXPECT_EQ(countryCityTable().size(), 39u);
    for (const CountryCityRow &row : countryCityTable()) {
        EXPECT_TRUE(isInstalledZone(row.ianaName)) << row.ianaName;
        const platform::WindowsZoneEntry *city = cldrZone(row.ianaName);
        ASSERT_NE(city, nullptr) << row.ianaName;
        if (const platform::WindowsZoneEntry *zone = databaseZoneByStandardName(row.standardName)) {
            EXPECT_EQ(differenceInRules(*zone, *city), "") << row.standardName << " -> " << row.ianaName;
        }
    }
    EXPECT_STREQ(ianaNameForStandardName("Pacific Standard Time"), "America/Los_Angeles");
    EXPECT_EQ(ianaNameForStandardName("pacific standard time"), nullptr);
    EXPECT_STREQ(ianaNameForStandardName("Mitteleurop\xC3\xA4ische Zeit"), "Europe/Amsterdam");
}

} // namespace
} // namespace qp::engine
