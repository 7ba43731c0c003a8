// The job's Windows time-zone database: seeding the registry from the
// generated table, loading the zones from the registry, and the lookup.
#include "engine/services/timezone_database.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/services/zone_tables.h"
#include "platform/log_sink.h"
#include "platform/timezone.h"
#include "platform/windows_zone_map.h"

namespace qp::engine {

namespace {

// Keeps Windows time-zone rules in a registry store and serves them from memory.
// loadTimeZoneDatabase first seeds the store from the machine's zone data, then reads the zones
// back from the registry, so values written there by others are used too. findTimeZone searches
// the loaded entries and therefore needs a load first. encodeTzi and decodeTzi must agree on one
// binary layout, because seeding compares the stored bytes to decide what it may replace.
void putLittleEndian(std::vector<std::uint8_t> &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

// Starts at the highest byte, so 2C 01 00 00 gives 300. There is no bounds check here; decodeTzi
// checks the length before it calls.
std::uint32_t getLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + std::size_t(i)];
    return value;
}

void putSystemTime(std::vector<std::uint8_t> &out, const SYSTEMTIME &st) {
    // This order is the stored layout, with the weekday ahead of the day. It has to match
    // getSystemTime, which fills the structure from the same eight positions.
    for (std::uint16_t field :
         {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds})
        putLittleEndian(out, field, 2);
}

SYSTEMTIME getSystemTime(std::span<const std::uint8_t> bytes, std::size_t at) {
    auto field = [&](int i) { return std::uint16_t(getLittleEndian(bytes, at + std::size_t(2 * i), 2)); };
    return SYSTEMTIME{field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7)};
}

std::string zonePath(std::string_view zoneId) { return std::string(kTimeZonesKey) + "\\" + std::string(zoneId); }

std::string makeZoneTag(const TimeZoneEntry &entry) {
    char prefix[64];
    // The bias is cut to whole hours toward zero: 300 gives 5, and -330 gives -5. DO is 1 when the
    // zone has a standard date, recognised by a month other than 0.
    std::snprintf(prefix, sizeof prefix, "Z=%d$DO=%d$ZN=", int(entry.bias / 60),
                  entry.standardDate.wMonth != 0 ? 1 : 0);
    return cutUtf8(prefix + entry.zoneDisplay, kMaxZoneTextLength);
}

// One zone read from its key, or nothing when the key is to be skipped.
std::optional<TimeZoneEntry> readZone(platform::RegistryStore &store, const std::string &zoneId) {
    if (zoneId.empty())
        return std::nullopt;
    const std::string path = zonePath(zoneId);
    const std::optional<platform::RegistryValue> display = store.getValue(path, "Display");
    if (!display || display->type != platform::RegistryValueType::Text || display->text.empty())
        return std::nullopt;
    // Only the text after the first blank is kept, so "(UTC+02:00) Istanbul" is stored as
    // "Istanbul". findTimeZone cuts its search text the same way; the two must change together.
    const std::size_t blank = display->text.find(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    // A zone without a well-formed "TZI" value has no rules to offer.
    const std::optional<platform::RegistryValue> tziValue = store.getValue(path, "TZI");
    if (!tziValue || tziValue->type != platform::RegistryValueType::Binary)
        return std::nullopt;
    const std::optional<TimeZoneRegistryInfo> tzi = decodeTzi(tziValue->bytes);
    if (!tzi)
        return std::nullopt;
    TimeZoneEntry entry;
    entry.zoneId = zoneId;
    entry.zoneDisplay = cutUtf8(display->text.substr(blank + 1), kMaxZoneTextLength);
    entry.bias = tzi->Bias;
    entry.standardBias = tzi->StandardBias;
    entry.daylightBias = tzi->DaylightBias;
    entry.standardDate = tzi->StandardDate;
    entry.daylightDate = tzi->DaylightDate;
    entry.zoneTag = makeZoneTag(entry);
    return entry;
}

} // namespace

std::vector<std::uint8_t> encodeTzi(const TimeZoneRegistryInfo &tzi) {
    std::vector<std::uint8_t> out;
    out.reserve(kTziBytes);
    // Negative biases go out in two's complement, -60 as C4 FF FF FF, and decodeTzi's cast to a
    // signed 32-bit type restores the sign.
    putLittleEndian(out, std::uint32_t(tzi.Bias), 4);
    putLittleEndian(out, std::uint32_t(tzi.StandardBias), 4);
    putLittleEndian(out, std::uint32_t(tzi.DaylightBias), 4);
    putSystemTime(out, tzi.StandardDate);
    putSystemTime(out, tzi.DaylightDate);
    return out;
}

std::optional<TimeZoneRegistryInfo> decodeTzi(std::span<const std::uint8_t> bytes) {
    // The length must match exactly. The fields below take three 4-byte biases and two 16-byte
    // dates, 44 bytes in all.
    if (bytes.size() != kTziBytes)
        return std::nullopt;
    TimeZoneRegistryInfo tzi{};
    tzi.Bias = std::int32_t(getLittleEndian(bytes, 0, 4));
    tzi.StandardBias = std::int32_t(getLittleEndian(bytes, 4, 4));
    tzi.DaylightBias = std::int32_t(getLittleEndian(bytes, 8, 4));
    tzi.StandardDate = getSystemTime(bytes, 12);
    tzi.DaylightDate = getSystemTime(bytes, 28);
    return tzi;
}

Status seedTimeZoneRegistry(platform::RegistryStore &store, bool reportDepartures) {
    // Why a record of what was seeded: the rules come from the machine's zone
    // data, which a tzdata update changes, so values seeded by an earlier load
    // must not shadow it; but an administrator or a test that writes a zone's
    // values themselves must keep them. "TZI" equal to the record means the
    // value is still the seeding's own.
    struct Zone {
        // A pointer into the zone table, not a copy, so the table has to outlive the writes
        // further down.
        const platform::WindowsZoneEntry *entry;
        std::vector<std::uint8_t> tzi; // from the zone data
    };
    std::vector<Zone> zones;
    std::vector<std::string> withoutData;
    for (const platform::WindowsZoneEntry &entry : platform::windowsZoneDatabase()) {
        Result<platform::ZoneRules> rules = platform::zoneRulesForIanaZone(entry.ianaName);
        if (!rules) {
            // A zone without rules is collected for a single warning and skipped, so it does not
            // hold up the others.
            withoutData.push_back(std::string(entry.windowsId) + " (" + entry.ianaName + ")");
            continue;
        }
        zones.push_back({&entry, encodeTzi(platform::toRegistryInfo(*rules))});
        if (reportDepartures)
            platform::reportRuleDepartures(*rules);
    }
    if (!withoutData.empty()) {
        std::string line = "QP Warning: no zone data on this machine for " + std::to_string(withoutData.size()) +
                           " time zones, left out of the registry:";
        for (std::size_t i = 0; i < withoutData.size(); ++i)
            line += (i == 0 ? " " : ", ") + withoutData[i];
        platform::logLine(line);
    }

    enum class Action { None, Add, Refresh };
    auto actionFor = [](platform::RegistryStore &current, const Zone &zone) {
        const std::string path = zonePath(zone.entry->windowsId);
        if (!current.keyExists(path))
            return Action::Add;
        const std::optional<platform::RegistryValue> tzi = current.getValue(path, "TZI");
        const std::optional<platform::RegistryValue> seeded = current.getValue(path, kSeededTziValue);
        // An existing key is left alone unless both values are present, binary and equal. A zone
        // whose "TZI" was edited, or which has no record of seeding, thus keeps its values.
        if (!tzi || !seeded || tzi->type != platform::RegistryValueType::Binary ||
            seeded->type != platform::RegistryValueType::Binary || tzi->bytes != seeded->bytes)
            return Action::None; // someone else's values
        // The stored value is known to be the seeding's own here, so it is refreshed only when the
        // machine's zone data now gives other bytes.
        return tzi->bytes == zone.tzi ? Action::None : Action::Refresh;
    };
    bool anything = false;
    // This first pass only reads, so a store that is already up to date is never opened for
    // changes. It stops asking once one zone needs work.
    store.withSnapshot([&](platform::RegistryStore &snapshot) {
        for (const Zone &zone : zones)
            anything = anything || actionFor(snapshot, zone) != Action::None;
    });
    if (!anything)
        return Status::success();
    Status written = store.applyChanges([&](platform::RegistryStore &changes) -> Status {
        // Decided again on the store as it is now: another process may have
        // written it meanwhile.
        for (const Zone &zone : zones) {
            const Action action = actionFor(changes, zone);
            if (action == Action::None)
                continue;
            const std::string path = zonePath(zone.entry->windowsId);
            std::vector<std::pair<const char *, platform::RegistryValue>> values;
            // The names are written only for a new key; a refresh replaces the rules and leaves
            // the existing names as they are.
            if (action == Action::Add) {
                values.emplace_back("Display", platform::RegistryValue::fromText(zone.entry->displayName));
                values.emplace_back("Std", platform::RegistryValue::fromText(zone.entry->standardName));
                values.emplace_back("Dlt", platform::RegistryValue::fromText(zone.entry->daylightName));
            }
            values.emplace_back("TZI", platform::RegistryValue::fromBytes(zone.tzi));
            // The record must get the same bytes as "TZI". If they differed, the next load would
            // take the zone for someone else's and stop refreshing it.
            values.emplace_back(kSeededTziValue, platform::RegistryValue::fromBytes(zone.tzi));
            // The first value that cannot be written ends the whole pass, and the error names the
            // zone.
            for (const auto &[name, value] : values)
                if (Status s = changes.setValue(path, name, value); !s)
                    return s.withContext(std::string("zone ") + zone.entry->windowsId);
        }
        return Status::success();
    });
    return written.withContext("seeding the registry's time zones");
}

int loadTimeZoneDatabase(TimeZoneDatabase &database, platform::RegistryStore &store, bool logEntries, ServiceLog &log) {
    log.line("In LoadTZDb");
    // A failed seeding is logged but does not end the load, as the registry may already hold
    // usable zones.
    if (Status seeded = seedTimeZoneRegistry(store, logEntries); !seeded)
        log.format("Time zones not added to the registry: %s", seeded.message().c_str());
    // Clearing invalidates pointers that findTimeZone returned earlier. It also means that a
    // missing key leaves the database empty instead of keeping the previous zones.
    database.entries.clear();
    bool keyFound = false;
    store.withSnapshot([&](platform::RegistryStore &snapshot) {
        if (!snapshot.keyExists(kTimeZonesKey))
            return;
        keyFound = true;
        for (const std::string &zoneId : snapshot.subKeys(kTimeZonesKey)) {
            // The limit counts zones accepted, not keys seen: keys that readZone rejects use up no
            // place.
            if (database.entries.size() >= kMaxTimeZoneEntries)
                break;
            if (std::optional<TimeZoneEntry> entry = readZone(snapshot, zoneId))
                database.entries.push_back(std::move(*entry));
        }
    });
    // 0 means the zones' key is missing. A key without a single readable zone still returns 1,
    // with an empty database.
    if (!keyFound)
        return 0;
    if (logEntries) {
        for (std::size_t i = 0; i < database.entries.size(); ++i) {
            const TimeZoneEntry &e = database.entries[i];
            log.format("debug: (%d)TZ Name=%s, bias=%d, standard_bias=%d, daylight_bias=%d", int(i),
                       e.zoneDisplay.c_str(), e.bias, e.standardBias, e.daylightBias);
            log.format("debug: standard date=%02d/%02d/%02d", e.standardDate.wMonth, e.standardDate.wDay,
                       e.standardDate.wYear);
            log.format("debug: daylight date=%02d/%02d/%02d\n", e.daylightDate.wMonth, e.daylightDate.wDay,
                       e.daylightDate.wYear);
        }
    }
    log.format("End LoadTZDb, nTZDb=%d", int(database.entries.size()));
    return 1;
}

const TimeZoneEntry *findTimeZone(const TimeZoneDatabase &database, std::string_view name, int *position) {
    // The position is written only on a match, so a caller's variable keeps its old value when
    // nothing is found.
    auto found = [&](std::size_t i) {
        if (position)
            *position = int(i);
        return &database.entries[i];
    };
    std::string_view display = name;
    // A name containing "(UTC" is taken as display text and goes straight to the comparison below.
    // Any other name must be in the display table, or the search ends here, even if an entry has
    // that id.
    if (findNoCase(name, "(UTC") == std::string_view::npos) {
        const ZoneDisplayRow *row = findZoneDisplayRowByName(name);
        if (!row)
            return nullptr;
        // The zone's own entry first: the table's display texts come from
        // several Windows versions, and some of them now belong to another
        // zone ("(UTC+02:00) Istanbul" for "GTB Standard Time").
        for (std::size_t i = 0; i < database.entries.size(); ++i)
            if (equalsNoCase(database.entries[i].zoneId, row->zoneName))
                return found(i);
        // No loaded entry has the row's zone id, so the table's display text is tried instead.
        display = row->displayName;
    }
    // The offset in front of the blank is dropped, so a display text still matches when its offset
    // differs from the one in the registry. Text without a blank has no place part to compare.
    const std::size_t blank = display.find(' ');
    if (blank == std::string_view::npos)
        return nullptr;
    const std::string_view places = display.substr(blank + 1);
    // The first match in database order wins, which is the order in which the registry listed the
    // keys.
    for (std::size_t i = 0; i < database.entries.size(); ++i)
        if (equalIgnoringCaseOver(places, database.entries[i].zoneDisplay, kDisplayCompareLength))
            return found(i);
    return nullptr;
}

} // namespace qp::engine
