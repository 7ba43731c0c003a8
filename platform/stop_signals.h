// The stop request of a daemon: SIGTERM (what systemd and "kill" send) and
// SIGINT (Ctrl-C in a foreground run) set one event that the daemon's main
// loop waits on, the Linux form of a service's stop control. The handler
// only writes to a pipe, which is all a signal handler may safely do.
#pragma once

#include <optional>

namespace qp::platform {

class StopEvent {
public:
    // Installs the handlers of SIGTERM and SIGINT for this event. One event
    // per process; a second one takes the signals over.
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool ready() const { return readEnd_ >= 0; }
    // Waits at most `timeoutMilliseconds` (-1: without end) for the event.
    // Gives the signal that set it, or nothing when the time passed first.
    // Once set, the event stays set.
    std::optional<int> wait(int timeoutMilliseconds);
    // Sets the event from inside the program, as a signal would.
    void signal(int signalNumber);

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::optional<int> received_;
};

// Makes a write past the process's file-size limit (ulimit -f) fail with
// EFBIG, as a full disk fails with ENOSPC, instead of ending the process
// (SIGXFSZ's default): a daemon logs the failure and stays up.
void ignoreFileSizeLimitSignal();

// "SIGTERM", "SIGINT", or "signal N".
const char *signalName(int signalNumber);

} // namespace qp::platform
