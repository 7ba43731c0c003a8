// Zone names and recurrence rules with the connector's settings.
#include "connectors/google/calendar_rules.h"

#include "toolkit/ical_datetime.h"

namespace qp::google {

toolkit::ToolkitSettings calendarToolkitSettings(const GoogleState &state) {
    toolkit::ToolkitSettings settings;
    // The settings are made anew from the logon on each call, so a changed bias counts from the
    // next parse on.
    settings.LocalBias = state.logon.gBias;
    settings.LocalDaylightBias = state.logon.gDaylightBias;
    return settings;
}

std::string IanaToWindowsZone(std::string_view ianaName) {
    // The call's own result is dropped; a name for which it sets no index goes to the lookup as
    // kNoZoneIndex.
    int zoneIndex = toolkit::kNoZoneIndex;
    (void)TimeZoneNameToOffset(ianaName, &zoneIndex);
    const char *display = toolkit::zoneIndexDisplayText(zoneIndex);
    // A std::string must not be built from a null pointer, so a missing display text becomes "".
    return display ? display : "";
}

int ParseICalDateTime(const GoogleState &state, std::string &text, FILETIME &out) {
    // The block lives for this call only, so no zone rule carries over to the next value.
    ZoneRuleBlock zone{};
    return toolkit::ParseICalDateTime(text, out, zone, calendarToolkitSettings(state));
}

int ParseRecurrenceRule(const GoogleState &state, std::string &rule, MessageRecord &record) {
    ZoneRuleBlock zone{};
    return toolkit::ParseRecurrenceRule(rule, record, zone, calendarToolkitSettings(state));
}

void AdvanceToMaskedWeekday(const GoogleState &state, int mask, FILETIME &start, FILETIME &end, const FILETIME &limit) {
    ZoneRuleBlock zone{};
    toolkit::AdvanceToMaskedWeekday(mask, start, end, limit, calendarToolkitSettings(state), zone);
}

} // namespace qp::google
