// The engine's FILETIME kit.
#include "engine/services/time_conversion.h"

#include <limits>

#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Shifts FILETIMEs between UTC, job time and zone time, and measures the minutes between them. The
// conversions work out a number of minutes from the biases and hand it to shifted, whose
// addMinutes clamps at both ends of the range. The two job conversions also ask dateIsDaylight,
// which works with the caller's DaylightState.
constexpr std::uint64_t kTicksPerMinute = platform::kTicksPerMinute;

// ticks + minutes, held within 0 .. 2^64-1.
std::uint64_t addMinutes(std::uint64_t ticks, long long minutes) {
    // Negating in unsigned arithmetic keeps the smallest long long defined, as its magnitude does
    // not fit the signed type.
    const unsigned long long magnitude = minutes < 0 ? 0ULL - (unsigned long long)minutes : (unsigned long long)minutes;
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / kTicksPerMinute;
    const std::uint64_t delta =
        magnitude > limit ? std::numeric_limits<std::uint64_t>::max() : magnitude * kTicksPerMinute;
    // Each limit is tested before the arithmetic, since unsigned values would wrap silently.
    if (minutes < 0)
        return ticks < delta ? 0 : ticks - delta;
    return std::numeric_limits<std::uint64_t>::max() - ticks < delta ? std::numeric_limits<std::uint64_t>::max()
                                                                     : ticks + delta;
}

FILETIME shifted(const FILETIME &time, long long minutes) {
    return platform::fromTicks(addMinutes(platform::toTicks(time), minutes));
}

} // namespace

FILETIME offsetByMinutes(const FILETIME &time, long long minutes) {
    return isNoDate(time) ? time : shifted(time, minutes);
}

FILETIME utcToJobLocal(DaylightState &state, const FILETIME &utc, const JobZoneBias &bias,
                       const TimeZoneDatabase &database) {
    // With a bias of 300 and a daylight bias of -60, the shift is -300 in winter and -240 in
    // summer, so 14:00 UTC becomes 09:00 or 10:00.
    long long minutes = -(long long)bias.timeZoneBias;
    if (dateIsDaylight(state, utc, nullptr, bias, database))
        minutes -= bias.daylightBias;
    return shifted(utc, minutes);
}

FILETIME jobLocalToUtc(DaylightState &state, const FILETIME &local, const JobZoneBias &bias,
                       const TimeZoneDatabase &database) {
    if (isNoDate(local))
        return local;
    // Which season a wall-clock time belongs to is decided at the instant it
    // names: read as daylight time, is that instant in daylight time?
    const FILETIME asDaylight = shifted(local, (long long)bias.timeZoneBias + bias.daylightBias);
    if (dateIsDaylight(state, asDaylight, nullptr, bias, database))
        return asDaylight;
    return shifted(local, bias.timeZoneBias);
}

FILETIME utcToZoneStandard(const FILETIME &utc, std::string_view zoneName, const JobZoneBias &bias,
                           const TimeZoneDatabase &database) {
    if (isNoDate(utc))
        return utc;
    const TimeZoneEntry *entry = findTimeZone(database, zoneName);
    // The daylight bias is left out on purpose of the function: even a summer time comes back in
    // standard time.
    return shifted(utc, -(long long)(entry ? entry->bias : bias.timeZoneBias));
}

int differenceInMinutes(const FILETIME &a, const FILETIME &b) {
    if (isNoDate(a) || isNoDate(b))
        return 0;
    const std::uint64_t ta = platform::toTicks(a);
    const std::uint64_t tb = platform::toTicks(b);
    const std::uint64_t minutes = (tb >= ta ? tb - ta : ta - tb) / kTicksPerMinute;
    // The cap comes before the sign is applied, so both the conversion to int and its negation
    // stay in range.
    const std::uint64_t bounded = std::min<std::uint64_t>(minutes, std::numeric_limits<int>::max());
    return tb >= ta ? int(bounded) : -int(bounded);
}

bool isUnusableDate(const FILETIME &time) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(time, &st))
        return true;
    // The test for 1601 also catches a zero FILETIME, which breaks down without an error.
    return st.wMonth > 12 || st.wDay > 31 || st.wYear > 2100 || st.wYear == 1601 || st.wHour > 24;
}

} // namespace qp::engine
