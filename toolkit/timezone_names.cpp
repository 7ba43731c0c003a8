// The toolkit's time-zone name table: the zone list, the name rules and the
// offset texts.
#include "toolkit/timezone_names.h"

#include <array>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "platform/timezone.h"
#include "platform/windows_zone_map.h"

namespace qp::toolkit {

namespace {

// The rows alone, to check that they fill the list up to its empty pair.
constexpr const char *kZoneRowTexts[] = {
#define QP_ZONE_DISPLAY(zoneName, displayName) zoneName, displayName,
#include "platform/data/zone_display_table.inc"
#undef QP_ZONE_DISPLAY
};
static_assert(std::size(kZoneRowTexts) + 2 == kWindowsZoneTableSize, "the zone list holds its rows and the empty pair");

} // namespace

const char *const WindowsZoneTable[kWindowsZoneTableSize] = {
#define QP_ZONE_DISPLAY(zoneName, displayName) zoneName, displayName,
#include "platform/data/zone_display_table.inc"
#undef QP_ZONE_DISPLAY
    "",
    "",
};

namespace {

enum class Test {
    NameIs,            // the whole name equals one of the rule's names
    BeginsWith,        // the name begins with one of them
    NoSlashBeginsWith, // the same, for a name without "/"
    Contains,          // one of them occurs anywhere in the name
    EuropeZoneData,    // an "Europe/" name whose zone the zone data knows
};

// A rule's zone index when it leaves the index as it was.
constexpr int kKeep = 0;

struct Rule {
    Test test;
    std::array<std::string_view, 9> names; // unused places are empty (lengths known when compiled)
    int offset;                            // minutes east of UTC
    int zoneIndex;                         // a zone index, or kKeep
};

constexpr int hours(int h) { return h * 60; }

// The rules in their order; a later match overrides an earlier one, so
// specific names follow the broad rules they refine. Values that were wrong
// in the older table are corrected where they stand, with a comment.
constexpr Rule kRules[] = {
    {Test::NameIs, {"America/Los_Angeles", "America/Tijuana"}, hours(-8), 9},
    // "America/Bosie" was a misspelling of Boise; both stay accepted.
    {Test::NameIs, {"America/Bosie", "America/Boise", "America/Denver"}, hours(-7), 11},
    {Test::NameIs, {"America/Chicago"}, hours(-6), 17},
    {Test::NameIs, {"America/Phoenix"}, hours(-7), 15},
    {Test::NameIs, {"America/New_York", "America/Detroit", "America/Montreal"}, hours(-5), 25},
    {Test::NameIs, {"America/Indiana/Indianapolis"}, hours(-5), 27},
    {Test::NameIs, {"America/Rio_Branco", "America/Bogata", "America/Bogota"}, hours(-5), 29},
    {Test::NameIs, {"America/Mexico_City", "Guadalajara, Mexico City, Monterrey"}, hours(-6), 21},
    {Test::NameIs, {"America/Argentina/Buenos_Aires"}, hours(-3), 41},
    {Test::BeginsWith, {"Argentina"}, hours(-3), 41},
    {Test::BeginsWith, {"Buenos_Aires"}, hours(-3), 41},
    {Test::NameIs, {"Montevideo", "America/Buenos_Aires"}, hours(-3), 41},
    {Test::NameIs, {"America/Lima"}, hours(-5), 29},
    {Test::NameIs, {"America/Puerto_Rico"}, hours(-4), 33},
    {Test::NameIs, {"America/Edmonton", "America/Yellowknife", "Canada/Mountain"}, hours(-7), 11},
    // Dawson Creek keeps UTC-7 all year: Arizona's zone (was Mountain, 11).
    {Test::NameIs, {"America/Dawson_Creek"}, hours(-7), 15},
    {Test::NameIs, {"America/Vancouver", "Canada/Pacific"}, hours(-8), 9},
    // Yukon has kept UTC-7 all year since 2020 (was -8 with Pacific, 9).
    {Test::NameIs, {"America/Whitehorse"}, hours(-7), 159},
    {Test::NameIs, {"America/Toronto", "America/Iqaluit", "Canada/Eastern"}, hours(-5), 25},
    {Test::NameIs, {"America/Winnipeg", "Canada/Central"}, hours(-6), 17},
    // Saskatchewan keeps UTC-6 all year (was Central, 17, with its daylight time).
    {Test::NameIs, {"America/Regina"}, hours(-6), 19},
    {Test::NameIs, {"America/Halifax"}, hours(-4), 31},
    {Test::NameIs, {"America/St_Johns"}, -210, 37},
    {Test::NameIs, {"America/Anchorage"}, hours(-9), 7},
    {Test::NameIs, {"America/Sao_Paulo"}, hours(-3), 39},
    {Test::NameIs, {"Pacific/Honolulu"}, hours(-10), 5},
    {Test::NameIs, {"Pacific/Guam"}, hours(10), 141},
    {Test::NameIs, {"Pacific/Auckland", "New Zealand Standard Time"}, hours(12), 147},
    {Test::NameIs, {"Atlantic/Azores"}, -60, kKeep},
    {Test::NameIs, {"Atlantic/Reykjavik"}, 0, kKeep},
    // Every "Europe..." name was UTC+1; an IANA "Europe/" name now takes its
    // own zone from the zone data (Europe/Kiev: UTC+2, Europe/Moscow: UTC+3),
    // and only the names without "/" keep UTC+1.
    {Test::NoSlashBeginsWith, {"Europe"}, hours(1), kKeep},
    {Test::EuropeZoneData, {"Europe/"}, 0, kKeep},
    {Test::NameIs, {"Europe/London", "Europe/Lisbon", "Europe/Dublin", "Europe/Edinburgh", "Europe/Reykjavik"}, 0, 51},
    // UTC keeps no daylight time: its own zone (was London's, 51).
    {Test::NameIs, {"UTC"}, 0, 189},
    {Test::NameIs, {"Europe/Athens", "Europe/Helsinki"}, hours(2), 65},
    {Test::NameIs,
     {"Europe/Amsterdam", "Europe/Berlin", "Europe/Rome", "Europe/Vienna", "Europe/Stockholm", "Europe/Oslo",
      "Europe/Copenhagen", "Europe/Zurich", "Western/Central Europe"},
     hours(1),
     61},
    {Test::NameIs, {"Europe/Prague", "Europe/Belgrade", "Europe/Budapest"}, hours(1), 55},
    {Test::NameIs, {"Europe/Brussels", "Europe/Madrid", "Europe/Paris"}, hours(1), 59},
    {Test::Contains,
     {"Amsterdam", "Berlin", "Brussels", "Budapest", "Madrid", "Paris", "Paris, Madrid", "Prague", "Stockholm"},
     hours(1),
     kKeep},
    {Test::NameIs,
     {"US/Eastern", "NorthAmerica/Eastern", "Eastern Standard Time", "US Eastern Standard Time"},
     hours(-5),
     kKeep},
    {Test::NameIs,
     {"US/Central", "NorthAmerica/Central", "Central Standard Time", "US Central Standard Time"},
     hours(-6),
     kKeep},
    {Test::NameIs,
     {"US/Mountain", "NorthAmerica/Mountain", "Mountain Standard Time", "US Mountain Standard Time"},
     hours(-7),
     kKeep},
    {Test::NameIs,
     {"US/Pacific", "NorthAmerica/Pacific", "Pacific Standard Time", "US Pacific Standard Time"},
     hours(-8),
     kKeep},
    {Test::NameIs, {"Atlantic Standard Time"}, hours(-4), kKeep},
    {Test::NameIs, {"SA Western Standard Time", "S.A. Western Standard Time"}, hours(-4), 151},
    {Test::NameIs, {"SA Pacific Standard Time", "S.A. Pacific Standard Time"}, hours(-5), 153},
    {Test::NameIs, {"SA Eastern Standard Time", "S.A. Eastern Standard Time"}, hours(-3), 155},
    {Test::NameIs, {"Tokyo Standard Time"}, hours(9), 125},
    {Test::NameIs, {"Singapore Standard Time"}, hours(8), 115},
    {Test::NameIs, {"Nepal Standard Time"}, 345, 99},
    {Test::NameIs, {"E. South America Standard Time"}, hours(-3), kKeep},
    {Test::NameIs, {"Turkey Standard Time"}, hours(3), kKeep},
    {Test::NameIs, {"Kaliningrad Standard Time"}, hours(2), kKeep},
    {Test::BeginsWith, {"Eastern Time"}, hours(-5), kKeep},
    {Test::BeginsWith, {"Central Time"}, hours(-6), kKeep},
    {Test::BeginsWith, {"Mountain Time"}, hours(-7), kKeep},
    {Test::BeginsWith, {"Pacific Time"}, hours(-8), kKeep},
    {Test::BeginsWith, {"Arizona"}, hours(-7), kKeep},
    {Test::BeginsWith, {"US/Arizona"}, hours(-7), kKeep},
    {Test::NoSlashBeginsWith, {"Eastern"}, hours(-5), kKeep},
    {Test::NoSlashBeginsWith, {"Central"}, hours(-6), kKeep},
    {Test::NoSlashBeginsWith, {"Mountain"}, hours(-7), kKeep},
    {Test::NoSlashBeginsWith, {"Pacific"}, hours(-8), kKeep},
    // Windows zones that the four rules above took for North American ones.
    {Test::NameIs, {"Pacific SA Standard Time"}, hours(-4), kKeep},
    {Test::NameIs, {"Central Brazilian Standard Time"}, hours(-4), kKeep},
    {Test::NameIs, {"Central Pacific Standard Time"}, hours(11), kKeep},
    {Test::NameIs, {"Central Asia Standard Time"}, hours(6), kKeep},
    {Test::BeginsWith, {"Est"}, hours(-5), kKeep},
    {Test::BeginsWith, {"Cst"}, hours(-6), kKeep},
    {Test::BeginsWith, {"Mst"}, hours(-7), kKeep},
    {Test::BeginsWith, {"Pst"}, hours(-8), kKeep},
    {Test::BeginsWith, {"Canada Central"}, hours(-6), kKeep},
    {Test::BeginsWith, {"Alaskan"}, hours(-9), kKeep},
    {Test::BeginsWith, {"Hawaiian"}, hours(-10), kKeep},
    // Mid-Atlantic is UTC-2 (was -4).
    {Test::BeginsWith, {"Mid-Atlantic"}, hours(-2), kKeep},
    {Test::BeginsWith, {"GMT"}, 0, kKeep},
    {Test::BeginsWith, {"Dublin"}, 0, kKeep},
    {Test::BeginsWith, {"Greenwich"}, 0, kKeep},
    {Test::BeginsWith, {"Central Europe"}, hours(1), kKeep},
    // "Mitteleuropäische Zeit", in UTF-8 and in Latin-1.
    {Test::NameIs, {"Mitteleurop\xC3\xA4ische Zeit", "Mitteleurop\xE4ische Zeit"}, hours(1), kKeep},
    {Test::BeginsWith, {"W. Europe"}, hours(1), kKeep},
    {Test::BeginsWith, {"Romance"}, hours(1), kKeep},
    {Test::BeginsWith, {"US Eastern"}, hours(-5), kKeep},
    // Arizona's zone is UTC-7 without daylight time (was -6).
    {Test::BeginsWith, {"US Mountain"}, hours(-7), kKeep},
    {Test::BeginsWith, {"New Zealand"}, hours(12), kKeep},
    // Not the IANA "Indian/" names (Indian/Maldives is UTC+5, not +5:30).
    {Test::NoSlashBeginsWith, {"India"}, 330, kKeep},
    // Cuba is UTC-5 (was -4, its daylight offset).
    {Test::BeginsWith, {"Cuba Standard Time"}, hours(-5), kKeep},
    {Test::NameIs, {"Australia/Adelaide"}, 570, 131},
    {Test::NameIs, {"Australia/Darwin"}, 570, 129},
    {Test::NameIs, {"Australia/Brisbane"}, hours(10), 135},
    {Test::NameIs, {"Australia/Canberra", "Australia/Melbourne", "Australia/Sydney", "AUS Eastern"}, hours(10), 133},
    {Test::NameIs, {"Australia/Perth"}, hours(8), 119},
    {Test::NameIs, {"Adelaide", "Darwin"}, 570, kKeep},
    {Test::NameIs, {"Brisbane", "Canberra", "Melbourne", "Sydney", "Canberra, Melbourne, Sydney"}, hours(10), kKeep},
    {Test::NameIs, {"Perth", "China Standard Time", "China"}, hours(8), kKeep},
    {Test::NameIs, {"Arab Standard Time", "Asia/Kuwait", "Asia/Riyadh"}, hours(3), 79},
    {Test::NameIs,
     {"Arabian Standard Time", "Abu Dhabi, Muscat", "Arabian", "Mauritius Standard Time", "Asia/Dubai", "Asia/Muscat"},
     hours(4),
     87},
    {Test::NameIs, {"Arab/E. Africa/Russian", "Africa/Nairobi"}, hours(3), kKeep},
    {Test::NameIs, {"West Asia/Ekaterinburg"}, hours(5), kKeep},
    {Test::NameIs, {"Asia/Shanghai", "Asia/Hong_Kong", "Asia/Chongqing"}, hours(8), 113},
    {Test::NameIs, {"Asia/Taipei"}, hours(8), 117},
    {Test::NameIs, {"Asia/Seoul"}, hours(9), 123},
    {Test::NameIs, {"Asia/Singapore", "Asia/Kuala_Lumpur"}, hours(8), 115},
    {Test::NameIs,
     {"Asia/Bangkok", "Asia/Ho_Chi_Minh", "Asia/Hanoi", "Asia/Phnom_Penh", "Asia/Jakarta"},
     hours(7),
     109},
    {Test::NameIs, {"Asia/Yangon"}, 390, 107},
    {Test::NameIs, {"Asia/Krasnoyarsk"}, hours(7), 111},
    {Test::NameIs, {"Asia/Tokyo"}, hours(9), 125},
    {Test::NameIs, {"Asia/Calcutta", "Asia/Kolkata"}, 330, 97},
    {Test::NameIs, {"Asia/Jerusalem"}, hours(2), 73},
    {Test::NameIs, {"Africa/Johannesburg"}, hours(2), 75},
    {Test::NameIs, {"Africa/Cairo", "Egypt Standard Time"}, hours(2), 67},
    {Test::NameIs, {"Africa/Ceuta"}, hours(1), kKeep},
    {Test::NameIs, {"W. Central Africa Time"}, hours(1), 63},
    {Test::NameIs, {"SE Asia Standard Time", "S.E. Asia Standard Time"}, hours(7), kKeep},
    {Test::BeginsWith, {"China/"}, hours(8), kKeep},
};

// The zone index of the first row of the list for a Windows zone name.
int zoneIndexOf(std::string_view windowsZoneName) {
    for (std::size_t i = 0; i + 1 < kWindowsZoneTableSize && WindowsZoneTable[i][0] != '\0'; i += 2)
        if (windowsZoneName == WindowsZoneTable[i])
            return int(i) + 1;
    return kNoZoneIndex;
}

struct ZoneFromData {
    int offset;
    int zoneIndex; // kKeep when the zone is not in the list
};

// An IANA name's standard offset and zone index from the zone data: the
// Windows zone CLDR gives the name, and that zone's bias as the machine's
// zone data has it (the same rules the engine's zone database takes).
// equalsNoCase against a C text, read only as far as the comparison goes
// (no length taken of every name in the table).
bool equalsNoCaseText(std::string_view name, const char *text) {
    for (std::size_t i = 0; i < name.size(); ++i)
        if (text[i] == '\0' || lowerAscii(name[i]) != lowerAscii(text[i]))
            return false;
    return text[name.size()] == '\0';
}

std::optional<ZoneFromData> zoneFromData(std::string_view ianaName) {
    for (const platform::WindowsZoneMapping &mapping : platform::windowsZoneMappings()) {
        if (!equalsNoCaseText(ianaName, mapping.ianaName))
            continue;
        const std::optional<std::int32_t> bias = platform::windowsZoneBias(mapping.windowsId);
        if (!bias)
            return std::nullopt;
        const int index = zoneIndexOf(mapping.windowsId);
        return ZoneFromData{-*bias, index == kNoZoneIndex ? kKeep : index};
    }
    return std::nullopt;
}

// Applies one rule; true when its test held.
bool applyRule(const Rule &rule, std::string_view name, bool hasSlash, int &offset, int &zoneIndex) {
    if (rule.test == Test::EuropeZoneData) {
        if (!startsWithNoCase(name, rule.names[0]))
            return false;
        std::optional<ZoneFromData> zone = zoneFromData(name);
        if (!zone)
            return false;
        offset = zone->offset;
        if (zone->zoneIndex != kKeep)
            zoneIndex = zone->zoneIndex;
        return true;
    }
    bool holds = false;
    for (std::string_view candidate : rule.names) {
        if (candidate.empty())
            break;
        switch (rule.test) {
        case Test::NameIs: holds = equalsNoCase(name, candidate); break;
        case Test::BeginsWith: holds = startsWithNoCase(name, candidate); break;
        case Test::NoSlashBeginsWith: holds = !hasSlash && startsWithNoCase(name, candidate); break;
        case Test::Contains: holds = findNoCase(name, candidate) != std::string_view::npos; break;
        case Test::EuropeZoneData: break;
        }
        if (holds)
            break;
    }
    if (!holds)
        return false;
    offset = rule.offset;
    if (rule.zoneIndex != kKeep)
        zoneIndex = rule.zoneIndex;
    return true;
}

// The rules a name can meet, by the name's first character in lower case:
// indexes into kRules, in the table's order. Every test but Contains needs
// the name to begin as one of the rule's names does (an EuropeZoneData rule
// as its first name), so a rule is listed under those first characters
// only; a Contains rule is listed under every character. An empty name
// (index 0) meets only the Contains rules.
struct RuleIndex {
    std::vector<unsigned short> byFirst[256];
};

const RuleIndex &ruleIndex() {
    static_assert(std::size(kRules) <= 65535, "rule indexes fit their type");
    static const RuleIndex index = [] {
        RuleIndex built;
        for (unsigned short number = 0; number < std::size(kRules); ++number) {
            const Rule &rule = kRules[number];
            bool listed[256] = {};
            if (rule.test == Test::Contains) {
                for (auto &entries : built.byFirst)
                    entries.push_back(number);
                continue;
            }
            for (std::string_view name : rule.names) {
                if (name.empty())
                    break;
                listed[static_cast<unsigned char>(lowerAscii(name[0]))] = true;
                if (rule.test == Test::EuropeZoneData)
                    break;
            }
            for (std::size_t first = 1; first < 256; ++first)
                if (listed[first])
                    built.byFirst[first].push_back(number);
        }
        return built;
    }();
    return index;
}

// The offset of a "GMT" number text: "+5" and "-3" are hours, "+0530" and
// "-330" hours and minutes, "+05:30", "-03.30" and "+01:00)" hours, a
// separator and minutes; the minutes take the sign of the hours. Anything
// else after the sign reads as 0.
int gmtTextOffset(std::string_view numberText) {
    std::size_t pos = 0;
    int sign = 1;
    if (pos < numberText.size() && (numberText[pos] == '+' || numberText[pos] == '-')) {
        sign = numberText[pos] == '-' ? -1 : 1;
        ++pos;
    }
    int value = 0;
    std::size_t digits = 0;
    for (; pos < numberText.size() && numberText[pos] >= '0' && numberText[pos] <= '9' && digits < 4; ++pos, ++digits)
        value = value * 10 + (numberText[pos] - '0');
    int hoursPart = value, minutesPart = 0;
    if (digits > 2) {
        hoursPart = value / 100;
        minutesPart = value % 100;
    } else if (pos + 1 < numberText.size() && (numberText[pos] == ':' || numberText[pos] == '.')) {
        ++pos;
        for (std::size_t n = 0; pos < numberText.size() && numberText[pos] >= '0' && numberText[pos] <= '9' && n < 2;
             ++pos, ++n)
            minutesPart = minutesPart * 10 + (numberText[pos] - '0');
    }
    return sign * (hoursPart * 60 + minutesPart);
}

} // namespace

const char *zoneIndexDisplayText(int zoneIndex) {
    if (zoneIndex < 1 || zoneIndex % 2 == 0 || std::size_t(zoneIndex) >= kWindowsZoneTableSize)
        return nullptr;
    const char *text = WindowsZoneTable[zoneIndex];
    return text[0] ? text : nullptr;
}

const char *zoneIndexZoneName(int zoneIndex) {
    return zoneIndexDisplayText(zoneIndex) ? WindowsZoneTable[zoneIndex - 1] : nullptr;
}

int TimeZoneNameToOffset(std::string_view zoneName, int *zoneIndex) {
    int offset = -1;
    int index = kNoZoneIndex;
    const bool hasSlash = zoneName.find('/') != std::string_view::npos;
    const unsigned char first = zoneName.empty() ? 0 : static_cast<unsigned char>(lowerAscii(zoneName[0]));
    for (unsigned short number : ruleIndex().byFirst[first])
        applyRule(kRules[number], zoneName, hasSlash, offset, index);

    // "GMT+05:30", and the older display texts "(GMT+05:30) ...".
    std::string_view work = startsWithNoCase(zoneName, "(GMT") ? zoneName.substr(1) : zoneName;
    if (startsWithNoCase(work, "GMT")) {
        std::string_view number = work.substr(3, 250);
        std::size_t start = number.find_first_not_of(" \t\r\n");
        number = start == std::string_view::npos ? std::string_view() : number.substr(start);
        number = number.substr(0, number.find(' '));
        offset = gmtTextOffset(number);
    }

    // Oracle Calendar ids carry a POSIX zone after the prefix and three
    // letters: "/ORACLE/OCAL/EST5EDT" is 5 hours west of UTC. A value above
    // 12 is already in minutes.
    constexpr std::string_view kOracle = "/ORACLE/OCAL/";
    if (startsWithNoCase(zoneName, kOracle) && zoneName.size() > 16) {
        std::string_view number = zoneName.substr(16);
        int sign = 1;
        if (number[0] == '+' || number[0] == '-') {
            sign = number[0] == '-' ? -1 : 1;
            number.remove_prefix(1);
        }
        if (!number.empty() && number[0] >= '0' && number[0] <= '9') {
            int value = 0;
            for (std::size_t i = 0; i < number.size() && number[i] >= '0' && number[i] <= '9' && value < 10000; ++i)
                value = value * 10 + (number[i] - '0');
            value *= sign;
            offset = -(value >= -12 && value <= 12 ? hours(value) : value);
        }
    }

    if (zoneIndex)
        *zoneIndex = index;
    return offset;
}

int GmtDisplayToZoneName(std::string &zoneText) {
    std::string copy = zoneText;
    if (startsWithNoCase(copy, "(GMT"))
        copy = "(UTC" + copy.substr(4);
    for (std::size_t i = 1; i < kWindowsZoneTableSize && WindowsZoneTable[i][0] != '\0'; i += 2) {
        std::string_view display = WindowsZoneTable[i];
        if (!startsWithNoCase(display, "(UTC"))
            continue;
        std::size_t blank = display.find(' ');
        std::string_view places = blank == std::string_view::npos ? display : display.substr(blank + 1);
        if (copy == display || startsWithNoCase(copy, places)) {
            zoneText = WindowsZoneTable[i - 1];
            return 1;
        }
    }
    return 0;
}

int GmtDisplayToZoneName(char *zoneText, std::size_t size) {
    if (!zoneText || size == 0)
        return 0;
    std::string text(zoneText, qp::boundedLength(zoneText, size));
    if (!GmtDisplayToZoneName(text))
        return 0;
    qp::copyToBuffer(zoneText, size, text);
    return 1;
}

} // namespace qp::toolkit
