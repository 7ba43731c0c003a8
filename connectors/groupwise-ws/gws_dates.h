// GroupWise date values as the item readers meet them: "2021-07-04" (a date
// alone, taken as 12:00 UTC), "2021-07-04T08:30:00Z" and the compact
// "20210704T0830". Every value is taken as UTC whatever zone mark it
// carries.
#pragma once

#include <string_view>

#include "qp/time_types.h"

namespace qp::gws {

// Stores the value of `text` in `out` and returns 1; sets `*dateOnly` (when
// given) to whether the text held a date without a time. A text that names
// no valid date (no second "-", a month 13, a day 32, ...) returns 0 and
// leaves `out` and `*dateOnly` as they were.
int ParseGwsDate(std::string_view text, FILETIME &out, bool *dateOnly = nullptr);

} // namespace qp::gws
