// The fake GroupWise Web Services server (groupwise_ws.py) for one test: a
// mailbox model read from a seed folder (users.json, see groupwise_ws.py),
// every request checked against the published GroupWise schema, and
// answers scripted per test as JSON (status, fault text, GroupWise status
// code, delay, dropped connections, chunked answers). Serves with a
// certificate of the test CA; stopped by the destructor.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeGroupwiseServer {
public:
    explicit FakeGroupwiseServer(const std::string &seedFolder, const std::string &scriptJson = "{}");

    // False when the server could not start (no CA, no python3-lxml, no
    // schema among the fixtures); why() says why.
    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>": the base address the logon's Database
    // names; requests go to base() + "/soap".
    std::string base() const;

    // The requests so far, in order of arrival: operation is the
    // SOAPAction, schemaError why the schema refused the request ("" when
    // it did not).
    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

// groupwise_ws.py's path, for its --check use.
std::string fakeGroupwiseScript();

} // namespace qp::test
