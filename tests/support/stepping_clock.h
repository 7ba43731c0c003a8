// A manual clock that moves a fixed step on at every reading of the time,
// for tests of what a long transfer does every so many seconds (keep-alive
// calls): the transfer's callbacks read the clock once per block, so a
// transfer of many blocks spans minutes of this clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qp::test {

class SteppingClock : public platform::ManualClock {
public:
    SteppingClock(std::uint64_t startTicks, std::uint64_t stepSeconds)
        : ManualClock(startTicks), ticks_(startTicks), step_(stepSeconds * 10'000'000ULL) {}
    std::uint64_t nowTicks() const override {
        ticks_ += step_;
        return ticks_;
    }

private:
    mutable std::uint64_t ticks_;
    std::uint64_t step_;
};

} // namespace qp::test
