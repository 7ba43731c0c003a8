// A scripted HTTPS server on 127.0.0.1 (fake_https.py) for one test: its
// routes are given as JSON when it starts (see fake_https.py for the
// form: status, body, headers, delay, dropped connection, the API type its
// answers must keep to), it serves with a certificate of the test CA, and
// every request it got can be read back. Stopped by the destructor.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeHttpsServer {
public:
    enum class Certificate {
        Local, // for 127.0.0.1 and localhost
        Other  // for other.example only
    };

    explicit FakeHttpsServer(const std::string &routesJson, Certificate certificate = Certificate::Local);

    // False when the server could not start; why() says why (no CA, a
    // route whose answer the API description does not allow, no port).
    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string &path) const;

    // The requests so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    // The server's own output (start-up problems).
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test

// Skips the current test when a peer (anything with running() and why())
// did not start.
#define QP_REQUIRE_PEER(peer)                                                                                          \
    do {                                                                                                               \
        if (!(peer).running())                                                                                         \
            GTEST_SKIP() << "peer not available: " << (peer).why();                                                    \
    } while (0)
