// Time-zone names: the localised names, the zone ids of display texts, GMT
// texts, informal and IANA names (IANA names checked against CLDR's mapping
// and Python's zoneinfo), and offsets as durations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/ews/time_zone_names.h"
#include "platform/windows_zone_map.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Checks how zone texts of several kinds become Windows zone ids, and how an offset becomes a
// duration. NormalizeTimeZoneName edits its argument in place, TimeZoneIdFromName returns an id,
// and TimeZoneIdFromRules returns what the name rules say without the CLDR mapping. Typed tables
// pin single answers, while the mapping data and a Python run supply expectations that are not
// written out here. displayOffsetMinutes turns an id back into minutes so that it can be compared
// with Python's figure. The tests pass nothing to each other and need no order.
TEST(NormalizeTimeZoneName, RewritesLocalisedNames) {
    struct Case {
        const char *name;
        const char *normalized;
    };
    // Non-ASCII letters are mostly spelled as UTF-8 bytes. The Czech name is cut into several
    // literals because a hex escape takes every hex digit that follows it: without the cut after
    // \x99, the "ed" of "edn" would become part of the escape. Names with no rewrite, the empty
    // one included, must come back as they were.
    const Case cases[] = {
        {"Romance Standard Time", "Romance Standard Time"},
        {"Heure normale romance", "Romance Standard Time"},
        {"Paris, Madrid", "Romance Standard Time"},
        {"paris, madrid", "paris, madrid"}, // compared exactly
        {"Rom, Stockholm", "Romance Standard Time"},
        {"Mitteleurop\xC3\xA4ische Zeit", "W. Europe Standard Time"},
        {"Europe de l\xE2\x80\x99Ouest", "W. Europe Standard Time"},
        {"ora solare Europa occidentale", "W. Europe Standard Time"},
        {"West-Europa (standaardtijd)", "W. Europe Standard Time"},
        {"Westeurop\xC3\xA4ische Normalzeit", "W. Europe Standard Time"},
        {"central european time", "Central Europe Standard Time"},
        {"Europa central - Hora estándar", "Central Europe Standard Time"},
        {"St\xC5\x99"
         "edn\xC3\xAD Evropa (b\xC4\x9B\xC5\xBEn\xC3\xBD \xC4\x8D"
         "as)",
         "Central Europe Standard Time"},
        {"hora est\xC3\xA1ndar de Europa central", "Central Europe Standard Time"},
        {"\xC5\x9Arodkowoeuropejski czas stand.", "Central Europe Standard Time"},
        {"\xC3\x8Ele Maurice", "Mauritius Standard Time"},
        {"Atlantique (heure normale)", "Atlantic Standard Time"},
        {"Coordinated Universal Time", "GMT Standard Time"},
        {"Chine", "China Standard Time"},
        {"AUS Eastern Daylight Time", "AUS Eastern Standard Time"},
        {"S. America Pacific Standard Time", "SA Pacific Standard Time"},
        {"S.A. Eastern Standard Time", "SA Eastern Standard Time"},
        {"Pacific Standard Time", "Pacific Standard Time"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The function rewrites its argument, so each row works on a copy and c.name stays intact
        // for the failure message.
        std::string name = c.name;
        NormalizeTimeZoneName(name);
        EXPECT_EQ(name, c.normalized) << c.name;
    }
}

// The zone ids of names. `rulesGive` is set on the rows where the CLDR
// mapping decides instead of the name rules (an IANA name it knows): what
// the rules alone give, often hours off.
struct ZoneIdCase {
    const char *name;
    const char *zoneId;
    // Null unless a row gives a third string, so rows with two strings claim nothing about the
    // rules alone. For Asia/Kolkata the rules say China, UTC+8, where India is UTC+5:30.
    const char *rulesGive = nullptr;
};

// An exact display text wins over its offset: the Chihuahua row gives Mexico Standard Time 2,
// while "(UTC-05:00) Somewhere Else" matches no text and falls back to -5 hours, Eastern. Case
// matters for IANA names: "Canada/Pacific" is found in the mapping, but "canada/pacific" is not,
// matches no rule either and comes back unchanged.
const ZoneIdCase kZoneIdCases[] = {
    // Display texts of the zone list, exactly; others by their offset.
    {"(UTC-08:00) Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"(UTC-07:00) Chihuahua, La Paz, Mazatlan", "Mexico Standard Time 2"}, // the rules: Mountain
    {"(UTC-05:00) Somewhere Else", "Eastern Standard Time"},
    {"(UTC) Somewhere Else", "GMT Standard Time"},
    {"(UTC+07:00) Tomsk Oblast", "North Asia Standard Time"},
    {"(GMT-06:00) Central Time", "Central Standard Time"},
    {"(GMT+01:00) Amsterdam, Berlin", "W. Europe Standard Time"},
    {"GMT -0500 (Eastern)", "Eastern Standard Time"},
    {"GMT +0300", "Arab Standard Time"},
    {"GMT+5:45", "Nepal Standard Time"},
    {"GMT-8", "Pacific Standard Time"},
    // Informal names; equals and begins ignore case.
    {"Eastern Time (US & Canada)", "Eastern Standard Time"},
    {"US Eastern Standard Time", "Eastern Standard Time"},
    {"us central", "Central Standard Time"},
    {"Canada Mountain", "Mountain Standard Time"},
    {"pacific", "Pacific Standard Time"},
    {"Mountain Time Standard Time", "Mountain Standard Time"},
    {"Arizona", "US Mountain Standard Time"},
    {"Customized Time Zone 3", "W. Europe Standard Time"},
    {"Greenwich Mean Time", "GMT Standard Time"},
    {"Antarctica (Casey)", "W. Australia Standard Time"}, // rule 17 matched first
    {"Antarctica (Troll)", "GMT Standard Time"},
    {"Bogota, Lima, Quito, Rio Branco", "Eastern Standard Time"},
    {"Jerusalem", "Israel Standard Time"},
    {"Arabian", "Arabian Standard Time"},
    {"Unknown Time Zone", "E. South America Standard Time"},
    {"Standard Time", "GMT Standard Time"},
    {"Central America, Galapagos", "Central America Standard Time"}, // not rule 10's Central
    {"Malay Peninsula Standard Time", "Singapore Standard Time"},
    {"Arab/E. Africa/Russian", "Arab Standard Time"},
    {"CET", "Central Europe Standard Time"},
    {"Pst", "Pacific Standard Time"},
    {"India/Anywhere", "India Standard Time"},
    // IANA names: CLDR first, where it agrees with the rules...
    {"America/New_York", "Eastern Standard Time"},
    {"America/Boise", "Mountain Standard Time"},
    {"America/Los_Angeles", "Pacific Standard Time"},
    {"Europe/London", "GMT Standard Time"},
    {"Asia/Tokyo", "Tokyo Standard Time"},
    {"Asia/Shanghai", "China Standard Time"},
    {"Australia/Sydney", "AUS Eastern Standard Time"},
    {"Africa/Cairo", "Egypt Standard Time"},
    {"US/Eastern", "Eastern Standard Time"},
    {"Canada/Pacific", "Pacific Standard Time"},
    // ...and where it does not.
    {"America/Sao_Paulo", "E. South America Standard Time", "Pacific Standard Time"},
    {"Asia/Kolkata", "India Standard Time", "China Standard Time"},
    {"Europe/Athens", "GTB Standard Time", "Central Europe Standard Time"},
    {"Australia/Perth", "W. Australia Standard Time", "AUS Central Standard Time"},
    {"Atlantic/Bermuda", "Atlantic Standard Time", "GMT Standard Time"},
    {"Atlantic/Azores", "Azores Standard Time", "W. Europe Standard Time"},
    {"Europe/Paris", "Romance Standard Time", "W. Europe Standard Time"},
    {"America/Phoenix", "US Mountain Standard Time", "Mountain Standard Time"},
    {"America/Mexico_City", "Central Standard Time (Mexico)", "Central Standard Time"},
    {"Etc/UTC", "UTC", "GMT Standard Time"},
    // Names CLDR does not know (IANA names compare exactly) keep the rules.
    {"asia/kolkata", "China Standard Time"},
    {"america/new_york", "Eastern Standard Time"},
    {"canada/pacific", "canada/pacific"},
    {"America/Nowhere", "Pacific Standard Time"},
    {"Europe/Nowhere", "W. Europe Standard Time"},
    {"Atlantic/Azores_Islands", "W. Europe Standard Time"},
    // Unknown names come back unchanged.
    {"No Such Zone", "No Such Zone"},
    {"", ""},
};

TEST(TimeZoneIdFromName, GivesTheZoneOfEachKindOfName) {
    for (const ZoneIdCase &c : kZoneIdCases) {
        EXPECT_EQ(TimeZoneIdFromName(c.name), c.zoneId) << c.name;
        // The test keeps a null pointer out of the string comparison below.
        if (c.rulesGive) {
            EXPECT_EQ(TimeZoneIdFromRules(c.name), c.rulesGive) << c.name << " (rules)";
        }
    }
}

// Runs the two functions in sequence: "Paris, Madrid" first becomes "Romance Standard Time", and
// looking that up must return it unchanged. A rule that caught a Windows id and moved it to
// another zone would fail here.
TEST(TimeZoneIdFromName, NormalizedLocalisedNamesKeepTheirZone) {
    for (const char *name : {"Mitteleurop\xC3\xA4ische Zeit", "Coordinated Universal Time", "Paris, Madrid"}) {
        std::string zone = name;
        NormalizeTimeZoneName(zone);
        EXPECT_EQ(TimeZoneIdFromName(zone), zone) << name;
    }
}

TEST(TimeZoneIdFromName, EveryNameOfTheCldrMappingGivesCldrsZone) {
    // CLDR's zone of each name: its territory "001" row, else its first.
    std::map<std::string, std::string> expected;
    // Remembers whether the zone held in expected came from a "001" row, after which later rows of
    // that name are ignored. Reading it with [] inserts false for a new name, which is why the
    // presence check uses the other map.
    std::map<std::string, bool> fromMainRow;
// Expands once for each row of the included data. Suppose a name has rows A for "DE", B for "001"
// and C for "FR": A is stored as the first, B replaces it and sets the flag, and C is skipped.
// Without the "001" row, A would stay. The territory is wrapped in std::string because == on two
// literals would compare addresses.
#define QP_WINDOWS_ZONE_MAPPING(iana, windows, territory)                                                              \
    if (!fromMainRow[iana]) {                                                                                          \
        if (expected.count(iana) == 0 || std::string(territory) == "001")                                              \
            expected[iana] = windows;                                                                                  \
        fromMainRow[iana] = std::string(territory) == "001";                                                           \
    }
#include "platform/data/windows_zones.inc"
#undef QP_WINDOWS_ZONE_MAPPING
    // With an empty or badly shortened map the loop below would pass while checking little or
    // nothing, so the test stops here instead.
    ASSERT_GT(expected.size(), 400U);
    for (const auto &[iana, windows] : expected)
        EXPECT_EQ(TimeZoneIdFromName(iana), windows) << iana;
}

// The standard offset east of UTC, in minutes, of a Windows zone's display
// text ("(UTC+05:30) Chennai, ..." gives 330, "(UTC) Dublin, ..." 0).
int displayOffsetMinutes(const std::string &zoneId) {
    // Returns 9999 when the zone is unknown or its text has another layout. No parsed text can
    // give that value, since two digits each for hours and minutes reach at most 99 * 60 + 99 =
    // 6039.
    const platform::WindowsZoneNames *names = platform::findWindowsZoneNames(zoneId);
    if (names == nullptr)
        return 9999;
    const std::string display = names->displayName;
    // rfind with position 0 looks only at the start, so it is a begins-with test. The bare "(UTC)"
    // has no digits and must be handled before the layout check, which would reject it.
    if (display.rfind("(UTC)", 0) == 0)
        return 0;
    // In "(UTC+05:30)" the sign is at index 4, the hours at 5, the colon at 7 and the minutes at
    // 8, 11 characters in all. The length is tested first so that index 7 exists.
    if (display.size() < 11 || display.rfind("(UTC", 0) != 0 || display[7] != ':')
        return 9999;
    const int minutes = std::atoi(display.substr(5, 2).c_str()) * 60 + std::atoi(display.substr(8, 2).c_str());
    // The sign covers hours and minutes together: "(UTC-03:30)" is -(180 + 30) = -210, not -180 +
    // 30.
    return display[4] == '-' ? -minutes : minutes;
}

TEST(TimeZoneIdFromName, IanaNamesGetZonesWithPythonsStandardOffset) {
    // Names whose standard offset has held for decades, so that any tzdata
    // gives the same answer; the offset is zoneinfo's UTC offset less its
    // daylight part on a fixed day.
    const std::vector<std::string> names = {"America/New_York", "America/Boise",   "America/Sao_Paulo", "Asia/Kolkata",
                                            "Europe/Athens",    "Australia/Perth", "Atlantic/Bermuda"};
    // With -c, sys.argv[0] is "-c" itself, so the script finds the names from index 1. It
    // subtracts dst() because January is summer in the southern hemisphere, and prints one "name
    // minutes" line for each, such as "America/New_York -300".
    std::vector<std::string> argv = {test::python3(), "-c",
                                     "import sys, datetime, zoneinfo\n"
                                     "t = datetime.datetime(2024, 1, 15, 12, tzinfo=datetime.timezone.utc)\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    local = t.astimezone(zoneinfo.ZoneInfo(name))\n"
                                     "    print(name, int((local.utcoffset() - local.dst()).total_seconds()) // 60)\n"};
    argv.insert(argv.end(), names.begin(), names.end());
    const test::CommandResult python = test::runCommand(argv);
    // Stops the test on a failed run, for instance when zoneinfo finds no data for a name, and
    // shows Python's own error text.
    ASSERT_EQ(python.exitCode, 0) << python.errors;

    std::istringstream lines(python.output);
    std::string name;
    int standardOffset = 0;
    int checked = 0;
    // Extraction ends at the end of the output or at the first line that does not fit, so the loop
    // alone cannot tell a short output from a full one.
    while (lines >> name >> standardOffset) {
        const std::string zone = TimeZoneIdFromName(name);
        EXPECT_EQ(displayOffsetMinutes(zone), standardOffset) << name << " -> " << zone;
        ++checked;
    }
    // Catches output that was cut short or empty, which would otherwise pass with few or no
    // comparisons.
    EXPECT_EQ(checked, int(names.size()));
    // Without CLDR the rules put these hours off.
    for (const char *off :
         {"America/Sao_Paulo", "Asia/Kolkata", "Europe/Athens", "Australia/Perth", "Atlantic/Bermuda"}) {
        const std::string zone = TimeZoneIdFromName(off);
        // Shows that the mapping is what makes these names right: for America/Sao_Paulo the rules
        // give Pacific, -480, against -180. If a rule is corrected for one of them, its row here
        // has to go.
        EXPECT_NE(displayOffsetMinutes(TimeZoneIdFromRules(off)), displayOffsetMinutes(zone)) << off;
    }
}

TEST(FormatOffsetDuration, WritesHoursAndMinutesWithTheSign) {
    // Hours are written even when zero, minutes only when there are some. The sign stands before
    // the P and covers the whole duration, so -45 becomes "-PT0H45M"; a sign on the hours would be
    // lost there, as they are zero.
    const std::pair<int, const char *> cases[] = {{0, "PT0H"},        {-300, "-PT5H"},  {330, "PT5H30M"},
                                                  {-210, "-PT3H30M"}, {345, "PT5H45M"}, {-45, "-PT0H45M"},
                                                  {840, "PT14H"},     {-720, "-PT12H"}};
    for (auto [minutes, text] : cases)
        EXPECT_EQ(FormatOffsetDuration(minutes), text) << minutes;
}

} // namespace
} // namespace qp::ews
