// VTIMEZONE blocks from the time-zone database.
#include "engine/services/vtimezone.h"

#include <cstdio>
#include <cstdlib>

#include "engine/services/zone_tables.h"

namespace qp::engine {

namespace {

constexpr const char *kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// "+hhmm" east of UTC and for UTC itself, "-hhmm" west of it.
std::string offsetText(int minutesEast) {
    char text[16];
    const int magnitude = std::abs(minutesEast);
    std::snprintf(text, sizeof text, "%c%02d%02d", minutesEast < 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
    return text;
}

std::string ruleLine(const SYSTEMTIME &rule) {
    char text[128];
    std::snprintf(text, sizeof text, "FREQ=YEARLY;BYMINUTE=%d;BYHOUR=%d;BYDAY=%d%s;BYMONTH=%d\n", rule.wMinute,
                  rule.wHour, rule.wDay == 5 ? -1 : int(rule.wDay), kWeekdays[rule.wDayOfWeek % 7], rule.wMonth);
    return text;
}

std::string onsetLine(const SYSTEMTIME &rule) {
    char text[64];
    std::snprintf(text, sizeof text, "DTSTART:1600%02d01T%02d%02d00\n", rule.wMonth % 100, rule.wHour % 100,
                  rule.wMinute % 100);
    return text;
}

std::string blockText(const std::string &zoneName, const TimeZoneEntry &entry) {
    const int standardOffset = -entry.bias;
    std::string text = "BEGIN:VTIMEZONE\nTZID:" + zoneName + "\n";
    if (entry.standardDate.wMonth == 0 || entry.daylightDate.wMonth == 0) {
        // No daylight time: one season from the first day of the calendar
        // (a month 00 onset would not be a date).
        text += "BEGIN:STANDARD\nDTSTART:16010101T000000\nTZOFFSETFROM:" + offsetText(standardOffset) +
                "\nTZOFFSETTO:" + offsetText(standardOffset) + "\nEND:STANDARD\nEND:VTIMEZONE\n";
        return text;
    }
    const int daylightOffset = -(entry.bias + entry.daylightBias);
    text += "BEGIN:STANDARD\n" + onsetLine(entry.standardDate) + "TZOFFSETFROM:" + offsetText(daylightOffset) +
            "\nTZOFFSETTO:" + offsetText(standardOffset) + "\nRRULE:" + ruleLine(entry.standardDate) + "END:STANDARD\n";
    text += "BEGIN:DAYLIGHT\n" + onsetLine(entry.daylightDate) + "TZOFFSETFROM:" + offsetText(standardOffset) +
            "\nTZOFFSETTO:" + offsetText(daylightOffset) + "\nRRULE:" + ruleLine(entry.daylightDate) +
            "END:DAYLIGHT\nEND:VTIMEZONE\n";
    return text;
}

} // namespace

std::optional<VTimeZone> buildVTimeZone(std::string_view name, const TimeZoneDatabase &database) {
    const char *aliasZone = zoneNameForAlias(name);
    std::string usedName(name);
    const ZoneDisplayRow *row = findZoneDisplayRowByNameOrDisplay(usedName);
    // Other "(UTC+00:00)" display texts are London's; those the zone table
    // knows (Monrovia and Reykjavik have no daylight time) keep their zone.
    if (!row && equalIgnoringCaseOver(usedName, "(UTC+00:00)", 11)) {
        usedName = kLondonDisplay;
        row = findZoneDisplayRowByNameOrDisplay(usedName);
    }
    const char *zoneName = row ? row->zoneName : aliasZone;
    if (!zoneName)
        return std::nullopt;
    const TimeZoneEntry *entry = findTimeZone(database, zoneName);
    if (!entry)
        return std::nullopt;
    VTimeZone result;
    result.windowsName = zoneName;
    result.usedName = std::move(usedName);
    result.text = blockText(result.windowsName, *entry);
    return result;
}

} // namespace qp::engine
