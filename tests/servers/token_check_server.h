// The token-check endpoint (token_check.py) that a Dovecot
// oauth2 passdb asks: it accepts the tokens the fake identity platform and
// the fake Google service issued. Started with its configuration as JSON
// (see token_check.py), stopped by the destructor.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class TokenCheckServer {
public:
    explicit TokenCheckServer(const std::string &configJson);

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    // The URL Dovecot's oauth2 passdb is given to check tokens at (plain HTTP on 127.0.0.1).
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/check"; }

    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
