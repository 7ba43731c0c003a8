// Keep-alive calls on the platform's clock.
#include "connectors/kit/keep_alive.h"

#include "platform/clock.h"

namespace qp::connector {

// Turns the platform clock's ticks, ten million a second, into the whole seconds that pace the
// keep-alive calls.
std::int64_t clockSeconds() { return static_cast<std::int64_t>(platform::clock().nowTicks() / 10'000'000ULL); }

bool keepAliveDue(std::int64_t &next) {
    const std::int64_t now = clockSeconds();
    // The comparison is strict: with `next` at 100, second 100 is not due; second 101 is, and
    // moves `next` to 131.
    if (now <= next)
        return false;
    next = now + kKeepAliveSeconds;
    return true;
}

void callKeepAlive(StatusCallback callback) {
    if (!callback)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    char keepalive[] = "keepalive";
    callback(nullptr, keepalive, 0, &out1, &out2, &stop);
}

} // namespace qp::connector
