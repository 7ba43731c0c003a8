// Calendar date-times to UTC, and alarm durations to minutes.
#include "toolkit/ical_datetime.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "platform/timezone.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "toolkit/timezone_names.h"

namespace qp::toolkit {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of the digits at `at` (at most `length` of them, and
// never more than 9); 0 when there are none.
int digitsAt(std::string_view text, std::size_t at, std::size_t length) {
    if (length > 9)
        length = 9;
    int value = 0;
    for (std::size_t i = at; i < text.size() && i < at + length && isDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The zone text of a "TZID=" parameter: up to the next ":" or ";" (a quoted
// text up to its closing quote), without quotes.
std::string zoneTextAt(std::string_view text, std::size_t at) {
    std::string zone;
    bool quoted = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ':' || c == ';'))
            break;
        zone.push_back(c);
    }
    return zone;
}

// Where the value of a date-time property begins: after the last ":" that
// a digit follows; npos when there is none.
std::size_t valueColonOf(std::string_view text) {
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == ':' && i + 1 < text.size() && isDigit(text[i + 1]))
            return i;
    }
    return std::string_view::npos;
}

// A value of eight digits and nothing else but trailing blanks: a DATE
// (yyyymmdd), whether or not the property says VALUE=DATE.
bool isBareDate(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.size() != 8)
        return false;
    for (char c : value)
        if (!isDigit(c))
            return false;
    return true;
}

} // namespace

int ParseICalDateTime(std::string &text, FILETIME &out, ZoneRuleBlock &zone, const ToolkitSettings &settings) {
    const std::size_t colon = valueColonOf(text);
    if (colon == std::string::npos)
        return 0;
    const std::size_t end = text.find(';', colon);
    if (end != std::string::npos)
        text.erase(end);
    const std::string_view value = std::string_view(text).substr(colon + 1);

    std::string zoneText;
    bool hasZone = false;
    if (std::size_t tzid = findNoCase(text, "TZID="); tzid != std::string::npos && tzid < colon) {
        hasZone = true;
        zoneText = zoneTextAt(text, tzid + 5);
        if (zoneText.rfind("GMT +0100", 0) == 0)
            zoneText = "W. Europe Standard Time";
    }

    // Some producers (holiday feeds among them) write a DATE without
    // VALUE=DATE; its eight digits tell it apart from a DATE-TIME all the
    // same, and a date read as a time would become midnight of a zone.
    const bool dateOnly = text.find("VALUE=DATE:") != std::string::npos || isBareDate(value);
    const int year = digitsAt(value, 0, 4), month = digitsAt(value, 4, 2), day = digitsAt(value, 6, 2);
    const int hour = dateOnly ? 12 : digitsAt(value, 9, 2), minute = digitsAt(value, 11, 2);
    const FILETIME unset{0xffffffffu, 0xffffffffu};
    FILETIME time = unset;
    com_Create_FileTime(month, day, year, hour, minute, 0, &time);
    if (time.dwLowDateTime == unset.dwLowDateTime && time.dwHighDateTime == unset.dwHighDateTime)
        return dateOnly ? 1 : 0;

    if (hasZone && !dateOnly) {
        int zoneIndex = kNoZoneIndex;
        int offset = TimeZoneNameToOffset(zoneText, &zoneIndex);
        if (offset == -1)
            offset = zoneText == record::text(zone.ZoneName) ? zone.StandardOffset : 0;
        com_OffsetFileTimeVal(&time, -offset);
        if (const char *display = zoneIndexDisplayText(zoneIndex))
            (void)copyToBuffer(zone.ZoneName, display);
        int daylightBias = 0, daylightInsideYear = 0;
        if (com_TZDateIsDST(&time, zone.ZoneName, &daylightBias, &daylightInsideYear) == 1)
            com_OffsetFileTimeVal(&time, daylightBias);
    } else if (!hasZone && !dateOnly && value.find('Z') == std::string_view::npos) {
        com_OffsetFileTimeVal(&time, settings.LocalBias);
        if (com_DateIsDST(&time, &zone) == 1)
            com_OffsetFileTimeVal(&time, settings.LocalDaylightBias);
    }
    out = time;
    return dateOnly ? 1 : 0;
}

int ParseSeriesDateTime(std::string &text, FILETIME &out, bool allDaySeries, ZoneRuleBlock &zone,
                        const ToolkitSettings &settings) {
    const std::size_t colon = valueColonOf(text);
    if (!allDaySeries && colon != std::string::npos && text.find("VALUE=DATE:") == std::string::npos) {
        std::string_view value = std::string_view(text).substr(colon + 1);
        value = value.substr(0, value.find(';'));
        if (isBareDate(value))
            text = text.substr(0, colon + 1) + std::string(value.substr(0, 8)) + "T000000";
    }
    return ParseICalDateTime(text, out, zone, settings);
}

FILETIME LocalClockTime(const FILETIME &utc, const ToolkitSettings &settings, ZoneRuleBlock &zone) {
    FILETIME local = utc;
    com_OffsetFileTimeVal(&local, -settings.LocalBias);
    if (com_DateIsDST(&utc, &zone) == 1)
        com_OffsetFileTimeVal(&local, -settings.LocalDaylightBias);
    return local;
}

SeriesClock SeriesClockOf(const MessageRecord &record) {
    SeriesClock clock;
    const std::string name(record::text(record.Fields.TimeZoneName));
    if (record.Fields.AllDay != 0 || name.empty())
        return clock;
    int bias = 0, daylightBias = 0, entry = 0;
    std::string zoneName = name;
    if (com_GetTZInfo(zoneName.c_str(), &bias, &daylightBias, &entry, nullptr) != 1) {
        // An IANA name, as the engine's expansion reads it too.
        zoneName = platform::windowsZoneForIana(name);
        if (zoneName.empty() || com_GetTZInfo(zoneName.c_str(), &bias, &daylightBias, &entry, nullptr) != 1)
            return clock;
    }
    clock.zoneName = zoneName;
    clock.bias = bias;
    clock.daylightBias = daylightBias;
    return clock;
}

namespace {

bool seriesDaylight(const SeriesClock &clock, const FILETIME &utc, int &daylightBias) {
    int inside = 0;
    daylightBias = 0;
    return com_TZDateIsDST(&utc, clock.zoneName.c_str(), &daylightBias, &inside) == 1;
}

} // namespace

FILETIME SeriesLocalTime(const SeriesClock &clock, const FILETIME &utc, const ToolkitSettings &settings,
                         ZoneRuleBlock &zone) {
    if (clock.zoneName.empty())
        return LocalClockTime(utc, settings, zone);
    FILETIME local = utc;
    com_OffsetFileTimeVal(&local, -clock.bias);
    if (int daylightBias = 0; seriesDaylight(clock, utc, daylightBias))
        com_OffsetFileTimeVal(&local, -daylightBias);
    return local;
}

FILETIME SeriesUtcTime(const SeriesClock &clock, const FILETIME &local, const ToolkitSettings &settings,
                       ZoneRuleBlock &zone) {
    int bias = settings.LocalBias, daylightBias = settings.LocalDaylightBias;
    if (!clock.zoneName.empty()) {
        bias = clock.bias;
        daylightBias = clock.daylightBias;
    }
    FILETIME asStandard = local;
    com_OffsetFileTimeVal(&asStandard, bias);
    FILETIME asDaylight = asStandard;
    com_OffsetFileTimeVal(&asDaylight, daylightBias);
    bool daylight;
    if (clock.zoneName.empty()) {
        daylight = com_DateIsDST(&asDaylight, &zone) == 1;
    } else {
        int zoneDaylightBias = 0;
        daylight = seriesDaylight(clock, asDaylight, zoneDaylightBias);
    }
    return daylight ? asDaylight : asStandard;
}

int ParseAlarmTrigger(std::string_view text, int &minutes) {
    minutes = 0;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return 0;
    // Parameter names (RELATED=END, VALUE=DURATION) hold the same letters;
    // only the value is a duration.
    const std::string_view value = text.substr(colon + 1);
    auto numberBefore = [&](char letter) {
        const std::size_t at = value.find(letter);
        if (at == std::string_view::npos)
            return 0;
        std::size_t first = at;
        while (first > 0 && isDigit(value[first - 1]))
            --first;
        return digitsAt(value, first, at - first);
    };
    // Each number has at most nine digits, so the sum fits 64 bits; a lead
    // time longer than an int holds stays at the longest it can be.
    const long long total = static_cast<long long>(numberBefore('H')) * 60 + numberBefore('M') +
                            static_cast<long long>(numberBefore('D')) * 1440 +
                            static_cast<long long>(numberBefore('W')) * 10080;
    minutes = static_cast<int>(std::min<long long>(total, std::numeric_limits<int>::max()));
    return 0;
}

} // namespace qp::toolkit
