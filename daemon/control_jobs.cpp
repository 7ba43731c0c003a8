// Kill, upload and host-test jobs.
#include "daemon/control_jobs.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "daemon/agent_protocol.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/host_connection.h"
#include "daemon/host_zip.h"
#include "daemon/job_outcome_file.h"
#include "daemon/kill_points.h"

namespace qp::daemon {

namespace {

// The part of `name` after its last "/", "\" or ":".
std::string lastNamePart(const std::string &name) {
    // The search takes a set of characters, so whichever separator stands last decides:
    // "C:\in/a.txt" gives "a.txt". A name that ends in a separator gives an empty text.
    const std::size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// What the local file of an upload job is.
enum class LocalFile { Missing, Regular, Other };

// Links are followed, so a link to a regular file counts as Regular. A path whose status cannot be
// read, for example below a folder without access, counts as Missing just like one that is not
// there.
LocalFile localFileKind(const std::string &path) {
    if (path.empty())
        return LocalFile::Missing;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return LocalFile::Missing;
    return std::filesystem::is_regular_file(status) ? LocalFile::Regular : LocalFile::Other;
}

// What SendAgentFile's outcome is called in the log: 0 sent, 1 the zip
// could not be opened, 2 the send failed or the agent refused the file.
int uploadReturn(int sent, const std::string &zip) {
    // 1 is the one value of `sent` that means success. For the others the zip itself is looked at:
    // if it is there, the sending went wrong (2), if not, there was nothing to open (1).
    if (sent == 1)
        return 0;
    std::error_code error;
    return std::filesystem::is_regular_file(zip, error) ? 2 : 1;
}

} // namespace

JobHandling Do_Kill(DaemonLoopState &state) {
    const DaemonJobRecord &job = state.job;
    DaemonLog("at Do_Kill for job %d, job to kill is %d", job.number, job.jobId);
    if (job.jobId <= 0) {
        // No job has that number: no host is asked to abort it.
        DaemonLog("Kill job %d names no job to kill", job.number);
        (void)writeJobOutcomeFile(job.number, kJobOutcomeFailed, state.lastAgentName);
        return JobHandling::Handled;
    }
    // Starting from failed covers an empty host table and a round in which no host took the
    // request; one abort is enough to change it.
    std::int32_t completed = kJobOutcomeFailed;
    for (const HostEntry &host : state.config.hosts) {
        DaemonLog("Connecting to host %s", host.name.c_str());
        const int socket = connectAgentHost(state, host.name);
        if (socket == 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            continue;
        }
        std::int32_t status = 0;
        const int answered = RequestKillJob(socket, job.jobId, status);
        // The connection is closed before the answer is judged, so both `continue` paths below
        // leave no socket open. `status` has a meaning only when `answered` is not 0.
        qpc_DisconnectHost(socket);
        if (!answered) {
            DaemonLog("No answer from host %s to the request to abort job %d", host.name.c_str(), job.jobId);
            continue;
        }
        if (status == kAgentJobNotHere) {
            DaemonLog("Job %d was not located on this host", job.jobId);
            continue;
        }
        DaemonLog("Job %d was aborted on this host", job.jobId);
        completed = kJobOutcomeDone;
        // The first host that aborts the job ends the round; hosts later in the table are not
        // contacted.
        break;
    }
    killPoint(kKillPointKillAnswered);
    (void)writeJobOutcomeFile(job.number, completed, state.lastAgentName);
    return JobHandling::Handled;
}

JobHandling Do_Upload(DaemonLoopState &state) {
    const DaemonJobRecord &job = state.job;
    DaemonLog("at Do_Upload of local file %s", job.localFile.c_str());
    const std::string zip = daemonFolders().temp + "tempfile.zip";
    // A zip left by an earlier upload must go first: with a missing local file it would be sent in
    // its place, and uploadReturn judges by whether the zip exists.
    std::remove(zip.c_str());
    switch (localFileKind(job.localFile)) {
    case LocalFile::Other:
        // Opening a FIFO or a device could block the daemon's only thread.
        DaemonLog("Not uploading %s: it is not a regular file", job.localFile.c_str());
        (void)writeJobOutcomeFile(job.number, kJobOutcomeFailed, state.lastAgentName);
        return JobHandling::Handled;
    // This case does not return: the hosts are still contacted, and without a zip uploadReturn
    // turns a failed send into 1.
    case LocalFile::Missing: DaemonLog("Local file %s does not exist", job.localFile.c_str()); break;
    case LocalFile::Regular: (void)putFileIntoHostZip(zip, job.localFile, lastNamePart(job.localFile)); break;
    }
    // ".zip" is added before the cut: "d:\in\data.bin" gives "data.bin.zip", and a name that ends
    // in a separator still gives ".zip" instead of an empty name.
    const std::string remoteName = lastNamePart(job.remoteFile + ".zip");
    bool failed = false;
    for (const HostEntry &host : state.config.hosts) {
        DaemonLog("Uploading to host %s", host.name.c_str());
        const int socket = connectAgentHost(state, host.name);
        if (socket == 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            // One unreachable host fails the whole job, but the loop goes on so that the remaining
            // hosts still get the file.
            failed = true;
            continue;
        }
        const int result = uploadReturn(SendAgentFile(socket, zip, remoteName), zip);
        if (result != 0) {
            DaemonLog("failed to upload to %s", host.name.c_str());
            failed = true;
        }
        DaemonLog("Upload completed with return %d", result);
        qpc_DisconnectHost(socket);
    }
    (void)writeJobOutcomeFile(job.number, failed ? kJobOutcomeFailed : kJobOutcomeDone, state.lastAgentName);
    std::remove(zip.c_str());
    return JobHandling::Handled;
}

JobHandling Do_TestHost(DaemonLoopState &state) {
    const DaemonJobRecord &job = state.job;
    DaemonLog("at Do_TestHost");
    HostEntry *tested = nullptr;
    for (HostEntry &host : state.config.hosts)
        if (host.name == job.hostName) {
            tested = &host;
            break;
        }
    if (!tested) {
        DaemonLog("host %s not found in host list", job.hostName.c_str());
        // No outcome file is written on this path; the caller has to answer the job.
        return JobHandling::NotHandled;
    }
    int socket = 0, build = 0;
    // This form of connectAgentHost reports success as 0 and hands the socket back separately,
    // while the form used above returns the socket, with 0 as the failure.
    const int connected = connectAgentHost(state, tested->name, socket, build);
    std::int32_t completed = connected == 0 ? kJobOutcomeDone : kJobOutcomeFailed;
    if (connected == 0 && build != kDaemonBuild) {
        DaemonLog("Host %s is running a different build that daemon - disabling", tested->name.c_str());
        completed = kJobOutcomeOtherBuild;
    }
    tested->active = completed == kJobOutcomeDone ? 1 : 0;
    (void)writeJobOutcomeFile(job.number, completed, state.lastAgentName);
    // The socket is tested by itself and not through `connected`, so one handed back along with an
    // error is closed too.
    if (socket != 0)
        qpc_DisconnectHost(socket);
    DaemonLog("return from qpc_ConnectHost=%d", connected);
    return JobHandling::Handled;
}

} // namespace qp::daemon
