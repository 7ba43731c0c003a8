// The daemon's main loop.
#include "daemon/daemon_main_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/agent_logs_download.h"
#include "daemon/cancel_scan.h"
#include "daemon/control_jobs.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/job_outcome_file.h"
#include "daemon/job_placement.h"
#include "daemon/skip_subjects.h"
#include "daemon/status_pipe.h"
#include "daemon/upload_pass.h"
#include "platform/clock.h"
#include "platform/process_id.h"
#include "platform/stop_signals.h"

namespace qp::daemon {

namespace {

std::uint64_t nowMilliseconds() { return platform::clock().monotonicMilliseconds(); }

// Zero or a negative count gives 0, which makes a deadline due at once. The count is widened
// before the multiplication, since 3000000 s in milliseconds no longer fits 32 bits.
std::uint64_t seconds(std::int32_t count) { return count > 0 ? static_cast<std::uint64_t>(count) * 1000u : 0; }

bool anyHostActive(const DaemonState &config) {
    for (const HostEntry &host : config.hosts)
        if (host.active)
            return true;
    return false;
}

// Whether every slot of a listed host holds MaxSimultaneous jobs.
bool everySlotFull(const DaemonLoopState &state) {
    // One slot with room is enough for false: with a limit of 2, counts of 2 and 1 give false, 2
    // and 2 give true. An empty host table gives true.
    for (std::size_t n = 0; n < state.config.hosts.size(); ++n)
        if (state.queuedJobs[n] < state.config.settings.maxSimultaneous)
            return false;
    return true;
}

} // namespace

void DaemonLoop::start() {
    DaemonLog("Running qpcd, compile time %s", __DATE__ " " __TIME__);
    DaemonLog("Initializing Quorvane Migration Console Daemon, version 2, build %d, local process %ld", kDaemonBuild,
              platform::processId());
    // Clears what an earlier run left, so this comes before the queues, configuration and counts
    // that fill the state again.
    state_ = DaemonLoopState();
    state_.highPriorityQueue = JobQueueFolder(daemonFolders().hipriJobs);
    state_.standardQueue = JobQueueFolder(daemonFolders().stdJobs);
    ReadDaemonConfig(state_.config);
    CheckSkipSubjectsFile(state_.config);
    OpenStatusPipe(state_);
    // Jobs placed before a stop are still in their slots: counted, so
    // that placement stops where it stopped before.
    countQueuedJobs(state_);
    // Read after the configuration, whose settings the deadlines need, so the time spent on
    // start-up does not count against them.
    const std::uint64_t now = nowMilliseconds();
    const DaemonSettings &settings = state_.config.settings;
    state_.configDeadline = now + seconds(settings.checkConfigFrequency);
    state_.uploadDeadline = now + seconds(settings.uploadFrequency);
    state_.idleDeadline = now + seconds(settings.shutdownAfter);
    state_.agentLogDeadline = now + 300000;
    // Lets the first pass look for jobs without the idle wait.
    tookJob_ = true;
    DaemonLog("Console Daemon monitoring for jobs");
}

std::optional<LoopEnd> DaemonLoop::pass() {
    // The flag is taken over and cleared first, so each way out of this pass that retires no job
    // leaves it false and the next pass waits.
    const bool previousTookJob = tookJob_;
    tookJob_ = false;
    // A wait of 0 still asks for the stop signal, so a long run of queued jobs cannot hold off a
    // stop for longer than the pass under way.
    if (wait_(previousTookJob ? 0 : kIdlePassWait)) {
        DaemonLog("Stop command received from service manager");
        return LoopEnd::StopRequested;
    }
    if (state_.failedConnections >= kFailedConnectionLimit) {
        DaemonLog("The daemon has failed to connect %d times in a row - shutting down", state_.failedConnections);
        return LoopEnd::FailedConnections;
    }
    std::uint64_t now = nowMilliseconds();
    if (now >= state_.configDeadline) {
        ReadDaemonConfig(state_.config);
        CheckSkipSubjectsFile(state_.config);
        // The clock is read again so that the next interval counts from the end of the read, not
        // from its start.
        now = nowMilliseconds();
        state_.configDeadline = now + seconds(state_.config.settings.checkConfigFrequency);
    }
    // Runs before the queues are searched, so jobs placed by earlier passes can go out and make
    // room for those taken below.
    runUploadPassWhenDue(now);
    ScanCanceledJobs(state_);
    now = nowMilliseconds();

    // Searched ahead of the check for full slots: a high-priority job is taken even while the
    // standard queue is suspended.
    if (auto name = state_.highPriorityQueue.next(now))
        return takeJob(state_.highPriorityQueue, *name, true);
    // Cleared only after the upload check above, which still had to see whether the pass before
    // took a high-priority job.
    state_.lastJobHighPriority = false;
    if (state_.config.hosts.empty() || everySlotFull(state_)) {
        // Said once per suspension; the flag is reset when the standard queue is searched again.
        // Returning here also skips the idle shutdown, so a daemon with full slots does not end
        // for want of work.
        if (!state_.suspendLogged)
            DaemonLog("Suspending job search until previously found jobs are uploaded");
        state_.suspendLogged = true;
        return std::nullopt;
    }
    state_.suspendLogged = false;
    if (auto name = state_.standardQueue.next(now))
        return takeJob(state_.standardQueue, *name, false);
    // Reached only when neither queue gave a job, so the download does not delay one that is
    // waiting.
    DownloadAgentLogs(state_, nowMilliseconds());
    // A ShutdownAfter of 0 turns the idle shutdown off; takeJob moves the deadline on with each
    // job it reads.
    if (state_.config.settings.shutdownAfter != 0 && nowMilliseconds() >= state_.idleDeadline) {
        DaemonLog("There has been no activity for %d seconds, Console is shutting down",
                  state_.config.settings.shutdownAfter);
        return LoopEnd::Idle;
    }
    return std::nullopt;
}

// Two things start an upload pass: the deadline, or enough jobs placed since the last one. Both
// ways set a new deadline, counted from the end of the upload.
void DaemonLoop::runUploadPassWhenDue(std::uint64_t now) {
    const DaemonSettings &settings = state_.config.settings;
    if (now >= state_.uploadDeadline)
        DaemonLog("Timeout on upload frequency (%d)", settings.uploadFrequency);
    else if (state_.jobsSinceUpload >= settings.jobsPerUpload)
        DaemonLog("%d jobs found since last upload, limit is %d", state_.jobsSinceUpload, settings.jobsPerUpload);
    else
        return;
    GetAgentFile(state_);
    // After a high-priority job the next pass comes sooner.
    const std::int32_t next =
        settings.uploadFrequency > 15 && state_.lastJobHighPriority ? 15 : settings.uploadFrequency;
    // With a frequency of 60 s the next deadline is 15 s away after a high-priority job and 60 s
    // otherwise; a frequency of 10 s stays 10 s in both cases.
    state_.uploadDeadline = nowMilliseconds() + seconds(next);
}

// Reads one job file into the current record, hands it to its handler and settles what becomes of
// the file: kept for a later pass, or retired. It returns no value on any path, so a job by itself
// does not end the loop.
std::optional<LoopEnd> DaemonLoop::takeJob(JobQueueFolder &queue, const std::string &name, bool highPriority) {
    state_.lastJobHighPriority = highPriority;
    const std::string path = queue.folder() + name;
    // The two waits report in opposite senses: wait_ gives a signal when a stop is asked for,
    // while the reader wants true to go on, hence the negation.
    const int read =
        ReadDaemonJobFile(path, state_.job, [this](int milliseconds) { return !wait_(milliseconds).has_value(); });
    if (!read) {
        // The queue is passed over for 5 s, so that a file which cannot be read is not tried again
        // on each pass.
        queue.defer(nowMilliseconds() + kUnreadJobDeferral);
        state_.job = DaemonJobRecord();
        return std::nullopt;
    }
    DaemonJobRecord &job = state_.job;
    job.highPriority = highPriority;
    DaemonLog("Found Job=%d, Type=%d, FromTag=%s, ToTag=%s, ArtifactFile=%s", job.number, job.jobType,
              job.fromTag.c_str(), job.toTag.c_str(), job.dupFile.c_str());
    const std::uint64_t now = nowMilliseconds();
    state_.idleDeadline = now + seconds(state_.config.settings.shutdownAfter);
    state_.agentLogDeadline = now + 300000;

    const JobHandling handled = dispatch();
    // A host test is not kept for a later pass: when it is not handled it fails at once. Other
    // jobs fail only when no host is active. A kept job leaves tookJob_ false, so the next try
    // comes after the idle wait.
    if (handled == JobHandling::NotHandled && anyHostActive(state_.config) && job.jobType != kJobTypeTestHost) {
        // A later pass takes it again, for the next slot.
        queue.keep();
    } else {
        if (handled == JobHandling::NotHandled) {
            DaemonLog("Failed job %d because there are no agents available", job.number);
            (void)writeJobOutcomeFile(job.number, kJobOutcomeFailed, "");
        }
        retire(queue);
        tookJob_ = true;
    }
    // Comes last, because the outcome file and retire still need the job's number and path.
    state_.job = DaemonJobRecord();
    return std::nullopt;
}

JobHandling DaemonLoop::dispatch() {
    switch (state_.job.jobType) {
    case kJobTypeUpload: return Do_Upload(state_);
    case kJobTypeTestHost: return Do_TestHost(state_);
    case kJobTypeKill: return Do_Kill(state_);
    case kJobTypeRetransmit: return Do_Retrans(state_);
    default: return placeMigrationJob(state_);
    }
}

// Renames the job file so that the queue search does not find it again. The new name is in the
// same folder, which keeps the rename within one file system.
void DaemonLoop::retire(JobQueueFolder &queue) {
    const DaemonJobRecord &job = state_.job;
    const std::string old = queue.folder() + std::to_string(job.number) + ".old";
    // A leftover "<n>.old" of an earlier job with this number goes first. Having none is the usual
    // case and is not logged; after another error the rename is still tried.
    if (std::remove(old.c_str()) != 0 && errno != ENOENT)
        DaemonLog("Cannot delete %s: %s", old.c_str(), std::strerror(errno));
    if (std::rename(job.path.c_str(), old.c_str()) != 0) {
        // Kept queued: the next read finds it in its slot and renames it.
        DaemonLog("Cannot rename %s to %d.old: %s", job.path.c_str(), job.number, std::strerror(errno));
        queue.defer(nowMilliseconds() + kUnreadJobDeferral);
        return;
    }
    DaemonLog("Renamed %s to %d.old", job.path.c_str(), job.number);
    // Told to the queue only once the rename has worked; a file that kept its name is deferred
    // instead.
    queue.taken();
}

void DaemonLoop::finish() {
    DaemonLog("Stopping service");
    CloseStatusPipe(state_);
}

int DaemonMainLoop(platform::StopEvent &stop) {
    DaemonLoopState state;
    // The loop sees the stop event through this function alone, so a test can drive DaemonLoop
    // with a wait of its own.
    DaemonLoop loop(state, [&stop](int milliseconds) { return stop.wait(milliseconds); });
    loop.start();
    std::optional<LoopEnd> end;
    // Ends only when pass gives a value, which is why `end` can be read below without a check.
    while (!(end = loop.pass()))
        ;
    loop.finish();
    return *end == LoopEnd::FailedConnections ? 1 : 0;
}

} // namespace qp::daemon
