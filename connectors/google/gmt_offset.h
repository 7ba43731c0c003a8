// The local zone's offset from UTC as the Google connector writes it into
// its texts ("+05:30", "-0500").
#pragma once

#include <cstdint>
#include <string>

#include "platform/timezone.h"

namespace qp::google {

// The offset of `zone` at the UTC instant `utcTicks` (FILETIME ticks):
// the bias, with the daylight bias in daylight time, written "%+.2d:%.2d"
// with `withColon`, else "%+.2d%.2d". The sign is the whole offset's, so
// half an hour west of UTC is "-00:30".
std::string FormatGmtOffset(const platform::ZoneRules &zone, std::uint64_t utcTicks, bool withColon);

} // namespace qp::google
