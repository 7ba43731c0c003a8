// The time-zone name table: every rule's names with their offsets and zone
// indexes (checked against the Windows zone database and CLDR's mapping
// where the name is a Windows zone or an IANA name), the offset texts, the
// sweep of every Windows and IANA zone name the rules know, the display
// texts and the zone index helpers.
#include "toolkit/timezone_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/timezone.h"
#include "platform/windows_zone_map.h"

namespace qp::toolkit {
namespace {

// Compares the ID exactly, so upper and lower case matter. The pointer leads into the database
// itself, and nullptr means that no entry has this ID.
const platform::WindowsZoneEntry *databaseZone(std::string_view windowsId) {
    for (const platform::WindowsZoneEntry &entry : platform::windowsZoneDatabase())
        if (windowsId == entry.windowsId)
            return &entry;
    return nullptr;
}

// The zone of a Windows zone name or an IANA name, when the data knows it.
const platform::WindowsZoneEntry *zoneOfName(std::string_view name) {
    // The IANA mapping is tried first. If it knows the name but the database lacks the Windows
    // zone it gives, the result is nullptr, and the name is not looked up as a Windows ID.
    if (const platform::WindowsZoneMapping *mapping = platform::findWindowsZoneMapping(name))
        return databaseZone(mapping->windowsId);
    return databaseZone(name);
}

// A database zone's rules from the machine's zone data, which the table's
// "Europe/" rule reads too.
platform::ZoneRules rulesOf(const platform::WindowsZoneEntry &zone) {
    // The database gives just the IANA name of a zone; offset and daylight rules come from the
    // zone data installed on the machine, so these tests need that data.
    Result<platform::ZoneRules> rules = platform::zoneRulesForIanaZone(zone.ianaName);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure, empty rules are returned and the caller's
    // comparisons go on.
    EXPECT_TRUE(rules) << zone.ianaName << ": " << rules.message();
    return rules ? *rules : platform::ZoneRules{};
}

// One name and what the lookup must give for it. The rows serve both the loop over kRuleNames and
// the parameterized OtherZoneNames.
struct NameCase {
    const char *name;
    // Minutes to add to UTC for standard time, so places west of Greenwich are negative: -480 is
    // UTC-8, and 345 is UTC+5:45. A value of -1 means that the name is not known.
    int offset;
    // Position of the zone's display text in WindowsZoneTable, or -1 when the rule gives an offset
    // but no zone.
    int zoneIndex;
};

// Lets GoogleTest print the name of a row instead of its bytes.
void PrintTo(const NameCase &row, std::ostream *os) { *os << row.name; }

// Every name of every rule, with the offset and zone index it ends with
// once all rules have been tried.
const NameCase kRuleNames[] = {
    {"America/Los_Angeles", -480, 9},
    {"America/Tijuana", -480, 9},
    {"America/Bosie", -420, 11},
    {"America/Boise", -420, 11},
    {"America/Denver", -420, 11},
    {"America/Chicago", -360, 17},
    {"America/Phoenix", -420, 15},
    {"America/New_York", -300, 25},
    {"America/Detroit", -300, 25},
    {"America/Montreal", -300, 25},
    {"America/Indiana/Indianapolis", -300, 27},
    {"America/Rio_Branco", -300, 29},
    {"America/Bogata", -300, 29},
    {"America/Bogota", -300, 29},
    {"America/Mexico_City", -360, 21},
    {"Guadalajara, Mexico City, Monterrey", -360, 21},
    {"America/Argentina/Buenos_Aires", -180, 41},
    {"Argentina", -180, 41},
    {"Buenos_Aires", -180, 41},
    {"Montevideo", -180, 41},
    {"America/Buenos_Aires", -180, 41},
    {"America/Lima", -300, 29},
    {"America/Puerto_Rico", -240, 33},
    {"America/Edmonton", -420, 11},
    {"America/Yellowknife", -420, 11},
    {"Canada/Mountain", -420, 11},
    {"America/Dawson_Creek", -420, 15},
    {"America/Vancouver", -480, 9},
    {"Canada/Pacific", -480, 9},
    {"America/Whitehorse", -420, 159},
    {"America/Toronto", -300, 25},
    {"America/Iqaluit", -300, 25},
    {"Canada/Eastern", -300, 25},
    {"America/Winnipeg", -360, 17},
    {"Canada/Central", -360, 17},
    {"America/Regina", -360, 19},
    {"America/Halifax", -240, 31},
    {"America/St_Johns", -210, 37},
    {"America/Anchorage", -540, 7},
    {"America/Sao_Paulo", -180, 39},
    {"Pacific/Honolulu", -600, 5},
    {"Pacific/Guam", 600, 141},
    {"Pacific/Auckland", 720, 147},
    {"New Zealand Standard Time", 720, 147},
    {"Atlantic/Azores", -60, -1},
    {"Atlantic/Reykjavik", 0, -1},
    {"Europe", 60, -1},
    {"Europe/Kiev", 120, 69},
    {"Europe/Moscow", 180, 77},
    {"Europe/Istanbul", 180, 205},
    {"Europe/Warsaw", 60, 57},
    {"Europe/Kaliningrad", 120, -1},
    {"Europe/London", 0, 51},
    {"UTC", 0, 189},
    {"Europe/Lisbon", 0, 51},
    {"Europe/Dublin", 0, 51},
    {"Europe/Edinburgh", 0, 51},
    {"Europe/Reykjavik", 0, 51},
    {"Europe/Athens", 120, 65},
    {"Europe/Helsinki", 120, 65},
    {"Europe/Amsterdam", 60, 61},
    {"Europe/Berlin", 60, 61},
    {"Europe/Rome", 60, 61},
    {"Europe/Vienna", 60, 61},
    {"Europe/Stockholm", 60, 61},
    {"Europe/Oslo", 60, 61},
    {"Europe/Copenhagen", 60, 61},
    {"Europe/Zurich", 60, 61},
    {"Western/Central Europe", 60, 61},
    {"Europe/Prague", 60, 55},
    {"Europe/Belgrade", 60, 55},
    {"Europe/Budapest", 60, 55},
    {"Europe/Brussels", 60, 59},
    {"Europe/Madrid", 60, 59},
    {"Europe/Paris", 60, 59},
    {"Amsterdam", 60, -1},
    {"Berlin", 60, -1},
    {"Brussels", 60, -1},
    {"Budapest", 60, -1},
    {"Madrid", 60, -1},
    {"Paris", 60, -1},
    {"Paris, Madrid", 60, -1},
    {"Prague", 60, -1},
    {"Stockholm", 60, -1},
    {"US/Eastern", -300, -1},
    {"NorthAmerica/Eastern", -300, -1},
    {"Eastern Standard Time", -300, -1},
    {"US Eastern Standard Time", -300, -1},
    {"US/Central", -360, -1},
    {"NorthAmerica/Central", -360, -1},
    {"Central Standard Time", -360, -1},
    {"US Central Standard Time", -360, -1},
    {"US/Mountain", -420, -1},
    {"NorthAmerica/Mountain", -420, -1},
    {"Mountain Standard Time", -420, -1},
    {"US Mountain Standard Time", -420, -1},
    {"US/Pacific", -480, -1},
    {"NorthAmerica/Pacific", -480, -1},
    {"Pacific Standard Time", -480, -1},
    {"US Pacific Standard Time", -480, -1},
    {"Atlantic Standard Time", -240, -1},
    {"SA Western Standard Time", -240, 151},
    {"S.A. Western Standard Time", -240, 151},
    {"SA Pacific Standard Time", -300, 153},
    {"S.A. Pacific Standard Time", -300, 153},
    {"SA Eastern Standard Time", -180, 155},
    {"S.A. Eastern Standard Time", -180, 155},
    {"Tokyo Standard Time", 540, 125},
    {"Singapore Standard Time", 480, 115},
    {"Nepal Standard Time", 345, 99},
    {"E. South America Standard Time", -180, -1},
    {"Turkey Standard Time", 180, -1},
    {"Kaliningrad Standard Time", 120, -1},
    {"Eastern Time", -300, -1},
    {"Central Time", -360, -1},
    {"Mountain Time", -420, -1},
    {"Pacific Time", -480, -1},
    {"Arizona", -420, -1},
    {"US/Arizona", -420, -1},
    {"Eastern", -300, -1},
    {"Central", -360, -1},
    {"Mountain", -420, -1},
    {"Pacific", -480, -1},
    {"Pacific SA Standard Time", -240, -1},
    {"Central Brazilian Standard Time", -240, -1},
    {"Central Pacific Standard Time", 660, -1},
    {"Central Asia Standard Time", 360, -1},
    {"Est", -300, -1},
    {"Cst", -360, -1},
    {"Mst", -420, -1},
    {"Pst", -480, -1},
    {"Canada Central", -360, -1},
    {"Alaskan", -540, -1},
    {"Hawaiian", -600, -1},
    {"Mid-Atlantic", -120, -1},
    {"GMT", 0, -1},
    {"Dublin", 0, -1},
    {"Greenwich", 0, -1},
    {"Central Europe", 60, -1},
    {"Mitteleurop\xC3\xA4ische Zeit", 60, -1},
    {"Mitteleurop\xE4ische Zeit", 60, -1},
    {"W. Europe", 60, -1},
    {"Romance", 60, -1},
    {"US Eastern", -300, -1},
    {"US Mountain", -420, -1},
    {"New Zealand", 720, -1},
    {"India", 330, -1},
    {"Cuba Standard Time", -300, -1},
    {"Australia/Adelaide", 570, 131},
    {"Australia/Darwin", 570, 129},
    {"Australia/Brisbane", 600, 135},
    {"Australia/Canberra", 600, 133},
    {"Australia/Melbourne", 600, 133},
    {"Australia/Sydney", 600, 133},
    {"AUS Eastern", 600, 133},
    {"Australia/Perth", 480, 119},
    {"Adelaide", 570, -1},
    {"Darwin", 570, -1},
    {"Brisbane", 600, -1},
    {"Canberra", 600, -1},
    {"Melbourne", 600, -1},
    {"Sydney", 600, -1},
    {"Canberra, Melbourne, Sydney", 600, -1},
    {"Perth", 480, -1},
    {"China Standard Time", 480, -1},
    {"China", 480, -1},
    {"Arab Standard Time", 180, 79},
    {"Asia/Kuwait", 180, 79},
    {"Asia/Riyadh", 180, 79},
    {"Arabian Standard Time", 240, 87},
    {"Abu Dhabi, Muscat", 240, 87},
    {"Arabian", 240, 87},
    {"Mauritius Standard Time", 240, 87},
    {"Asia/Dubai", 240, 87},
    {"Asia/Muscat", 240, 87},
    {"Arab/E. Africa/Russian", 180, -1},
    {"Africa/Nairobi", 180, -1},
    {"West Asia/Ekaterinburg", 300, -1},
    {"Asia/Shanghai", 480, 113},
    {"Asia/Hong_Kong", 480, 113},
    {"Asia/Chongqing", 480, 113},
    {"Asia/Taipei", 480, 117},
    {"Asia/Seoul", 540, 123},
    {"Asia/Singapore", 480, 115},
    {"Asia/Kuala_Lumpur", 480, 115},
    {"Asia/Bangkok", 420, 109},
    {"Asia/Ho_Chi_Minh", 420, 109},
    {"Asia/Hanoi", 420, 109},
    {"Asia/Phnom_Penh", 420, 109},
    {"Asia/Jakarta", 420, 109},
    {"Asia/Yangon", 390, 107},
    {"Asia/Krasnoyarsk", 420, 111},
    {"Asia/Tokyo", 540, 125},
    {"Asia/Calcutta", 330, 97},
    {"Asia/Kolkata", 330, 97},
    {"Asia/Jerusalem", 120, 73},
    {"Africa/Johannesburg", 120, 75},
    {"Africa/Cairo", 120, 67},
    {"Egypt Standard Time", 120, 67},
    {"Africa/Ceuta", 60, -1},
    {"W. Central Africa Time", 60, 63},
    {"SE Asia Standard Time", 420, -1},
    {"S.E. Asia Standard Time", 420, -1},
    {"China/Beijing", 480, -1},
};

// Checks each row twice: against the values written in the table, and then against independent
// zone data, so that a wrong number copied into both the rules and this table is still noticed
// where the data knows the name.
TEST(ZoneNameRules, EveryRuleGivesItsNamesTheirZone) {
    for (const NameCase &c : kRuleNames) {
        // Adds the name to each failure in this round of the loop, since the messages for offset
        // and index do not contain it.
        SCOPED_TRACE(c.name);
        // 0 is neither a zone index nor the -1 for "none", so a lookup that forgot to set the
        // index would fail in every row.
        int index = 0;
        EXPECT_EQ(TimeZoneNameToOffset(c.name, &index), c.offset);
        EXPECT_EQ(index, c.zoneIndex);
        // Where the name is a Windows zone or an IANA name, the zone data
        // agrees: the standard offset, and an index whose zone keeps the
        // same offset and has daylight time when the name's zone has it.
        const platform::WindowsZoneEntry *zone = zoneOfName(c.name);
        // A name that neither source knows, such as a misspelling that the rules accept, has just
        // the table's values to be checked against.
        if (!zone)
            continue;
        const platform::ZoneRules rules = rulesOf(*zone);
        // The signs are opposite: bias is what must be added to local time to get UTC. New York
        // has bias 300 and offset -300.
        EXPECT_EQ(c.offset, -rules.bias) << "zone " << zone->windowsId;
        if (c.zoneIndex == -1)
            continue;
        const platform::WindowsZoneEntry *indexed = databaseZone(zoneIndexZoneName(c.zoneIndex));
        // The pointer is used right below, so a missing zone ends the whole test here and not just
        // this row.
        ASSERT_NE(indexed, nullptr) << zoneIndexZoneName(c.zoneIndex);
        const platform::ZoneRules indexedRules = rulesOf(*indexed);
        // The index may lead to a different zone than the name does, because several names share
        // one entry. So the IDs are not compared, just the standard offset and whether there is
        // daylight time; "Europe/Lisbon" and "Europe/London", for example, both have index 51.
        EXPECT_EQ(indexedRules.bias, rules.bias) << indexed->windowsId;
        EXPECT_EQ(indexedRules.hasDaylight(), rules.hasDaylight()) << indexed->windowsId << " / " << zone->windowsId;
    }
}

// Looks for wrong answers, not missing ones: a name that the rules do not know gives -1 and is
// passed over. This catches a rule that matches too much and gives some other zone's name its own
// offset.
TEST(ZoneNameRules, EveryWindowsAndIanaNameTheyKnowGetsItsOwnOffset) {
    for (const platform::WindowsZoneEntry &zone : platform::windowsZoneDatabase()) {
        // The index may be left out by passing nullptr when just the offset is wanted.
        int offset = TimeZoneNameToOffset(zone.windowsId, nullptr);
        if (offset != -1) {
            EXPECT_EQ(offset, -rulesOf(zone).bias) << zone.windowsId;
        }
    }
    for (const platform::WindowsZoneMapping &mapping : platform::windowsZoneMappings()) {
        int offset = TimeZoneNameToOffset(mapping.ianaName, nullptr);
        const platform::WindowsZoneEntry *zone = databaseZone(mapping.windowsId);
        // A mapping may name a Windows zone that the database does not list; there is then nothing
        // to compare with.
        if (offset != -1 && zone) {
            EXPECT_EQ(offset, -rulesOf(*zone).bias) << mapping.ianaName << " (" << mapping.windowsId << ")";
        }
    }
}

// Names that no single rule spells out. The digits after GMT may be hours alone or hours and
// minutes, run together or split by a dot or a colon: "GMT+0530" is 5 * 60 + 30 = 330, and
// "GMT-03.30" is -210. In the /ORACLE/OCAL/ names the number counts hours west of Greenwich, so
// the sign turns round: EST5EDT gives -300 and CET-1CEST gives 60. Upper and lower case do not
// matter. An unknown place after "Europe/" gives -1, though "Europe" alone gives 60.
const NameCase kOtherNames[] = {
    {"america/new_york", -300, 25},
    {"AMERICA/NEW_YORK", -300, 25},
    {"Pacific/Kiritimati", -1, -1},
    {"", -1, -1},
    {"Europe/Kyiv", -1, -1}, // newer than the zone data's names
    {"Europe/Nowhere", -1, -1},
    {"Indian/Maldives", -1, -1},
    {"Europe Standard Time", 60, -1},
    {"Central Europe Standard Time", 60, -1},
    {"Eastern Time (US & Canada)", -300, -1},
    {"Mid-Atlantic Standard Time", -120, -1},
    {"GMT-3", -180, -1},
    {"GMT+5", 300, -1},
    {"GMT+0530", 330, -1},
    {"GMT+05.30", 330, -1},
    {"GMT-03.30", -210, -1},
    {"GMT-0330", -210, -1},
    {"GMT +12", 720, -1},
    {"GMT+13", 780, -1},
    {"GMT+00:10", 10, -1},
    {"GMT Standard Time", 0, -1},
    {"(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", 60, -1},
    {"(GMT-03:30) Newfoundland", -210, -1},
    {"(GMT) Greenwich Mean Time", 0, -1},
    {"/ORACLE/OCAL/EST5EDT", -300, -1},
    {"/ORACLE/OCAL/CET-1CEST", 60, -1},
    {"/ORACLE/OCAL/Europe/Paris", 60, -1}, // no number: the name's own rule stands
    {"/oracle/ocal/PST8PDT", -480, -1},
};

// Makes each row a test of its own, so that one can be run or fail by itself.
class OtherZoneNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(OtherZoneNames, GiveTheirOffset) {
    // Starts at a value that no row expects, so an index left unset is noticed.
    int index = 0;
    EXPECT_EQ(TimeZoneNameToOffset(GetParam().name, &index), GetParam().offset);
    EXPECT_EQ(index, GetParam().zoneIndex);
}

// Test names may hold just letters, digits and underscores, so every other character becomes "_".
// That can make two names alike, and the empty name would leave nothing, so the row number goes in
// front: the empty name becomes "n3_".
INSTANTIATE_TEST_SUITE_P(Cases, OtherZoneNames, ::testing::ValuesIn(kOtherNames), [](const auto &info) {
    std::string label;
    // The cast to unsigned char in the loop is needed because std::isalnum is undefined for
    // negative values, which a char above 0x7F can have.
    for (char c : std::string(info.param.name))
        label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return "n" + std::to_string(info.index) + "_" + label;
});

// A text to look up among the display texts, and the zone name that must take its place.
struct DisplayCase {
    // Serves as the test's name, which the text itself could not, with its brackets, blanks and
    // colons.
    const char *label;
    const char *text;
    const char *result; // nullptr: left unchanged
};

void PrintTo(const DisplayCase &row, std::ostream *os) { *os << row.label; }

// The older "(GMT...)" prefix counts the same as "(UTC...)", and the places alone are enough, in
// any case. Where two rows of the zone list fit the text, the first one wins. A zone name is not
// itself a display text, so it gives no match even though it is in the list.
const DisplayCase kDisplayCases[] = {
    {"older_display_text", "(GMT-08:00) Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"current_display_text", "(UTC-08:00) Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"places_only", "Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"places_any_case", "pacific time (us & canada)", "Pacific Standard Time"},
    {"first_of_two_rows", "(UTC-04:00) Caracas", "SA Western Standard Time"},
    {"first_of_two_rows_older_form", "(GMT-04:00) Caracas", "SA Western Standard Time"},
    {"utc_alone", "(GMT) Dublin, Edinburgh, Lisbon, London", "GMT Standard Time"},
    {"later_row_exactly", "(UTC+00:00) Monrovia, Reykjavik", "Greenwich Standard Time"},
    {"zone_name_is_no_display_text", "Pacific Standard Time", nullptr},
    {"unknown_places", "(GMT+01:00) Atlantis", nullptr},
    {"empty", "", nullptr},
};

class DisplayTexts : public ::testing::TestWithParam<DisplayCase> {};

// Runs both overloads on the same text, since they must agree. Each returns 1 and overwrites its
// argument when it finds a zone, or returns 0 and leaves the argument as it was.
TEST_P(DisplayTexts, BecomeZoneNames) {
    const DisplayCase &c = GetParam();
    std::string text = c.text;
    EXPECT_EQ(GmtDisplayToZoneName(text), c.result ? 1 : 0);
    EXPECT_EQ(text, c.result ? c.result : c.text);

    // The zone name is written back into this buffer, so it must have room for the result as well
    // as for the text.
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    EXPECT_EQ(GmtDisplayToZoneName(buffer, sizeof buffer), c.result ? 1 : 0);
    EXPECT_STREQ(buffer, c.result ? c.result : c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayTexts, ::testing::ValuesIn(kDisplayCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The list holds pairs, a zone name and then its display text, and a zone index points at the
// display text. Valid indexes are therefore the odd numbers from 1 to 209: for index 9 the name
// stands at position 8.
TEST(ZoneIndex, NamesADisplayTextAndTheZoneNameBeforeIt) {
    EXPECT_STREQ(zoneIndexDisplayText(1), "(UTC-12:00) International Date Line West");
    EXPECT_STREQ(zoneIndexZoneName(9), "Pacific Standard Time");
    EXPECT_STREQ(zoneIndexDisplayText(61), "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");
    EXPECT_STREQ(zoneIndexDisplayText(209), "(UTC+05:00) Islamabad, Karachi");
    // 8 is the position of a zone name, not of a display text, and so is refused like every even
    // number. 211 is odd but lies past the last pair, and 1000 is beyond the end of the list.
    for (int notAnIndex : {-1, 0, 8, 210, 211, 212, 1000})
        EXPECT_EQ(zoneIndexDisplayText(notAnIndex), nullptr) << notAnIndex;
    // Two empty entries follow the last pair, so a walk through the list can stop at them.
    EXPECT_STREQ(WindowsZoneTable[210], "");
    EXPECT_STREQ(WindowsZoneTable[211], "");
    // Every zone index the table hands out names a zone of the list.
    for (const NameCase &c : kRuleNames)
        if (c.zoneIndex != -1) {
            // A caller may pass an index from the lookup straight on to zoneIndexZoneName, as long
            // as it is not -1.
            EXPECT_NE(zoneIndexZoneName(c.zoneIndex), nullptr) << c.name;
        }
}

} // namespace
} // namespace qp::toolkit
