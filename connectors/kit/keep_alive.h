// The keep-alive calls of a connector's long transfers: the runner's
// StatusCallback is called with "keepalive" at most about every 30 seconds
// of platform::clock(), so tests run it on a manual clock.
#pragma once

#include <cstdint>

#include "qp/connector.h"

namespace qp::connector {

inline constexpr std::int64_t kKeepAliveSeconds = 30;

// platform::clock()'s present time in whole seconds.
std::int64_t clockSeconds();

// True when the present time is past `next`, which then moves 30 seconds
// on from now.
bool keepAliveDue(std::int64_t &next);

// Calls `callback` (when there is one) with no record, "keepalive",
// reason 0 and three result slots nobody reads.
void callKeepAlive(StatusCallback callback);

} // namespace qp::connector
