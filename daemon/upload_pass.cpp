// The upload pass and the result collection.
#include "daemon/upload_pass.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "daemon/agent_protocol.h"
#include "daemon/agent_results.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/host_connection.h"
#include "daemon/host_zip.h"
#include "daemon/kill_points.h"

namespace qp::daemon {

namespace {

// The overload with an error code does not throw: a path that cannot be looked up counts as
// absent.
bool existsFile(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Looks at as many slots as there are hosts, and at least at one.
bool anySlotZip(const DaemonLoopState &state) {
    for (std::size_t s = 0; s < std::max<std::size_t>(state.config.hosts.size(), 1); ++s) {
        if (existsFile(hostZipPath(s)))
            return true;
    }
    return false;
}

// Fetches "results.zip" from the connected host `h` and files it.
void fetchResults(DaemonLoopState &state, int socket, std::size_t h, bool afterUpload) {
    HostEntry &host = state.config.hosts[h];
    const std::string local = daemonFolders().temp + "results" + std::to_string(h) + ".zip";
    // A file left by an earlier fetch would pass the existence check below and be filed as new.
    std::remove(local.c_str());
    AgentHostStatus status{host.name, host.runningJobs};
    if (qpc_GetAgentFile(socket, "results.zip", local, status) == 1 && existsFile(local)) {
        host.runningJobs = status.runningJobs;
        if (afterUpload)
            DaemonLog("Received status results from host %s to %s", host.name.c_str(), local.c_str());
        else
            DaemonLog("Received results from host %s to %s", host.name.c_str(), local.c_str());
        // From here on the local file belongs to keepAndFileResults; only the other branch removes
        // it here.
        keepAndFileResults(state, local);
    } else {
        // The host may have reported its job count even though no results came. Without this line,
        // a host once marked as full could stay so.
        host.runningJobs = status.runningJobs;
        std::remove(local.c_str());
    }
}

// "HostZip<s>.<h>.sending": slot s while it goes to host h.
std::string sendingPath(std::size_t s, std::size_t h) {
    // Both numbers are in the name because it is all that is left after a stop: slot 1 for host 0
    // gives HostZip1.0.sending.
    return daemonFolders().data + "HostZip" + std::to_string(s) + "." + std::to_string(h) + ".sending";
}

// Sends the slots that a stopped daemon left on their way to a host again
// to that host (the agent takes each job number once), so a kill between
// the agent's receipt and the slot's deletion never sends its jobs to a
// second host.
void resendInterruptedSlots(DaemonLoopState &state) {
    // If the folder cannot be read, the error is put here instead of thrown, and the loop has no
    // turns.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolders().data, error)) {
        const std::string name = entry.path().filename().string();
        std::size_t s = 0, h = 0;
        char tail[16] = {};
        // The scan alone is too lenient: it would read HostZip01.0.sending as slot 1. Building the
        // name again from the numbers and comparing lets only exact names through. The width of 15
        // leaves room for the closing zero in tail.
        if (std::sscanf(name.c_str(), "HostZip%zu.%zu.%15s", &s, &h, tail) != 3 || std::string(tail) != "sending" ||
            name != "HostZip" + std::to_string(s) + "." + std::to_string(h) + ".sending")
            continue;
        if (h >= state.config.hosts.size()) {
            DaemonLog("Slot %s was on its way to host %zu, which the host table no longer lists; it stays",
                      entry.path().c_str(), h);
            continue;
        }
        HostEntry &host = state.config.hosts[h];
        DaemonLog("Sending again %s to host %s", entry.path().c_str(), host.name.c_str());
        const int socket = connectAgentHost(state, host.name);
        if (socket == 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            continue;
        }
        if (SendAgentFile(socket, entry.path().string(), "HostZip" + std::to_string(s) + ".zip") == 1) {
            DaemonLog("Upload completed of %s to %s", entry.path().c_str(), host.name.c_str());
            // Deleted only after a complete upload. In the other cases the file keeps its .sending
            // name and is tried again at the next pass, for the same host.
            std::remove(entry.path().c_str());
        } else {
            DaemonLog("failed to upload to %s", host.name.c_str());
        }
        // The host is not marked as contacted, so the collection in GetAgentFile still connects to
        // it for its results.
        qpc_DisconnectHost(socket);
    }
}

// Deals the waiting slots out to the hosts in turn. The host and the slot move on separately: a
// host that is skipped uses up no slot, and a slot without a zip leaves the host in place for the
// next one.
void uploadLoop(DaemonLoopState &state) {
    std::vector<HostEntry> &hosts = state.config.hosts;
    const std::size_t count = hosts.size();
    // Without a last host the turn starts at host 1, or at 0 if that is the only one. Otherwise it
    // starts after the last one served: after host 1 of 2 this gives 2, which the loop wraps to 0.
    std::size_t h = state.lastHostServed < 0 ? (count == 1 ? 0 : 1) : std::size_t(state.lastHostServed) + 1;
    int servedNow = -1;
    std::size_t failures = 0;
    // Skipped hosts and empty slots use up attempts too, so the loop ends after as many turns as
    // there are hosts, and slots may be left for the next pass.
    for (std::size_t attempt = 0; attempt < count; ++attempt) {
        h %= count;
        HostEntry &host = hosts[h];
        if (!host.active) {
            DaemonLog("Not uploading to host %s because it is not running", host.name.c_str());
            ++h;
            continue;
        }
        // A pending cancellation is let through to a full host as well.
        if (host.runningJobs >= state.config.settings.maxSimultaneous && !state.cancellationPending) {
            DaemonLog("Not uploading to host %s because it is running %d jobs", host.name.c_str(), host.runningJobs);
            ++h;
            continue;
        }
        // Kept in the state, so the next pass goes on where this one stopped. It moves on even if
        // the upload then fails; that slot has to wait until its turn comes round.
        const std::size_t s = state.nextUploadSlot;
        state.nextUploadSlot = (state.nextUploadSlot + 1) % std::max<std::size_t>(count, 1);
        const std::string zip = hostZipPath(s);
        if (!existsFile(zip))
            continue; // the same host tries the next slot
        DaemonLog("Uploading zip file %s (containing %d jobs) to host %s", zip.c_str(), state.queuedJobs[s],
                  host.name.c_str());
        const int socket = connectAgentHost(state, host.name);
        if (socket == 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            ++h;
            if (++failures >= count)
                break;
            continue;
        }
        // On its way under another name: a stop from here on leaves it to
        // go to this host again.
        const std::string sending = sendingPath(s, h);
        if (std::rename(zip.c_str(), sending.c_str()) != 0) {
            DaemonLog("Cannot rename %s to %s", zip.c_str(), sending.c_str());
            qpc_DisconnectHost(socket);
            ++h;
            continue;
        }
        if (SendAgentFile(socket, sending, "HostZip" + std::to_string(s) + ".zip") != 1) {
            DaemonLog("failed to upload to %s", host.name.c_str());
            // Under its plain name the slot is no longer tied to this host, and any host may get
            // it.
            if (std::rename(sending.c_str(), zip.c_str()) != 0)
                DaemonLog("Cannot rename %s back to %s", sending.c_str(), zip.c_str());
            qpc_DisconnectHost(socket);
            ++h;
            if (++failures > count)
                break;
            continue;
        }
        failures = 0;
        // Keeps the collection from connecting a second time, as the results are fetched below
        // over this connection.
        host.contacted = 1;
        DaemonLog("Upload completed of %s to %s", zip.c_str(), host.name.c_str());
        // A stop at this point leaves a slot that was sent but not deleted, the case that
        // resendInterruptedSlots takes care of.
        killPoint(kKillPointSlotSent);
        std::remove(sending.c_str());
        state.queuedJobs[s] = 0;
        fetchResults(state, socket, h, true);
        servedNow = static_cast<int>(h);
        qpc_DisconnectHost(socket);
        ++h;
    }
    // Stays -1 if nothing was sent, and the next pass then starts by the rule for no last host.
    state.lastHostServed = servedNow;
}

} // namespace

// One pass, in a fixed order: file what is waiting, send interrupted slots again, upload new
// slots, then collect from the active hosts that no upload reached.
void GetAgentFile(DaemonLoopState &state) {
    DaemonLog("Checking for agent uploads");
    state.jobsSinceUpload = 0;
    for (HostEntry &host : state.config.hosts)
        host.contacted = 0;
    fileWaitingResults(state);
    resendInterruptedSlots(state);
    if (!state.config.hosts.empty() && anySlotZip(state))
        uploadLoop(state);
    // The leave to upload to full hosts holds for one pass only.
    state.cancellationPending = false;
    for (std::size_t h = 0; h < state.config.hosts.size(); ++h) {
        HostEntry &host = state.config.hosts[h];
        if (!host.active || host.contacted)
            continue;
        DaemonLog("connecting to host %s to receive job data", host.name.c_str());
        const int socket = connectAgentHost(state, host.name);
        if (socket == 0) {
            DaemonLog("Could not connect");
            // Counts failures across hosts and passes until a connection succeeds: two hosts that
            // cannot be reached give 2 after one pass and 4 after the next.
            ++state.failedConnections;
            continue;
        }
        state.failedConnections = 0;
        fetchResults(state, socket, h, false);
        qpc_DisconnectHost(socket);
    }
    std::remove((daemonFolders().temp + "canceled.txt").c_str());
}

} // namespace qp::daemon
