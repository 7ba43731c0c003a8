// Zoho's date-time texts as UTC.
#include "connectors/zoho/zoho_times.h"

#include "platform/timezone.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "toolkit/timezone_names.h"
#include "toolkit/toolkit_settings.h"

namespace qp::zoho {

namespace {

// Turns date-time texts into UTC FILETIMEs in two steps. resolveZohoZone looks a zone name up once
// and keeps its fixed offset and, where the database has it, its clock rules; readZohoTime then
// takes that zone with each text. It reduces the text to a compact form, lets the toolkit parse it
// as a wall-clock reading, and shifts the reading by the written offset, the zone's rules or the
// zone's fixed offset, in that order of preference.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The engine's database entry of a Windows zone name: its bias and
// daylight bias into `clock`. False when the database lacks it.
bool databaseClock(const std::string &windowsName, toolkit::SeriesClock &clock) {
    int bias = 0, daylightBias = 0, entry = 0;
    // `clock` is written only after a successful lookup, so a failed try leaves it untouched and
    // the caller can go on to the next name.
    if (windowsName.empty() || com_GetTZInfo(windowsName.c_str(), &bias, &daylightBias, &entry, nullptr) != 1)
        return false;
    clock.zoneName = windowsName;
    clock.bias = bias;
    clock.daylightBias = daylightBias;
    return true;
}

// "+hhmm", "+hh:mm", "+hh" or the same with "-": minutes east of UTC.
std::optional<int> offsetMinutes(std::string_view text) {
    if (text.empty() || (text[0] != '+' && text[0] != '-'))
        return std::nullopt;
    std::string digits;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (isDigit(text[i]))
            digits.push_back(text[i]);
        else if (text[i] != ':')
            return std::nullopt;
    }
    // One or three digits are refused, not guessed at: "+530" gives no offset.
    if (digits.size() != 2 && digits.size() != 4)
        return std::nullopt;
    const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // "-03:30" leaves the digits "0330", so total is 3 * 60 + 30 = 210 and the result is -210.
    const int total = hours * 60 + minutes;
    return text[0] == '-' ? -total : total;
}

} // namespace

ZohoZone resolveZohoZone(std::string_view name) {
    ZohoZone zone;
    zone.name = std::string(name);
    if (name.empty())
        return zone;
    int index = toolkit::kNoZoneIndex;
    const int offset = toolkit::TimeZoneNameToOffset(name, &index);
    // -1 is taken to mean that the table lacks the name, so the zone stays unknown unless the
    // database finds it below.
    if (offset != -1) {
        zone.known = true;
        zone.standardOffset = offset;
    }
    const char *windowsName = toolkit::zoneIndexZoneName(index);
    // The lookups stop at the first hit: the table's Windows name, then the Windows zone mapped
    // from the IANA name, then the name as written, which covers names that are already Windows
    // ones.
    if ((windowsName && databaseClock(windowsName, zone.clock)) ||
        databaseClock(platform::windowsZoneForIana(zone.name), zone.clock) || databaseClock(zone.name, zone.clock)) {
        zone.windowsName = zone.clock.zoneName;
        if (!zone.known) {
            zone.known = true;
            // A bias counts minutes west of UTC and standardOffset minutes east, hence the sign
            // change: a bias of -60 becomes 60. An offset already found in the table is kept.
            zone.standardOffset = -zone.clock.bias;
        }
    }
    return zone;
}

ZohoTime readZohoTime(std::string_view text, const ZohoZone &zone) {
    ZohoTime result;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // The date's eight digits ("-" between them allowed), then "T" and the
    // time's four or six digits (":" between them allowed).
    std::string compact;
    std::size_t at = 0;
    // The loop ends right after the eighth digit, so `at` then points at the "T", at a suffix or
    // past the end. For "2024-01-15T10:30" that is index 10.
    for (; at < text.size() && compact.size() < 8; ++at) {
        if (isDigit(text[at]))
            compact.push_back(text[at]);
        else if (text[at] != '-')
            break;
    }
    if (compact.size() != 8)
        return result;
    const bool dateOnly = at >= text.size() || (text[at] != 'T' && text[at] != 't');
    if (!dateOnly) {
        compact.push_back('T');
        ++at;
        std::size_t digits = 0;
        // A sign or "Z" ends the digits early, so in "T1030+0100" the time is 1030 and the
        // offset's digits are not taken as seconds.
        for (; at < text.size() && digits < 6; ++at) {
            if (isDigit(text[at])) {
                compact.push_back(text[at]);
                ++digits;
            } else if (text[at] != ':') {
                break;
            }
        }
        if (digits != 4 && digits != 6)
            return result;
        if (digits == 4)
            compact += "00";
        // Fractions are skipped, not rounded, so that "10:30:00.250Z" still leaves "Z" as its
        // suffix.
        if (at < text.size() && text[at] == '.') // fractions of a second
            for (++at; at < text.size() && isDigit(text[at]); ++at) {
            }
    }
    const std::string_view suffix = text.substr(at);
    std::optional<int> offset;
    const bool utc = suffix == "Z" || suffix == "z";
    if (!dateOnly && !utc && !suffix.empty()) {
        offset = offsetMinutes(suffix);
        if (!offset)
            return result;
    } else if (dateOnly && !suffix.empty()) {
        // Text after a bare date makes the whole value unreadable, as an unknown suffix after a
        // time does.
        return result;
    }

    // The wall-clock reading, with no bias of any zone.
    toolkit::ToolkitSettings wallClock;
    wallClock.LocalBias = 0;
    wallClock.LocalDaylightBias = 0;
    ZoneRuleBlock block{};
    std::string line = ":" + compact;
    // An all-ones value marks a time the parser did not set; if it is still there after the call,
    // the result stays Unreadable.
    const FILETIME unset{0xffffffffu, 0xffffffffu};
    FILETIME time = unset;
    (void)toolkit::ParseICalDateTime(line, time, block, wallClock);
    if (time.dwLowDateTime == unset.dwLowDateTime && time.dwHighDateTime == unset.dwHighDateTime)
        return result;

    if (dateOnly || utc) {
        result.form = ZohoTimeForm::Written;
    } else if (offset) {
        // The offset is east of UTC, so it is taken away: 10:30 with "+0530" moves by -330 minutes
        // to 05:00 UTC.
        com_OffsetFileTimeVal(&time, -*offset);
        result.form = ZohoTimeForm::Written;
    } else if (!zone.clock.zoneName.empty()) {
        time = toolkit::SeriesUtcTime(zone.clock, time, wallClock, block);
        result.form = ZohoTimeForm::ZoneRules;
    } else if (zone.known) {
        // Without a database clock only the fixed offset is known, so no daylight saving is
        // applied on this path.
        com_OffsetFileTimeVal(&time, -zone.standardOffset);
        result.form = ZohoTimeForm::ZoneRules;
    } else {
        result.form = ZohoTimeForm::Unzoned;
    }
    result.utc = time;
    return result;
}

} // namespace qp::zoho
