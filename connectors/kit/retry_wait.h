// The wait of a connector's transport before it asks again after a busy
// answer: a number of whole seconds that the caller grows from attempt to
// attempt, plus a random 0 to 998 milliseconds so that clients that were
// refused together do not come back together. Waits go through
// platform::clock(), so tests run them on a manual clock.
#pragma once

#include <cstdint>
#include <random>

namespace qp::connector {

// The random source of the waits, seeded from the clock.
std::minstd_rand retryRandom();

// random() % 999 + 1000 x seconds milliseconds.
int retryWaitMilliseconds(std::minstd_rand &random, int seconds);

// Sleeps that long on platform::clock().
void sleepOnClock(int milliseconds);

} // namespace qp::connector
