// For peers that tests start on loopback (Dovecot, the fake servers, FTP
// servers, proxies): free ports, whether a port answers, and the
// environment a peer starts with.
#pragma once

#include <string>
#include <vector>

namespace qp::test {

// A port on 127.0.0.1 that the system handed out for port 0 a moment ago
// (0 when none), for peers that cannot bind port 0 themselves.
int freeLoopbackPort();
// True when something accepts connections on `port` of 127.0.0.1.
bool acceptsOnLoopback(int port);
// This process's environment without the libraries a test run preloads
// (sanitizers, libfaketime) or their settings, so a peer keeps the
// machine's own clock and runtime (under libfaketime Dovecot's post-login
// process never answers).
std::vector<std::string> environmentWithoutPreloads();

} // namespace qp::test
