// Real proxies for one test, each with its own configuration and log in a
// temporary folder, on 127.0.0.1 on a port of their own, stopped by the
// destructor: tinyproxy (an HTTP proxy, optionally with a user and
// password) and danted (SOCKS4 and SOCKS5 without authentication). Neither
// can bind port 0, so each is started on a port the system just handed out
// and started again on another when that port was taken meanwhile.
#pragma once

#include <string>

#include "tests/servers/peer_process.h"
#include "tests/support/test_support.h"

namespace qp::test {

class TinyproxyPeer {
public:
    // With a user, the proxy asks every client for it (Basic).
    explicit TinyproxyPeer(const std::string &user = "", const std::string &password = "");

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    std::string log() const { return readFile(folder_.file("tinyproxy.log")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

class DantePeer {
public:
    DantePeer();

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    std::string log() const { return readFile(folder_.file("danted.log")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
