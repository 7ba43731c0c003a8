// Connecting to an agent host.
#include "daemon/host_connection.h"

#include "daemon/agent_protocol.h"

namespace qp::daemon {

int connectAgentHost(DaemonLoopState &state, const std::string &name, int &socket, int &build) {
    socket = 0;
    build = 0;
    char agentName[kAgentNameSize] = {};
    const int connected = qpc_ConnectHost(name.c_str(), &socket, agentName, &build);
    if (connected != 0) {
        socket = 0;
        return connected;
    }
    // Set only after a successful connect, so a failed attempt leaves the name of the last agent
    // that answered.
    state.lastAgentName = agentName;
    return 0;
}

// Every failure becomes 0 here, so a caller that needs qpc_ConnectHost's code must use the longer
// form.
int connectAgentHost(DaemonLoopState &state, const std::string &name) {
    int socket = 0, build = 0;
    return connectAgentHost(state, name, socket, build) == 0 ? socket : 0;
}

} // namespace qp::daemon
