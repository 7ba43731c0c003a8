// The agent simulator (agent_simulator.py): an agent program of the console
// daemon's protocol on a loopback address, with its folder of received and
// served files and its log of the records it got. Started by the
// constructor, stopped by the destructor.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/support/test_support.h"

namespace qp::test {

struct AgentSimulatorOptions {
    std::string host = "127.0.0.1"; // 127.0.0.2 ... for further agents
    int port = 0;                   // 0: any; another simulator's port to share it
    std::string name = "agent-sim";
    std::string build = "1562";
    int runningJobs = -1;            // what replies report; -1: the files in jobs/
    std::vector<std::string> faults; // see agent_simulator.py
    std::string runBinDir;           // not empty: run mode, qpcmd from this folder
};

// One record the simulator got, as its JSON line says.
struct AgentRequest {
    int command = 0;
    bool acknowledgement = false;              // the daemon's record after a file it received
    std::map<std::string, std::string> fields; // every field, numbers as decimal text
    std::string name;                          // the file's name, for 2, 10 and 17
    long long length = -1;                     // bytes received (2) or served (10, 17); -1 when none
    std::string sha256;                        // of those bytes
    int reservedNonzero = 0;                   // reserved bytes that were not zero
    // A received "qpcd.cfg", or the one "qpcd.cfg" of a received zip,
    // decoded (agent_config.py): field -> value; {"error": why} when it
    // does not decode or a zip holds more than one.
    std::map<std::string, std::string> config;
};

class AgentSimulator {
public:
    explicit AgentSimulator(AgentSimulatorOptions options = {});

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    const std::string &host() const { return options_.host; }
    // The simulator's folder: received/, serve/, jobs/ and requests.jsonl.
    const std::string &folder() const { return folder_.path(); }
    // Puts a file into serve/ for requests 10 (and "agent.log" for 17).
    void serve(const std::string &name, const std::string &bytes) const;
    std::string received(const std::string &name) const;
    // Holds the job `number` as running (jobs/<number>): a kill request for
    // it succeeds once.
    void hold(int number) const;
    // The lines of a file of the folder: "killed.txt" (jobs aborted),
    // "canceled.txt" (job numbers of the cancellation lists received),
    // "taken.txt" (jobs taken in run mode); empty when there is none.
    std::vector<std::string> lines(const std::string &name) const;
    // Every record logged so far.
    std::vector<AgentRequest> requests() const;
    // Waits up to five seconds until at least `count` records are logged.
    std::vector<AgentRequest> waitForRequests(std::size_t count) const;
    std::string output() const { return readFile(folder_.file("simulator.out")); }

private:
    AgentSimulatorOptions options_;
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
