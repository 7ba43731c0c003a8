// Local time for the engine.
#include "engine/job/local_time.h"

#include <optional>

#include "platform/clock.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {
// Stays empty until the first refresh; refreshLocalZone then overwrites the same object.
std::optional<platform::ZoneRules> &cachedRules() {
    static std::optional<platform::ZoneRules> rules;
    return rules;
}
} // namespace

void refreshLocalZone() { cachedRules() = platform::localZone(); }

// Fetches the rules itself when nothing has refreshed them yet. The returned reference sees every
// later refresh, so copy the rules to keep one state.
const platform::ZoneRules &localZoneRules() {
    if (!cachedRules())
        refreshLocalZone();
    return *cachedRules();
}

std::uint64_t toLocalTicks(std::uint64_t utcTicks) { return platform::utcToLocalTicks(localZoneRules(), utcTicks); }

SYSTEMTIME localNow() {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(platform::fromTicks(toLocalTicks(platform::clock().nowTicks())), &st);
    return st;
}

} // namespace qp::engine
