// Real proxies for the transfer tests.
#include "tests/servers/proxy_peers.h"

#include <unistd.h>

#include <functional>

#include "tests/support/loopback.h"

namespace qp::test {

namespace {

// Writes a configuration for a real proxy and starts it on a port that was free a moment ago. Each
// constructor finds the program, then hands startOnFreePort() a callback that writes the
// configuration for a given port and returns the argument vector. The helper calls it again with a
// new port for each try, so file and port stay in step. If no try succeeds, port_ stays 0 and why_
// collects what the proxy printed and logged.
constexpr int kStartTries = 3;

// Starts a peer on a fresh port, a few times when the port was taken before
// the peer could bind it. The port, or 0.
int startOnFreePort(PeerProcess &process, const std::function<std::vector<std::string>(int)> &argvFor,
                    const std::string &outputFile) {
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        int port = freeLoopbackPort();
        // Finding no free port uses up a try as well, so the loop ends after three rounds in any
        // case.
        if (port == 0)
            continue;
        // argvFor() writes the configuration file as a side effect, so it has to run before the
        // process starts; as an argument of start() it does.
        if (process.start(argvFor(port), outputFile) && peerListensOn(process, port))
            return port;
        // A peer can still run here without accepting connections; it is ended so that a failed
        // last try leaves no process behind.
        process.stop();
    }
    return 0;
}

} // namespace

TinyproxyPeer::TinyproxyPeer(const std::string &user, const std::string &password) {
    std::string program = installedProgram("tinyproxy");
    if (program.empty()) {
        why_ = "no tinyproxy program (install tinyproxy)";
        return;
    }
    // The callback runs only inside this call, so capturing program, user and password by
    // reference is enough.
    port_ = startOnFreePort(
        process_,
        [&](int port) {
            std::string config = "Port " + std::to_string(port) +
                                 "\n"
                                 "Listen 127.0.0.1\n"
                                 "Timeout 30\n"
                                 "LogFile \"" +
                                 folder_.file("tinyproxy.log") +
                                 "\"\n"
                                 "LogLevel Info\n"
                                 "MaxClients 20\n"
                                 "Allow 127.0.0.1\n";
            // Without a user the BasicAuth line is left out and tinyproxy asks for no credentials.
            if (!user.empty())
                config += "BasicAuth " + user + " " + password + "\n";
            writeFile(folder_.file("tinyproxy.conf"), config);
            // With -d tinyproxy stays in the foreground, so the pid held by process_ is the proxy
            // itself. If it went into the background, alive() would see the first process end and
            // stop() could not reach the real one.
            return std::vector<std::string>{program, "-d", "-c", folder_.file("tinyproxy.conf")};
        },
        folder_.file("tinyproxy.out"));
    if (port_ == 0)
        why_ = "tinyproxy did not start: " + readFile(folder_.file("tinyproxy.out")) + log();
}

DantePeer::DantePeer() {
    std::string program = installedProgram("danted");
    if (program.empty()) {
        why_ = "no danted program (install dante-server)";
        return;
    }
    port_ = startOnFreePort(
        process_,
        [&](int port) {
            // Both method lines say none, so clients need no authentication. The external address
            // is the loopback one too, so the proxy's outgoing connections start from 127.0.0.1.
            std::string config = "logoutput: " + folder_.file("danted.log") +
                                 "\n"
                                 "internal: 127.0.0.1 port = " +
                                 std::to_string(port) +
                                 "\n"
                                 "external: 127.0.0.1\n"
                                 "clientmethod: none\n"
                                 "socksmethod: none\n";
            // Run as root, danted wants users to switch to; as anyone else
            // it stays who it is.
            if (::geteuid() == 0)
                config += "user.privileged: root\nuser.unprivileged: nobody\n";
            // danted blocks what no rule passes, and it checks twice: the client rule admits the
            // connection to the proxy, the socks rule the request made over it. Both are needed,
            // and the second passes TCP only.
            config += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect\n}\n"
                      "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  protocol: tcp\n"
                      "  log: connect disconnect\n}\n";
            writeFile(folder_.file("danted.conf"), config);
            // Without -D danted stays in the foreground, as process_ needs; -p keeps its pid file
            // in the temporary folder.
            return std::vector<std::string>{program, "-f", folder_.file("danted.conf"), "-p",
                                            folder_.file("danted.pid")};
        },
        folder_.file("danted.out"));
    if (port_ == 0)
        why_ = "danted did not start: " + readFile(folder_.file("danted.out")) + log();
}

} // namespace qp::test
