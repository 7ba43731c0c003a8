// Collecting the agents' logs.
#include "daemon/agent_logs_download.h"

#include "daemon/agent_protocol.h"
#include "daemon/daemon_log.h"

namespace qp::daemon {

// Collects logs host by host, each over its own connect, request, receive and disconnect, so that
// a host that fails is skipped without stopping the rest, and clears the results count after the
// round even when some failed.
void DownloadAgentLogs(DaemonLoopState &state, std::uint64_t now) {
    if (now < state.agentLogDeadline || state.resultsProcessed == 0)
        return;
    for (HostEntry &host : state.config.hosts) {
        DaemonLog("Downloading agent log from host %s", host.name.c_str());
        int socket = 0;
        char agentName[kAgentNameSize] = {};
        int build = 0;
        if (qpc_ConnectHost(host.name.c_str(), &socket, agentName, &build) != 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            continue;
        }
        if (RequestAgentLog(socket) != 1) {
            DaemonLog("Error on send in download");
            qpc_DisconnectHost(socket);
            continue;
        }
        AgentHostStatus status{host.name, host.runningJobs};
        if (ReceiveAgentLog(socket, "agent", status) == 1)
            DaemonLog("Received agent log file");
        // Copied back after a failed receive too: a reply may have updated the number, and
        // otherwise it still holds the old one.
        host.runningJobs = status.runningJobs;
        qpc_DisconnectHost(socket);
    }
    state.resultsProcessed = 0;
}

} // namespace qp::daemon
