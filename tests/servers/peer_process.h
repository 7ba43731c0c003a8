// A program a test starts as a peer (a fake server, an FTP server, a
// proxy): started with an argument vector, its output in a file, and
// stopped by its own process id (SIGTERM, then SIGKILL), never by name.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qp::test {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Starts argv[0] (a full path) with standard input from /dev/null and
    // standard output and error appended to `outputFile`. False when it
    // cannot be started.
    bool start(const std::vector<std::string> &argv, const std::string &outputFile);
    // True while the program runs.
    bool alive();
    // Ends the program: SIGTERM, then SIGKILL after two seconds; waits for it.
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Reads the port a peer wrote to `portFile`, waiting up to ten seconds while
// `peer` runs. 0 when it never came.
int waitForPortFile(const std::string &portFile, PeerProcess &peer);

// True when `peer` runs and accepts connections on `port`, waiting up to
// five seconds. For peers that cannot bind port 0 themselves (tinyproxy,
// danted): the caller starts the peer on freeLoopbackPort() and, when the
// peer did not get it, tries another port.
bool peerListensOn(PeerProcess &peer, int port);

// The program's full path when it is installed in one of `folders`, else "".
std::string installedProgram(const std::string &name,
                             const std::vector<std::string> &folders = {"/usr/sbin", "/usr/bin"});

} // namespace qp::test
