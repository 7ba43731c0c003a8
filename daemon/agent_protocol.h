// The daemon's side of the agent protocol: connect to an agent host and
// identify it (qpc_ConnectHost), send and receive records and files, ask
// for the agent's log, disconnect. One connection at a time, all on the
// main loop's thread. Every wait is bounded by the timing record
// (AgentTiming), 30 seconds for each read or write by default; the setting
// AgentTimingPercent scales every wait (tests shorten them). Every failure
// is logged in the daemon's log and reported by the result; nothing is
// tried again here. docs/formats/agent-protocol.md describes the wire.
//
// A "socket" is the number of an open connection (0: none); results are
// 1 for success and 0 for failure unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/agent_wire.h"
#include "platform/tcp_connection.h"

namespace qp::daemon {

// The waits of the protocol, in milliseconds, at 100 percent.
struct AgentTiming {
    int transferTimeout = 30000; // each wait for a reply, a file's next bytes, a send, the greeting
    int greetingPoll = 100;      // between looks for the greeting
    int afterGreeting = 500;     // before AC_GETHOST
    int betweenReplies = 500;    // before the second reply to a sent file; after an acknowledgement
    int beforeClose = 1000;      // after the disconnect request
    int receivePause = 1;        // before each read of a reply or a file
};

// The timing record scaled by `percent` (each wait at least 1 ms).
AgentTiming scaledAgentTiming(int percent);
// The setting AgentTimingPercent (1 to 1000; default, and for anything
// else, 100).
int agentTimingPercent();

// What the daemon's settings (its configuration, qpcd.ini) put into its
// requests.
struct AgentRequestSettings {
    std::int32_t maxSimultaneous = 0;
    std::int32_t timeout = 0;
    std::int32_t is64Bit = 1;
};

// What the daemon keeps of an agent host between calls: its name as the
// host table lists it, and what its last reply said it was running.
struct AgentHostStatus {
    std::string name;
    std::int32_t runningJobs = 0;
};

// What the protocol keeps for the life of the service.
struct AgentProtocolState {
    AgentCommandRecord record; // every request is built here, every reply received here
    std::vector<std::uint8_t> transfer = std::vector<std::uint8_t>(kAgentTransferBlock);
    std::int32_t commandSerial = 0; // grows after each request built
    int alternateFileNumber = 1;    // "qpcd_file<n>.dat"
    bool networkStarted = false;    // "Daemon host is ..." logged
    AgentRequestSettings settings;
    AgentTiming timing;
    struct Connection {
        std::unique_ptr<platform::TcpConnection> connection;
        std::string host;
    };
    std::map<int, Connection> connections;
    int nextScriptedSocket = 1000; // numbers for connections without a descriptor (test doubles)
};

AgentProtocolState &agentProtocol();
// Back to the state of a service that just started (tests).
void resetAgentProtocol();

// Connects to the agent on `hostName` (port 18971, after QP_PORT_MAP),
// waits for its greeting and asks for its name and build (AC_GETHOST).
// Returns 0 with `*socket`, `agentName` (kAgentNameSize bytes, always
// terminated) and `*agentBuild` set; else 2 (the name does not resolve), 3
// (no IPv4 address), 4 (no socket), 5 (refused, or no greeting in time) or
// 6 (the AC_GETHOST exchange failed); the outputs are then untouched and
// nothing stays open.
int qpc_ConnectHost(const char *hostName, int *socket, char *agentName, int *agentBuild);

// Scrambles `buffer` in place and sends all `length` bytes within the
// transfer timeout. 1 when all went out.
int SendAgentData(int socket, std::uint8_t *buffer, std::size_t length);
// Sends the state's record (encoded, scrambled).
int SendAgentRecord(int socket);
// Receives one whole reply record into the state's record. 1 when all
// 1,088 bytes came (each read that brings bytes gives the agent another
// transfer timeout).
int ReceiveAgentResult(int socket);

// Sends the file at `localPath` under the last part of `name` (request 2)
// and reads the agent's two replies. 1 when the agent took the file.
int SendAgentFile(int socket, const std::string &localPath, const std::string &name);
// Asks for the file `name` (request 10) and receives it into `localPath`
// (ReceiveAgentLog). 1 when the whole file arrived.
int qpc_GetAgentFile(int socket, const std::string &name, const std::string &localPath, AgentHostStatus &host);
// Sends the agent-log request (17). 1 when it went out; the caller then
// receives the log with ReceiveAgentLog(socket, "agent", host).
int RequestAgentLog(int socket);
// Asks the agent to abort the job `job` (request 15) and receives its
// reply: 1 with the reply's Status in `status` (kAgentJobNotHere: the job
// is not on that host; any other value: aborted), 0 when the request could
// not be sent ("Error on send in Do_Kill") or no whole reply came.
int RequestKillJob(int socket, std::int32_t job, std::int32_t &status);
// Receives a reply and the file that follows it into `fileName` ("agent":
// "agent_<host>_<process>.log" in the agent_logs folder), then sends the
// acknowledgement with the bytes received. Stores the reply's RunningJobs
// in `host`. 1 when the whole file was written; a file that arrives short
// is deleted, acknowledged with what came, and gives 0.
int ReceiveAgentLog(int socket, const std::string &fileName, AgentHostStatus &host);
// Says goodbye (request 16) and closes the connection.
void qpc_DisconnectHost(int socket);

} // namespace qp::daemon
