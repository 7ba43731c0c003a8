// Retry waits on the platform's clock.
#include "connectors/kit/retry_wait.h"

#include "platform/clock.h"

namespace qp::connector {

// Seeds a generator from the clock's ticks; the caller passes it to each wait calculation and then
// sleeps on the same clock.
std::minstd_rand retryRandom() { return std::minstd_rand(static_cast<std::uint32_t>(platform::clock().nowTicks())); }

int retryWaitMilliseconds(std::minstd_rand &random, int seconds) {
    return static_cast<int>(random() % 999) + seconds * 1000;
}

void sleepOnClock(int milliseconds) {
    // Zero or less returns at once: cast to unsigned, -1 would sleep for about 49 days.
    if (milliseconds > 0)
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(milliseconds));
}

} // namespace qp::connector
