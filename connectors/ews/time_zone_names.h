// Time-zone names as Exchange wants them. Exchange takes a zone only under
// its Windows zone id ("Pacific Standard Time"), while the names that reach
// the connector come as display texts ("(UTC-08:00) Pacific Time (US &
// Canada)"), older "(GMT+01:00)" and "GMT -0500" texts, informal names ("US
// Eastern"), IANA names ("America/New_York") and the localised Windows names
// of French, German, Italian, Spanish, Czech and Polish computers. Callers
// run NormalizeTimeZoneName first and TimeZoneIdFromName on its result;
// FormatOffsetDuration writes a UTC offset as the xs:duration of EWS.
//
// Nothing here keeps state. The rules are fixed data; the IANA names come
// from the CLDR mapping of the platform (platform/timezone.h).
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

// Rewrites a localised or informal Windows zone name in place to its
// English Windows id ("Mitteleuropäische Zeit" to "W. Europe Standard
// Time", "Coordinated Universal Time" to "GMT Standard Time"); any other
// text stays as it is.
void NormalizeTimeZoneName(std::string &zoneName);

// The Windows zone id of a zone name: a display text of the toolkit's
// WindowsZoneTable gives its zone; an "Area/City" IANA name that the CLDR
// mapping knows (directly or through the zone database's links,
// "Asia/Kolkata") gives CLDR's zone (names are compared exactly, as IANA
// names are); any other text goes through the name rules
// (TimeZoneIdFromRules). A name nothing knows comes back unchanged.
std::string TimeZoneIdFromName(std::string_view zoneName);

// The name rules alone, in their order, a later match overriding an earlier
// one; `zoneName` itself when none matches. Several rows are approximate
// for IANA names (a region default of "America/" is Pacific time), which is
// why TimeZoneIdFromName asks CLDR first.
std::string TimeZoneIdFromRules(std::string_view zoneName);

// A UTC offset in minutes as an xs:duration: 0 "PT0H", -300 "-PT5H", 330
// "PT5H30M", -210 "-PT3H30M".
std::string FormatOffsetDuration(int minutes);

} // namespace qp::ews
