// The machine's zone texts.
#include "connectors/ews/machine_time_zone.h"

#include <cstdio>
#include <cstdlib>

#include "connectors/ews/time_zone_names.h"

namespace qp::ews {

namespace {

// Turns a zone's rules into texts: machineZoneTexts works out the offset in force at one instant
// and the normalised name, while meetingTimeZoneXml writes the rules themselves, whatever the
// instant. A bias is the minutes added to local time to reach UTC, so the texts that count east of
// UTC take it negated and the durations take it as it is.
constexpr const char *kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char *kWeekNames[] = {"First", "Second", "Third", "Fourth", "Fifth"};
constexpr const char *kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Minutes east of UTC as "%+.2d%.2d" with `separator` between hours and
// minutes; the sign belongs to the whole offset ("-0330").
std::string offsetText(int minutesEast, const char *separator) {
    char text[24];
    // The sign is printed apart from the magnitude, since dividing a negative number would sign
    // both halves: -210 gives '-', 3 and 30, so "-0330".
    const int magnitude = std::abs(minutesEast);
    std::snprintf(text, sizeof text, "%c%.2d%s%.2d", minutesEast < 0 ? '-' : '+', magnitude / 60, separator,
                  magnitude % 60);
    return text;
}

template <std::size_t N>
const char *nameAt(const char *const (&names)[N], int index) {
    // An index outside the table, such as -1 from a month of 0, gives an empty text.
    return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "";
}

std::string transitionBlock(const char *name, int bias, const SYSTEMTIME &date) {
    char time[16];
    // The remainders hold both numbers to two digits, so the text fits the buffer.
    std::snprintf(time, sizeof time, "%02d:%02d:00", date.wHour % 100, date.wMinute % 100);
    std::string out;
    out += std::string("<t:") + name + ">\n";
    out += "<t:Offset>" + FormatOffsetDuration(bias) + "</t:Offset>\n";
    out += "<t:RelativeYearlyRecurrence>\n";
    out += std::string("<t:DaysOfWeek>") + nameAt(kDayNames, date.wDayOfWeek) + "</t:DaysOfWeek>\n";
    // wDay is read as the week of the month, not as a day: 1 gives "First".
    out += std::string("<t:DayOfWeekIndex>") + nameAt(kWeekNames, date.wDay - 1) + "</t:DayOfWeekIndex>\n";
    out += std::string("<t:Month>") + nameAt(kMonthNames, date.wMonth - 1) + "</t:Month>\n";
    out += "</t:RelativeYearlyRecurrence>\n";
    out += std::string("<t:Time>") + time + "</t:Time>\n";
    out += std::string("</t:") + name + ">\n";
    return out;
}

} // namespace

std::string meetingTimeZoneXml(const platform::ZoneRules &zone) {
    std::string out = "<t:MeetingTimeZone>\n";
    out += "<t:BaseOffset>" + FormatOffsetDuration(zone.bias) + "</t:BaseOffset>\n";
    // A transition month of 0 marks a zone without daylight saving, which gets the BaseOffset
    // alone.
    if (zone.standardDate.wMonth != 0) {
        out += transitionBlock("Standard", zone.standardBias, zone.standardDate);
        out += transitionBlock("Daylight", zone.daylightBias, zone.daylightDate);
    }
    out += "</t:MeetingTimeZone>\n";
    return out;
}

MachineZoneTexts machineZoneTexts(const platform::ZoneRules &zone, std::uint64_t nowTicks) {
    MachineZoneTexts texts;
    texts.daylightBias = zone.daylightBias;
    int bias = zone.bias;
    if (zone.hasDaylight() && platform::isDaylightAtUtc(zone, nowTicks))
        bias += zone.daylightBias;
    // A bias of -60 with a daylight bias of -60 makes -120, negated to "+0200".
    texts.utcOffset = offsetText(-bias, "");
    texts.utcOffsetColon = offsetText(-bias, ":");
    texts.standardName = zone.standardName;
    NormalizeTimeZoneName(texts.standardName);
    texts.standardZoneId = TimeZoneIdFromName(texts.standardName);
    texts.meetingTimeZone = meetingTimeZoneXml(zone);
    return texts;
}

} // namespace qp::ews
