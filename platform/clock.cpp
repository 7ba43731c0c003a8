// The system clock and the test clock.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/filetime.h"

namespace qp::platform {

namespace {
// Gives the program its time through one replaceable clock: clock() returns the object last passed
// to setClock, or the system clock when that is null. Wall time is counted in 100 ns FILETIME
// ticks, while elapsed milliseconds come from a separate monotonic count. The replacement is held
// as a bare pointer and never deleted here, so its owner must keep it alive until setClock
// replaces it.
Clock *&replacementClock() {
    static Clock *clock = nullptr;
    return clock;
}
} // namespace

FILETIME Clock::now() const { return fromTicks(nowTicks()); }

std::uint64_t SystemClock::nowTicks() const {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ticksFromUnixSeconds(ts.tv_sec) + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::uint64_t SystemClock::monotonicMilliseconds() const {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

void SystemClock::sleepMilliseconds(std::uint32_t milliseconds) {
    struct timespec request {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L
    };
    // A signal ends nanosleep early and leaves the remaining time in request, so the loop sleeps
    // only the rest.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

Status SystemClock::setSystemTime(const SYSTEMTIME &utc) {
    FILETIME ft;
    if (!systemTimeToFileTime(utc, &ft))
        return Status::failure("cannot set the clock: the date is not valid");
    std::uint64_t ticks = toTicks(ft);
    if (ticks < kUnixEpochTicks)
        return Status::failure("cannot set the clock to a date before 1970");
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(unixSecondsFromTicks(ticks));
    // The ticks past the whole second become nanoseconds: 2,500,000 ticks give 250,000,000 ns.
    ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        // Saved first, because building the message may change errno.
        int error = errno;
        return Status::failure("cannot set the clock: " + std::string(std::strerror(error)) + " (error " +
                                   std::to_string(error) + ")",
                               error);
    }
    return Status::success();
}

Status ManualClock::setSystemTime(const SYSTEMTIME &utc) {
    FILETIME ft;
    if (!systemTimeToFileTime(utc, &ft))
        return Status::failure("cannot set the clock: the date is not valid");
    // A rejected date changes neither the count nor the time; an accepted one leaves monotonic_
    // alone, as a wall clock change should.
    ++setCalls_;
    ticks_ = toTicks(ft);
    return Status::success();
}

void ManualClock::advanceMilliseconds(std::uint64_t ms) {
    ticks_ += ms * kTicksPerMillisecond;
    monotonic_ += ms;
}

Clock &clock() {
    static SystemClock system;
    Clock *replacement = replacementClock();
    return replacement ? *replacement : system;
}

void setClock(Clock *replacement) { replacementClock() = replacement; }

} // namespace qp::platform
