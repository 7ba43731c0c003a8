// Placing jobs into the upload slots.
#include "daemon/job_placement.h"

#include "daemon/daemon_log.h"
#include "daemon/host_zip.h"
#include "daemon/kill_points.h"
#include "daemon/result_folders.h"

namespace qp::daemon {

namespace {

// Spreads jobs over the hosts' upload zips and keeps the per-slot counts that limit them.
// countQueuedJobs must run before the first placement: it rebuilds the counts from the zips and
// remembers which slots already held which job. placeMigrationJob uses that memory to recognise a
// job placed before a restart, and otherwise tries exactly one slot per call. Do_Retrans bypasses
// counts and pointer and writes to every configured host's slot.
bool endsWith(const std::string &text, const char *suffix) {
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
    for (const std::string &each : names)
        if (each == name)
            return true;
    return false;
}

} // namespace

std::string slotJobName(const DaemonJobRecord &job) {
    return std::to_string(job.number) + (job.highPriority ? ".hipri.job" : ".job");
}

void countQueuedJobs(DaemonLoopState &state) {
    state.jobsInSlotsAtStart.clear();
    for (std::size_t n = 0; n < kMaxHosts; ++n) {
        state.queuedJobs[n] = 0;
        const std::string zip = hostZipPath(n);
        auto members = zipMemberNames(zip);
        if (!members.ok()) {
            // An unreadable slot keeps the count 0 set above and adds no names; the other slots
            // are still counted.
            DaemonLog("Cannot count the jobs in %s: %s", zip.c_str(), members.message().c_str());
            continue;
        }
        for (const std::string &name : members->names)
            if (endsWith(name, ".job")) {
                // Both name forms count, since "7.hipri.job" also ends in ".job"; "7.retransmit"
                // does not.
                ++state.queuedJobs[n];
                state.jobsInSlotsAtStart[name].push_back(n);
            }
        if (state.queuedJobs[n] > 0)
            DaemonLog("%s holds %d jobs from before", zip.c_str(), state.queuedJobs[n]);
    }
}

JobHandling placeMigrationJob(DaemonLoopState &state) {
    const std::size_t hostCount = state.config.hosts.size();
    if (hostCount == 0)
        return JobHandling::NotHandled;
    DaemonJobRecord &job = state.job;
    const std::string member = slotJobName(job);
    // Placed before the daemon stopped, with its queue file not yet
    // renamed: counted at start, renamed now.
    if (auto before = state.jobsInSlotsAtStart.find(member); before != state.jobsInSlotsAtStart.end()) {
        for (std::size_t slot : before->second) {
            const std::string zip = hostZipPath(slot);
            // The bytes are compared because the number alone does not prove it is the same job. A
            // match leaves queuedJobs as it is, since the start count already includes it.
            if (zipMemberMatchesFile(zip, member, job.path)) {
                DaemonLog("Job %d is already in upload file %s", job.number, zip.c_str());
                state.jobsInSlotsAtStart.erase(before);
                return JobHandling::Handled;
            }
        }
    }
    if (state.placementPointer >= hostCount)
        state.placementPointer = 0;
    const std::size_t slot = state.placementPointer;
    // Moves on before the checks below, so a stopped or full host costs one call and the next call
    // tries its neighbour. With 3 hosts, slot 2 is followed by slot 0.
    state.placementPointer = (slot + 1) % hostCount;
    const HostEntry &host = state.config.hosts[slot];
    const std::string zip = hostZipPath(slot);
    if (!host.active) {
        DaemonLog("host %s is not running, skipping", host.name.c_str());
        return JobHandling::NotHandled;
    }
    if (state.queuedJobs[slot] >= state.config.settings.maxSimultaneous) {
        DaemonLog("%s has too many jobs, skipping", zip.c_str());
        return JobHandling::NotHandled;
    }
    auto members = zipMemberNames(zip);
    // Putting a member in replaces one of the same name, so without this check the other job would
    // be lost.
    if (members.ok() && contains(members->names, member)) {
        DaemonLog("%s already holds another job %d, skipping", zip.c_str(), job.number);
        return JobHandling::NotHandled;
    }
    std::vector<std::string> sources;
    if (!job.dupFile.empty())
        sources.push_back(job.dupFile);
    if (!job.dupFile.empty()) {
        // Noted before the upload: results may come back into these folders.
        if (auto uploaded = zipMemberNames(job.dupFile); uploaded.ok())
            noteUploadedFolders(uploaded->names);
    }
    if (Status put = putFilesIntoHostZip(zip, {ZipAddition{job.path, member}}, sources); !put)
        return JobHandling::NotHandled;
    // Counted only once the slot has really changed; a failed put returns above with the count
    // untouched.
    ++state.queuedJobs[slot];
    DaemonLog("Added job %d to upload file %s", job.number, zip.c_str());
    ++state.jobsSinceUpload;
    killPoint(kKillPointJobPlaced);
    return JobHandling::Handled;
}

JobHandling Do_Retrans(DaemonLoopState &state) {
    const DaemonJobRecord &job = state.job;
    DaemonLog("at Do_Retrans for job %d", job.number);
    const std::string member = std::to_string(job.number) + ".retransmit";
    for (std::size_t k = 0; k < state.config.hosts.size(); ++k) {
        // Inactive hosts are included, and a slot that fails does not keep the command from the
        // others.
        DaemonLog("Queuing retransmit command to host %s", state.config.hosts[k].name.c_str());
        (void)putFileIntoHostZip(hostZipPath(k), job.path, member);
    }
    return JobHandling::Handled;
}

} // namespace qp::daemon
