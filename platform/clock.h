// The clock the system reads: the current UTC time as FILETIME ticks, a
// millisecond counter for elapsed time, sleeping, and setting the machine's
// clock. Tests install a ManualClock so dates are fixed and nothing waits or
// changes the machine's time.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "qp/time_types.h"

namespace qp::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Current time in FILETIME ticks (UTC).
    virtual std::uint64_t nowTicks() const = 0;
    // Milliseconds from an arbitrary start; only differences mean anything.
    virtual std::uint64_t monotonicMilliseconds() const = 0;
    virtual void sleepMilliseconds(std::uint32_t milliseconds) = 0;
    // Sets the machine's clock (UTC). Fails with the system's reason.
    virtual Status setSystemTime(const SYSTEMTIME &utc) = 0;

    FILETIME now() const;
};

class SystemClock : public Clock {
public:
    std::uint64_t nowTicks() const override;
    std::uint64_t monotonicMilliseconds() const override;
    void sleepMilliseconds(std::uint32_t milliseconds) override;
    Status setSystemTime(const SYSTEMTIME &utc) override; // clock_settime(CLOCK_REALTIME)
};

// Test double: time stands still until the test moves it; sleeping moves it;
// setting the system time moves it and is recorded.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::uint64_t startTicks = 0) : ticks_(startTicks) {}
    std::uint64_t nowTicks() const override { return ticks_; }
    std::uint64_t monotonicMilliseconds() const override { return monotonic_; }
    void sleepMilliseconds(std::uint32_t milliseconds) override { advanceMilliseconds(milliseconds); }
    Status setSystemTime(const SYSTEMTIME &utc) override;

    void setTicks(std::uint64_t ticks) { ticks_ = ticks; }
    void advanceMilliseconds(std::uint64_t ms);
    int setSystemTimeCalls() const { return setCalls_; }

private:
    std::uint64_t ticks_;
    std::uint64_t monotonic_ = 0;
    int setCalls_ = 0;
};

// The clock in use (SystemClock unless a test set its own).
Clock &clock();
// Replaces the clock in use; nullptr restores the system clock. The caller
// keeps ownership.
void setClock(Clock *replacement);

} // namespace qp::platform
