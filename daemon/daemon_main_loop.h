// The daemon's main loop, its only thread of work: re-reads the
// configuration on a timer, starts upload passes, takes one queued job per
// pass and hands it to its handler (a migration job into an upload slot),
// and ends on the stop signal, after too many failed connections, or after
// ShutdownAfter idle seconds. docs/daemon.md describes the queue.
//
// A pass that took a job starts the next at once; an idle pass first waits
// up to 250 ms on the stop signal, so an idle daemon costs no processor
// while the time between jobs stays what the handlers make it.
#pragma once

#include <functional>
#include <optional>

#include "daemon/daemon_loop_state.h"

namespace qp::platform {
class StopEvent;
}

namespace qp::daemon {

// How long an idle pass waits on the stop signal.
inline constexpr int kIdlePassWait = 250;
// How long a job file whose read failed is passed over.
inline constexpr int kUnreadJobDeferral = 5000;
// Consecutive failed connections that stop the daemon.
inline constexpr int kFailedConnectionLimit = 10;

// Waits at most the milliseconds given on the stop signal: the signal
// that set it, or nothing when the time passed first.
using StopWait = std::function<std::optional<int>(int milliseconds)>;

enum class LoopEnd {
    StopRequested,
    FailedConnections,
    Idle,
};

class DaemonLoop {
public:
    DaemonLoop(DaemonLoopState &state, StopWait wait) : state_(state), wait_(std::move(wait)) {}

    // Start-up: the state cleared, the configuration read, the slots'
    // counts taken from their zips, the deadlines set.
    void start();
    // One pass; a value when the loop ends.
    std::optional<LoopEnd> pass();
    // After the loop: "Stopping service", the pipe closed.
    void finish();

    // Whether the last pass took a job (the next one then starts at once).
    bool tookJob() const { return tookJob_; }

private:
    void runUploadPassWhenDue(std::uint64_t now);
    std::optional<LoopEnd> takeJob(JobQueueFolder &queue, const std::string &name, bool highPriority);
    JobHandling dispatch();
    void retire(JobQueueFolder &queue);

    DaemonLoopState &state_;
    StopWait wait_;
    bool tookJob_ = true;
};

// Runs the loop until it ends, waiting on `stop`; 0 when it ended on the
// stop signal or for want of work, 1 after too many failed connections.
int DaemonMainLoop(platform::StopEvent &stop);

} // namespace qp::daemon
