// What the daemon's main loop keeps for the life of the service: the
// configuration and host table, the current job, the upload slots'
// counters and placement pointer, the deadlines and the two queue folders.
// One object per service; tests build their own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "daemon/agent_wire.h"
#include "daemon/daemon_config.h"
#include "daemon/daemon_job_file.h"
#include "daemon/job_queue_folder.h"

namespace qp::daemon {

// What a job's handler did with it.
enum class JobHandling {
    Handled,    // done: the job file is renamed "<n>.old"
    NotHandled, // not done: kept queued while a host is active, else failed
};

struct DaemonLoopState {
    DaemonState config;
    DaemonJobRecord job; // the current job; cleared before reading and after each job
    // Per slot: the jobs placed since the slot's last upload.
    std::array<std::int32_t, kMaxHosts> queuedJobs{};
    // The ".job" members the slots held at start, and in which slots: a
    // job found there was placed before a stop and is not placed again.
    std::map<std::string, std::vector<std::size_t>> jobsInSlotsAtStart;
    std::size_t placementPointer = 0;   // the slot the next migration job tries
    std::int32_t jobsSinceUpload = 0;   // placed since the last upload pass
    std::int32_t failedConnections = 0; // consecutive failures of the result collection
    std::int32_t resultsProcessed = 0;  // results archives since the last agent-log download
    std::string lastAgentName;          // what the last agent contacted called itself

    // Upload passes: the next slot to send, the host served last (-1: none
    // in the last pass, or no pass yet), and a cancellation waiting to go
    // out (hosts at their limit are sent to all the same).
    std::size_t nextUploadSlot = 0;
    int lastHostServed = -1;
    bool cancellationPending = false;
    // The jobs for which an empty outcome file was made, as a ring.
    std::array<std::int32_t, 1000> knownJobs{};
    std::size_t knownJobsPosition = 0;

    // Deadlines, in the clock's monotonic milliseconds.
    std::uint64_t configDeadline = 0;
    std::uint64_t uploadDeadline = 0;
    std::uint64_t idleDeadline = 0;
    std::uint64_t agentLogDeadline = 0;

    bool lastJobHighPriority = false; // the last job taken came from hipri_jobs
    bool suspendLogged = false;       // "Suspending job search ..." said since the standard queue was searched
    // The queue folders' last-write times at their last scan for cancel
    // requests.
    std::filesystem::file_time_type hipriCancelScanTime{};
    std::filesystem::file_time_type standardCancelScanTime{};
    JobQueueFolder highPriorityQueue;
    JobQueueFolder standardQueue;
};

} // namespace qp::daemon
