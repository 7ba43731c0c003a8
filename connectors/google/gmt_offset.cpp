// The local offset texts.
#include "connectors/google/gmt_offset.h"

#include <cstdio>
#include <cstdlib>

namespace qp::google {

std::string FormatGmtOffset(const platform::ZoneRules &zone, std::uint64_t utcTicks, bool withColon) {
    // The biases are minutes to add to local time to reach UTC, hence the sign change below: a sum
    // of 300 gives "-05:00", a sum of -330 gives "+05:30".
    const int bias = zone.bias + (platform::isDaylightAtUtc(zone, utcTicks) ? zone.daylightBias : zone.standardBias);
    const int minutesEast = -bias;
    const int magnitude = std::abs(minutesEast);
    char text[24];
    std::snprintf(text, sizeof text, "%c%.2d%s%.2d", minutesEast < 0 ? '-' : '+', magnitude / 60, withColon ? ":" : "",
                  magnitude % 60);
    return text;
}

} // namespace qp::google
