// The job's Windows time-zone database: each zone's display text, bias and
// transition rules, read from the registry's "Time Zones" key, and the zone
// lookup by Windows zone name or display name.
//
// The registry store is this system's own (platform/registry_store.h), so
// the zones it holds come from the project's table of zones
// (platform::windowsZoneDatabase()) with their rules from the machine's zone
// data: loading first brings the registry up to date, in one write, and then
// reads the database from it as Windows keeps it (see seedTimeZoneRegistry
// for which keys it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/services/service_log.h"
#include "platform/registry_store.h"
#include "qp/time_types.h"

namespace qp::engine {

// Where the registry keeps the zones, one sub-key per Windows zone id.
inline constexpr const char *kTimeZonesKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
// The most zones the database holds; further sub-keys are skipped.
inline constexpr std::size_t kMaxTimeZoneEntries = 200;
// Bytes of the registry's "TZI" value.
inline constexpr std::size_t kTziBytes = 44;
// The value beside "TZI" that holds the "TZI" bytes the seeding last wrote,
// so that a later load can tell its own values from edited ones.
inline constexpr const char *kSeededTziValue = "SeededTZI";
// Longest display and tag text kept (the fields are 256 bytes).
inline constexpr std::size_t kMaxZoneTextLength = 255;
// How many characters of a display text the lookup compares.
inline constexpr std::size_t kDisplayCompareLength = 25;

struct TimeZoneEntry {
    std::string zoneId;            // the registry sub-key name, "Pacific Standard Time"
    std::string zoneDisplay;       // display text after its first blank, "Pacific Time (US & Canada)"
    std::int32_t bias = 0;         // minutes, UTC = local standard time + bias
    SYSTEMTIME standardDate{};     // start of standard time (month 0: no daylight time)
    SYSTEMTIME daylightDate{};     // start of daylight time
    std::int32_t daylightBias = 0; // minutes added to bias in daylight time
    std::int32_t standardBias = 0; // minutes added to bias in standard time (kept, not used)
    std::string zoneTag;           // "Z=%d$DO=%d$ZN=%s"
};

struct TimeZoneDatabase {
    std::vector<TimeZoneEntry> entries; // in the registry's enumeration order
};

// The 44-byte "TZI" value: Bias, StandardBias, DaylightBias (signed 32-bit)
// and the standard and daylight dates (eight 16-bit fields each), all
// little-endian.
std::vector<std::uint8_t> encodeTzi(const TimeZoneRegistryInfo &tzi);
// Nothing when the value is not exactly 44 bytes.
std::optional<TimeZoneRegistryInfo> decodeTzi(std::span<const std::uint8_t> bytes);

// Brings the zones under kTimeZonesKey up to date with the project's table
// and the machine's zone data, in one atomic change:
//   - a zone whose key is missing gets "Display", "Std", "Dlt", "TZI" and
//     kSeededTziValue;
//   - a zone whose "TZI" still equals its kSeededTziValue was written by an
//     earlier load and nobody has changed it since: its "TZI" (and the
//     record beside it) follow the zone data as it is now, so a tzdata update
//     reaches the registry;
//   - any other key (written or edited by a user or a test) is left alone.
// With `reportDepartures` (/LOGTZDB), zones whose rules depart from their
// data are reported through the platform log sink, one line each
// (platform::reportRuleDepartures); a job's own zone is reported at job start
// either way. Zones the machine has no data for are left out and named in one
// "QP Warning: " line. Success when the store holds what it should (nothing
// to change counts).
Status seedTimeZoneRegistry(platform::RegistryStore &store, bool reportDepartures = false);

// Seeds the store, then reads the database from it into `database`
// (replacing what it held), logging "In LoadTZDb", the entries (and the zones
// whose rules depart from their data) when `logEntries` (/LOGTZDB) and
// "End LoadTZDb, nTZDb=%d" to `log`. Sub-keys without a
// name, without a display text with a blank in it, or without a 44-byte
// "TZI" value are skipped, as are those beyond kMaxTimeZoneEntries.
// Returns 1 loaded, 0 when the "Time Zones" key does not exist.
int loadTimeZoneDatabase(TimeZoneDatabase &database, platform::RegistryStore &store, bool logEntries, ServiceLog &log);

// The zone a Windows zone name or display name stands for, with its position
// in `database`; nullptr when the name is empty or unknown. A name without
// "(UTC" (any case) is looked up in the zone display table (first row whose
// name equals it over 30 characters): the database entry of that zone id
// when there is one, else the entry whose display text equals the row's
// over 25 characters. A display name is compared with the entries' display
// texts after its first blank, over 25 characters.
const TimeZoneEntry *findTimeZone(const TimeZoneDatabase &database, std::string_view name, int *position = nullptr);

} // namespace qp::engine
