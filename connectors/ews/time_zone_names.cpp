// Time-zone names as Exchange wants them: the localised names, the name
// rules as data, and offsets as durations.
#include "connectors/ews/time_zone_names.h"

#include <cstdlib>

#include "base/ascii.h"
#include "platform/timezone.h"
#include "toolkit/timezone_names.h"

namespace qp::ews {

namespace {

// ---- Localised names ----

constexpr std::string_view kRomance = "Romance Standard Time";
// These two ids have names of their own because both the localised names and the name rules use
// them.
constexpr std::string_view kWEuropeId = "W. Europe Standard Time";
constexpr std::string_view kCentralEuropeId = "Central Europe Standard Time";

// A prefix rule of the localised names: the text begins with `prefix`
// (ASCII case ignored; UTF-8 bytes compare exactly).
struct LocalisedName {
    // A key may stop in the middle of a word: "Mitteleurop" ends before the "ä", so it fits
    // "Mitteleuropäische Zeit" whatever follows, and however that letter is encoded.
    std::string_view prefix;
    std::string_view zoneId;
};

// The first of these that applies (after the "romance" test).
constexpr LocalisedName kLocalisedNames[] = {
    {"Romance ", kRomance},
    // French "Europe de l'Ouest": its first 8 bytes are what is tested.
    {"Europe d", kWEuropeId},
    {"Mitteleurop", kWEuropeId},
    {"Central European Time", kCentralEuropeId},
    {"Europa central - Hora est", kCentralEuropeId},
    {"ora solare Europa occidentale", kWEuropeId},
    {"West-Europa", kWEuropeId},
    {"Atlantique", "Atlantic Standard Time"},
    {"Coordinated Universal Time", "GMT Standard Time"},
    {"Chine", "China Standard Time"},
    {"AUS Eastern", "AUS Eastern Standard Time"},
    {"S. America Pacific", "SA Pacific Standard Time"},
    {"S.A. Eastern Standard Time", "SA Eastern Standard Time"},
    {"Rom,", kRomance},
    {"Westeurop", kWEuropeId},
    {"St\xC5\x99"
     "edn\xC3\xAD Evropa",
     kCentralEuropeId}, // Czech "Střední Evropa"
};

// Applied each on its own after those.
constexpr LocalisedName kLocalisedNamesAfter[] = {
    {"hora est\xC3\xA1ndar de Europa central", kCentralEuropeId}, // Spanish
    {"\xC3\x8Ele Maur", "Mauritius Standard Time"},               // French "Île Maurice"
    {"\xC5\x9Arodkowoeuropejski", kCentralEuropeId},              // Polish
};

// ---- Name rules ----

enum class Test {
    Begins,      // the name begins with the key, ASCII case ignored
    Equals,      // the name is the key, ASCII case ignored
    EqualsExact, // the name is the key, byte for byte
};

// One row of the rules: if the name passes `test` against `key`, the result becomes `zoneId`. The
// position in the table matters as much as the content, because a broad row has to stand before
// the narrower rows that correct it.
struct NameRule {
    Test test;
    std::string_view key;
    std::string_view zoneId;
};

// Short names for the zone ids, to keep the rows of the table readable. The texts are sent on as
// ids, so a changed letter here changes the result of each row that uses the constant.
constexpr std::string_view Pacific = "Pacific Standard Time";
constexpr std::string_view Mountain = "Mountain Standard Time";
constexpr std::string_view Central = "Central Standard Time";
constexpr std::string_view Eastern = "Eastern Standard Time";
constexpr std::string_view Gmt = "GMT Standard Time";
constexpr std::string_view WEurope = kWEuropeId;
constexpr std::string_view EEurope = "E. Europe Standard Time";
constexpr std::string_view CentralEurope = kCentralEuropeId;
// Arabian and Arab are two different Windows zones and easily swapped: the rows use Arabian for
// GMT+4 and Arab for GMT+3.
constexpr std::string_view Arabian = "Arabian Standard Time";
constexpr std::string_view Arab = "Arab Standard Time";
constexpr std::string_view Singapore = "Singapore Standard Time";
constexpr std::string_view Tokyo = "Tokyo Standard Time";
constexpr std::string_view Nepal = "Nepal Standard Time";
constexpr std::string_view China = "China Standard Time";
constexpr std::string_view NorthAsia = "North Asia Standard Time";
// Not the same as Central: the plain "Central America" row gives Central, and the longer "Central
// America, Galapagos" row after it overrides that with this zone.
constexpr std::string_view CentralAmerica = "Central America Standard Time";
constexpr std::string_view SaPacific = "SA Pacific Standard Time";
// The Windows zone for Arizona, which keeps standard time all year, unlike Mountain.
constexpr std::string_view UsMountain = "US Mountain Standard Time";
constexpr std::string_view WAustralia = "W. Australia Standard Time";
constexpr std::string_view Israel = "Israel Standard Time";
constexpr std::string_view Mauritius = "Mauritius Standard Time";
constexpr std::string_view SeAsia = "SE Asia Standard Time";
constexpr std::string_view Taipei = "Taipei Standard Time";
constexpr std::string_view Myanmar = "Myanmar Standard Time";
constexpr std::string_view Korea = "Korea Standard Time";
constexpr std::string_view ESouthAmerica = "E. South America Standard Time";
constexpr std::string_view AusEastern = "AUS Eastern Standard Time";
constexpr std::string_view AusCentral = "AUS Central Standard Time";
constexpr std::string_view Tasmania = "Tasmania Standard Time";
constexpr std::string_view Egypt = "Egypt Standard Time";
constexpr std::string_view Morocco = "Morocco Standard Time";
constexpr std::string_view SouthAfrica = "South Africa Standard Time";
constexpr std::string_view India = "India Standard Time";

// One-letter forms for the table below. B suits texts with a varying tail, such as "(UTC-08:00)
// ..." or a region like "Asia/"; E and X need the whole name.
constexpr Test B = Test::Begins;
constexpr Test E = Test::Equals;
constexpr Test X = Test::EqualsExact;

// Every row that matches overwrites the result, so a later row wins.
constexpr NameRule kNameRules[] = {
    // Offsets in display and GMT texts.
    {B, "(UTC)", Gmt},
    {B, "(GMT)", Gmt},
    {B, "(UTC+01:00)", WEurope},
    {B, "(UTC+00:00)", Gmt},
    {B, "(UTC-06:00)", Central},
    {B, "(UTC-05:00)", Eastern},
    {B, "(UTC-07:00)", Mountain},
    {B, "(UTC-08:00)", Pacific},
    {B, "(UTC+07:00) Tomsk", NorthAsia},
    {B, "(GMT+01:00)", WEurope},
    {B, "(GMT+00:00)", Gmt},
    {B, "(GMT-06:00)", Central},
    {B, "(GMT-05:00)", Eastern},
    {B, "(GMT-07:00)", Mountain},
    {B, "(GMT-08:00)", Pacific},
    {B, "GMT +0000", Gmt},
    {B, "GMT -0000", Gmt},
    {B, "GMT -0008", Pacific},
    {B, "GMT +0001", WEurope},
    {B, "GMT -0006", Central},
    {B, "GMT -0005", Eastern},
    {B, "GMT -0007", Mountain},
    {B, "GMT -0800", Pacific},
    {B, "GMT +0100", WEurope},
    {B, "GMT -0600", Central},
    {B, "GMT -0500", Eastern},
    {B, "GMT -0700", Mountain},
    {B, "GMT +0400", Arabian},
    {B, "GMT +0300", Arab},
    {B, "GMT +0200", EEurope},
    {B, "GMT-8", Pacific},
    {B, "GMT+1", WEurope},
    {B, "GMT-6", Central},
    {B, "GMT-5", Eastern},
    {B, "GMT-7", Mountain},
    {B, "GMT+4", Arabian},
    {B, "GMT+3", Arab},
    {B, "GMT+8", Singapore},
    {B, "GMT+9", Tokyo},
    {B, "GMT+5:45", Nepal},
    // Informal names.
    {B, "Pacific Time (US & Canada)", Pacific},
    {B, "Mountain Time (US & Canada)", Mountain},
    {B, "Central Time (US & Canada)", Central},
    {B, "Eastern Time (US & Canada)", Eastern},
    {E, "US Pacific Standard Time", Pacific},
    {E, "US Central Standard Time", Central},
    {E, "US Eastern Standard Time", Eastern},
    {B, "US Pacific", Pacific},
    {B, "US Central", Central},
    {B, "US Eastern", Eastern},
    {B, "Central America", Central},
    {B, "Canada Central", Central},
    {B, "Canada Eastern", Eastern},
    {B, "Canada Pacific", Pacific},
    {B, "Canada Mountain", Mountain},
    {B, "Standard Time", Gmt},
    {B, "Etc/UTC", Gmt},
    {B, "Universal", Gmt},
    {B, "Central America, Galapagos", CentralAmerica},
    {B, "Pacific/Galapagos", CentralAmerica},
    {B, "Pacific/Easter", SaPacific},
    {E, "Mountain", Mountain},
    {E, "Pacific", Pacific},
    {E, "Central", Central},
    {E, "Eastern", Eastern},
    {E, "Eastern Time Standard Time", Eastern},
    {E, "Pacific Time Standard Time", Pacific},
    {E, "Central Time Standard Time", Central},
    {E, "Mountain Time Standard Time", Mountain},
    {E, "Arizona", UsMountain},
    {E, "US/Arizona", UsMountain},
    {B, "Customized Time Zone", WEurope},
    {B, "Amsterdam", WEurope},
    {E, "Greenland (Danmarkshavn)", Gmt},
    {E, "(GMT) Greenwich Mean Time", Gmt},
    {E, "Greenwich Mean Time", Gmt},
    {B, "Antarctica", Gmt},
    {E, "Antarctica (Casey)", WAustralia},
    {E, "Guadalajara, Mexico City, Monterrey", Central},
    {E, "Chihuahua, La Paz, Mazatlan", Pacific},
    {E, "Bogota, Lima, Quito, Rio Branco", Eastern},
    {E, "Central (Mexico) Standard Time", Central},
    {E, "Pacific (Mexico) Standard Time", Pacific},
    {E, "Mountain (Mexico) Standard Time", Mountain},
    {E, "Eastern (Mexico) Standard Time", Eastern},
    {B, "Beijing", China},
    {B, "Krasnoyarsk", NorthAsia},
    {B, "Jerusalem", Israel},
    {B, "Kaliningrad", EEurope},
    {B, "Athens", EEurope},
    {B, "Caucasus", Mauritius},
    {E, "Arabian", Arabian},
    // IANA-style names: the region's default, then its cities.
    {B, "Asia/", China},
    {E, "Asia/Chongqing", China},
    {E, "Asia/Shanghai", China},
    {E, "Asia/Kuala_Lumpur", Singapore},
    {E, "Asia/Singapore", Singapore},
    {E, "Asia/Bangkok", SeAsia},
    {E, "Asia/Ho_Chi_Minh", SeAsia},
    {E, "Asia/Hanoi", SeAsia},
    {E, "Asia/Phnom_Penh", SeAsia},
    {E, "Asia/Taipei", Taipei},
    {E, "Asia/Yangon", Myanmar},
    {E, "Asia/Seoul", Korea},
    {E, "Asia/Tokyo", Tokyo},
    {B, "China/Singapore", China},
    {B, "Japan/Korea", Tokyo},
    {B, "Unknown Time Zone", ESouthAmerica},
    {B, "Atlantic/", Gmt},
    {B, "Atlantic/Azores", WEurope},
    {B, "America/", Pacific},
    {E, "America/Mexico_City", Central},
    {E, "America/Los_Angeles", Pacific},
    {E, "America/Vancouver", Pacific},
    {E, "America/New_York", Eastern},
    {E, "America/Boise", Mountain}, // long listed as "Bosie", which matched nothing
    {E, "America/Chicago", Central},
    {E, "America/Denver", Mountain},
    {E, "America/Phoenix", Mountain},
    {E, "America/Indiana/Indianapolis", Eastern},
    {E, "America/Detroit", Eastern},
    {E, "America/Montreal", Eastern},
    {E, "America/Rio_Branco", Eastern},
    {B, "Europe/", WEurope},
    {E, "Europe/London", Gmt},
    {E, "Europe/Dublin", Gmt},
    {E, "Europe/Edinburgh", Gmt},
    {E, "Europe/Athens", CentralEurope},
    {E, "Europe/Helsinki", CentralEurope},
    // Other names (none of them begins "America/" or "Europe/").
    {X, "Canada/Pacific", Pacific},
    {E, "Est", Eastern},
    {E, "Mst", Mountain},
    {E, "Cst", Central},
    {E, "Pst", Pacific},
    {E, "CET", CentralEurope},
    {E, "Malay Peninsula Standard Time", Singapore},
    {E, "Arab/E. Africa/Russian", Arab},
    {E, "Australia/Sydney", AusEastern},
    {E, "Australia/Adelaide", AusCentral},
    {E, "Australia/Darwin", AusCentral},
    {E, "Australia/Perth", AusCentral},
    {E, "Australia/Hobart", Tasmania},
    {E, "Africa/Ceuta", CentralEurope},
    {E, "Africa/Cairo", Egypt},
    {E, "Africa/Casablanca", Morocco},
    {E, "Africa/Johannesburg", SouthAfrica},
    {E, "US/Eastern", Eastern},
    {E, "US/Mountain", Mountain},
    {E, "US/Central", Central},
    {E, "US/Pacific", Pacific},
    {B, "India/", India},
};

// Tests one rule against one name. A Begins key also matches a name equal to it. The closing
// bracket in a key such as "(UTC)" counts, so "(UTC+02:00)" does not fall under it.
bool matches(const NameRule &rule, std::string_view name) {
    switch (rule.test) {
    case Test::Begins: return startsWithNoCase(name, rule.key);
    case Test::Equals: return equalsNoCase(name, rule.key);
    // No case folding here: "Canada/Pacific" matches its row, "canada/pacific" does not.
    case Test::EqualsExact: return name == rule.key;
    }
    // Reached only for a value that is none of the enumerators; such a rule matches nothing.
    return false;
}

// The Windows zone of a display text of the toolkit's zone list (exact).
const char *zoneOfDisplayText(std::string_view name) {
    // The table is a flat list of pairs, zone id first and display text second, hence the step of
    // 2. The bound i + 1 keeps the second read inside the table even if its size were odd.
    for (std::size_t i = 0; i + 1 < toolkit::kWindowsZoneTableSize; i += 2) {
        const char *zone = toolkit::WindowsZoneTable[i];
        const char *display = toolkit::WindowsZoneTable[i + 1];
        // A null entry or an empty zone id ends the list early, before the null could reach the
        // comparison below.
        if (zone == nullptr || display == nullptr || *zone == '\0')
            break;
        if (name == display)
            return zone;
    }
    // Null tells TimeZoneIdFromName to go on with its next source.
    return nullptr;
}

} // namespace

// Works in up to three steps, each on the result of the one before: the "romance" test, the first
// table, then the second table. A name that fits none of them is left as it was, so the function
// can be run on a name that is already an English id.
void NormalizeTimeZoneName(std::string &zoneName) {
    // Found anywhere in the text, not just at its start, since some languages put the word last:
    // "Hora estándar romance" becomes "Romance Standard Time". That result then meets the "Romance
    // " row below, which gives the same id again.
    if (findNoCase(zoneName, "romance") != std::string::npos)
        zoneName = kRomance;
    // Compared byte for byte, unlike the rows of the table.
    if (zoneName == "Paris, Madrid") {
        zoneName = kRomance;
    } else {
        for (const LocalisedName &row : kLocalisedNames) {
            if (startsWithNoCase(zoneName, row.prefix)) {
                zoneName = row.zoneId;
                // The first matching row ends the search. Without this, the later rows would be
                // tested against the id just written instead of the name that came in.
                break;
            }
        }
    }
    // Runs after either branch above and without a break, on whatever text zoneName holds by now.
    // Its keys contain UTF-8 bytes, which have to match exactly: "Île Maurice" fits, a spelling
    // with a small "î" does not.
    for (const LocalisedName &row : kLocalisedNamesAfter)
        if (startsWithNoCase(zoneName, row.prefix))
            zoneName = row.zoneId;
}

// Goes through the whole table and remembers the last match. "America/New_York" first gets Pacific
// from the "America/" row and then Eastern from its own; "Antarctica (Casey)" goes from GMT to W.
// Australia in the same way. Moving a region row below its cities would undo them.
std::string TimeZoneIdFromRules(std::string_view zoneName) {
    // Starting with the name itself makes it the answer when no row matches.
    std::string_view zoneId = zoneName;
    // The test is on the name passed in, never on the zone found so far, so rows do not chain: one
    // row's result cannot trigger another row.
    for (const NameRule &rule : kNameRules)
        if (matches(rule, zoneName))
            zoneId = rule.zoneId;
    // The view may still point into the caller's text, so the result is copied into a string of
    // its own.
    return std::string(zoneId);
}

// Asks three sources, from the most exact to the roughest, and the first with an answer wins. A
// display text that differs from the toolkit's by a single character is not lost: "(UTC-08:00)" at
// its start still leads to Pacific through the rules.
std::string TimeZoneIdFromName(std::string_view zoneName) {
    if (const char *zone = zoneOfDisplayText(zoneName))
        return zone;
    // CLDR knows each IANA name's zone; the rules' region defaults would put
    // São Paulo in Pacific time and Kolkata in China's. Only "Area/City"
    // names are asked: the short ones ("EST", "Universal") are links whose
    // targets change with the zone database's version, and the rules keep
    // their meaning for them.
    if (zoneName.find('/') != std::string_view::npos) {
        // An empty answer means the mapping does not know the name, and it drops to the rules. An
        // unknown "America/Nowhere" would thus still get Pacific, the default of its region.
        std::string cldrZone = platform::windowsZoneForIana(std::string(zoneName));
        if (!cldrZone.empty())
            return cldrZone;
    }
    return TimeZoneIdFromRules(zoneName);
}

// Builds the text from the sign and the magnitude separately. Dividing the signed value would lose
// the sign of offsets under an hour: -30 / 60 is 0, yet the result has to be "-PT0H30M". Hours are
// not turned into days, so 1500 gives "PT25H".
std::string FormatOffsetDuration(int minutes) {
    // Widened before the absolute value is taken, because the smallest int has no positive
    // counterpart in int.
    const long long magnitude = std::llabs(static_cast<long long>(minutes));
    std::string text = minutes < 0 ? "-PT" : "PT";
    text += std::to_string(magnitude / 60) + "H";
    // Whole hours get no minutes part: 60 gives "PT1H", while 345 gives 5 and a rest of 45,
    // "PT5H45M".
    if (magnitude % 60 != 0)
        text += std::to_string(magnitude % 60) + "M";
    return text;
}

} // namespace qp::ews
