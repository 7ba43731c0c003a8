// The machine's time zone as Windows-style rules, and conversions with such
// rules.
//
// Windows describes a zone by a bias (UTC = local standard time + bias, in
// minutes), a daylight bias added in daylight time (usually -60), and two
// yearly transition rules: month, weekday, occurrence (1..4, 5 = last) and
// local wall-clock time. The daylight rule's time is in standard time, the
// standard rule's time is in daylight time. A zone without daylight time has
// daylightDate.wMonth == 0.
//
// The machine's zone is taken from TZ (an IANA name such as
// "Europe/Berlin", ":Europe/Berlin", or a POSIX rule such as
// "EST5EDT,M3.2.0,M11.1.0"), else from /etc/localtime. The rules are the
// zone's recurring yearly rule (the POSIX footer of its tzfile). Where the
// zone's own data changes the offset in ways two yearly transitions cannot
// hold (Morocco's Ramadan changes, a rule "the day before the last Sunday"
// that Windows can only name approximately), the rules carry the periods in
// which they are off, and ruleDeparturesReport() says so in one log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qp/time_types.h"

namespace qp::platform {

// A period in which the zone's own data gives another UTC offset than its
// Windows-style rules.
struct RuleDeparture {
    std::uint64_t fromUtcTicks = 0;     // first instant off
    std::uint64_t toUtcTicks = 0;       // first instant right again
    std::int32_t zoneOffsetMinutes = 0; // the zone's offset at fromUtcTicks, east of UTC
};

struct ZoneRules {
    std::int32_t bias = 0;         // minutes; UTC = local standard + bias
    std::int32_t standardBias = 0; // minutes added to bias in standard time (0)
    std::int32_t daylightBias = 0; // minutes added to bias in daylight time (-60)
    SYSTEMTIME standardDate{};     // start of standard time (wYear 0: yearly rule)
    SYSTEMTIME daylightDate{};     // start of daylight time (wMonth 0: none)
    std::string windowsZoneId;     // "W. Europe Standard Time" (empty when unknown)
    std::string standardName;      // Windows standard name, "W. Europe Standard Time"
    std::string daylightName;      // Windows daylight name, "W. Europe Daylight Time"
    std::string ianaName;          // "Europe/Berlin" (empty for a bare POSIX rule)
    // Where the rules cannot hold the zone's data, as seen when they were
    // read: the departures that overlap the year from then on (or, when none
    // does, the first one later), and the start of the next one after those
    // within 28 years (0 when there is none). Empty for rules that hold.
    std::vector<RuleDeparture> departures;
    std::uint64_t nextDepartureTicks = 0;

    bool hasDaylight() const { return daylightDate.wMonth != 0; }
};

// Rules from a POSIX TZ rule text ("CET-1CEST,M3.5.0,M10.5.0/3"). Julian-day
// forms (Jn, n) that have no Windows equivalent are refused. Negative
// daylight saving ("IST-1GMT0,M10.5.0,M3.5.0/1") swaps the seasons so that
// standard time is the one with the smaller offset; transition times outside
// 0..23 hours become 23:59:59.999 (for 24:00) or move to a neighbouring
// weekday, exact in most years (see timezone.cpp). No Windows id or
// IANA name is set; the names are the POSIX abbreviations.
Result<ZoneRules> zoneRulesFromPosix(const std::string &posixRule);
// The rules of an IANA zone, read from the zone database folder (default
// /usr/share/zoneinfo/), with its Windows zone id and names and the
// departures seen from the platform clock's now. A name the folder lacks is
// also looked for under the names tzdata.zi links it with, so a data set
// without the old names ("Asia/Calcutta") still finds the zone.
Result<ZoneRules> zoneRulesForIanaZone(const std::string &ianaName,
                                       const std::string &zoneinfoFolder = "/usr/share/zoneinfo/");
// The machine's zone (TZ, else /etc/localtime); UTC when neither can be read.
ZoneRules machineZoneRules();

// The one log line that reports rules which cannot hold their zone: the zone,
// the rule used instead, and the departures with their UTC periods
// ("... from 2030-12-22 02:00 to 2031-01-26 02:00 UTC ..."). Empty when the
// rules have no departures.
std::string ruleDeparturesReport(const ZoneRules &rules);
// Writes that line through the platform log sink; nothing when it is empty.
void reportRuleDepartures(const ZoneRules &rules);

// Where machineZoneRules() looks for the machine's zone; tests point it at
// their own files.
struct MachineZonePaths {
    std::string localtimeFile = "/etc/localtime"; // usually a link into the zone folder
    std::string timezoneFile = "/etc/timezone";   // the zone's name when localtime is a copy
    std::string zoneinfoFolder = "/usr/share/zoneinfo/";
};
// machineZoneRules() with the TZ value given (nullptr: TZ unset) and the
// files named. Never fails: UTC (windowsZoneId "UTC") when nothing can be read.
ZoneRules machineZoneRules(const char *tzValue, const MachineZonePaths &paths);

// The Windows zone id that CLDR maps an IANA name to (territory "001" first);
// empty when unknown.
std::string windowsZoneForIana(const std::string &ianaName);

// The transition instant of `rule` in `year`, as local wall-clock FILETIME
// ticks (no bias applied).
std::uint64_t transitionLocalTicks(const SYSTEMTIME &rule, int year);
// Whether the UTC instant falls in daylight time under the rules.
bool isDaylightAtUtc(const ZoneRules &rules, std::uint64_t utcTicks);
// UTC <-> local wall clock under the rules. A local time in the skipped hour
// is read as standard time; one in the repeated hour as daylight time.
std::uint64_t utcToLocalTicks(const ZoneRules &rules, std::uint64_t utcTicks);
std::uint64_t localToUtcTicks(const ZoneRules &rules, std::uint64_t localTicks);

// The rules as the Windows structure (names as UTF-16, cut to 31 units).
TIME_ZONE_INFORMATION toTimeZoneInformation(const ZoneRules &rules);
// The rules as the registry's 44-byte "TZI" value holds them.
TimeZoneRegistryInfo toRegistryInfo(const ZoneRules &rules);

// The bias (minutes, UTC = local standard time + bias) of a zone of the
// Windows time-zone database (windows_zone_map.h), from the machine's zone
// data as zoneRulesForIanaZone reads it; nothing when the database has no
// such zone or the machine no data for it. Kept for the rest of the day.
std::optional<std::int32_t> windowsZoneBias(std::string_view windowsId);

// Source of the machine's zone; tests install a fixed one.
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    virtual ZoneRules machineZone() const = 0;
};

class FixedTimeZoneSource : public TimeZoneSource {
public:
    explicit FixedTimeZoneSource(ZoneRules rules) : rules_(std::move(rules)) {}
    ZoneRules machineZone() const override { return rules_; }

private:
    ZoneRules rules_;
};

// The machine's zone as the system sees it (machineZoneRules() unless a test
// installed its own source).
ZoneRules localZone();
// nullptr restores the machine's zone; the caller keeps ownership.
void setTimeZoneSource(TimeZoneSource *replacement);

} // namespace qp::platform
