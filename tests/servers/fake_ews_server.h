// The fake Exchange Web Services server (fake_ews.py) for one test: a
// mailbox seeded from a folder of .eml files (a sub-folder per mail
// folder), one user with a password, every request checked against
// Exchange's published schema, and answers scripted per test as JSON (see
// fake_ews.py: offered credentials, faults, back-off hints, response codes
// per item, delays, dropped connections, chunked answers). Serves with a
// certificate of the test CA; stopped by the destructor. `extraArguments`
// go on its command line ({"--version", "14"}: an Exchange 2010 server).
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeEwsServer {
public:
    FakeEwsServer(const std::string &seedFolder, const std::string &user, const std::string &password,
                  const std::string &configJson = "{}", const std::vector<std::string> &extraArguments = {});

    // False when the server could not start (no CA, no python3-lxml, no
    // schema among the fixtures); why() says why.
    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>/EWS/Exchange.asmx"
    std::string url() const;

    // The requests so far, in order of arrival, each with its operation and
    // schema error.
    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

// fake_ews.py's path, for its --check and --self-test uses.
std::string fakeEwsScript();

} // namespace qp::test
