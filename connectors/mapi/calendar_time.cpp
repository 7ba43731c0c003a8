// The calendar writers' time conversions.
#include "connectors/mapi/calendar_time.h"

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_time.h"

namespace qp::exh {

namespace {
// A FILETIME tick is 100 nanoseconds, so a minute is 60 times 10,000,000 ticks.
constexpr std::int64_t kTicksPerMinute = 600'000'000;
} // namespace

std::int64_t minutesOf(FILETIME time) { return static_cast<std::int64_t>(platform::toTicks(time) / kTicksPerMinute); }

FILETIME fileTimeOfMinutes(std::int64_t minutes) {
    // Stops a negative count before the unsigned cast below, which would turn it into a huge date.
    if (minutes <= 0)
        return FILETIME{};
    return platform::fromTicks(static_cast<std::uint64_t>(minutes) * kTicksPerMinute);
}

FILETIME movedByMinutes(FILETIME time, std::int64_t minutes) {
    if (time.dwHighDateTime == 0)
        return time;
    const std::int64_t ticks = static_cast<std::int64_t>(platform::toTicks(time));
    const std::int64_t shift = minutes * kTicksPerMinute;
    // Going back further than the time itself would wrap round in the unsigned cast: 5 minutes
    // after the start of 1601 moved by -10 gives 0 instead.
    if (shift < 0 && -shift > ticks)
        return FILETIME{};
    return platform::fromTicks(static_cast<std::uint64_t>(ticks + shift));
}

FILETIME windowsLocal(FILETIME utc) {
    // Windows applies the offset in force now to every date, so a winter
    // date converted in summer gets the summer hour.
    const platform::ZoneRules zone = platform::localZone();
    const bool daylightNow = zone.hasDaylight() && platform::isDaylightAtUtc(zone, platform::clock().nowTicks());
    // The bias is what local time lacks to UTC, so it is subtracted below: a bias of -60 with a
    // daylight bias of -60 makes -120, and the local time is two hours ahead.
    const std::int64_t bias = zone.bias + (daylightNow ? zone.daylightBias : zone.standardBias);
    const std::int64_t ticks = static_cast<std::int64_t>(platform::toTicks(utc)) - bias * kTicksPerMinute;
    return platform::fromTicks(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

FILETIME jobLocal(FILETIME utc) {
    // Zeroed first, so the ignored result of the conversion cannot leave random bytes in the
    // returned time.
    FILETIME local{};
    (void)com_FileTimeToLocalFileTime(&utc, &local);
    return local;
}

FILETIME zoneLocal(FILETIME utc) {
    return platform::fromTicks(platform::utcToLocalTicks(platform::localZone(), platform::toTicks(utc)));
}

bool inDaylightTime(FILETIME time) { return com_DateIsDST(&time, nullptr) != 0; }

} // namespace qp::exh
