// The token introspection endpoint (token_introspection.py) that a Dovecot
// oauth2 passdb asks: it accepts the tokens the fake identity platform and
// the fake Google service issued. Started with its configuration as JSON
// (see token_introspection.py), stopped by the destructor.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class TokenIntrospectionServer {
public:
    explicit TokenIntrospectionServer(const std::string &configJson);

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    // What Dovecot's introspection_url names (plain HTTP on 127.0.0.1).
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/introspect"; }

    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
