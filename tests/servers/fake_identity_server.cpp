// The fake identity platform and Graph.
#include "tests/servers/fake_identity_server.h"

#include <sstream>

#include "tests/servers/test_ca.h"

namespace qp::test {

FakeIdentityServer::FakeIdentityServer(const std::string &configJson, const std::string &relayRoot, int listeners) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("config.json"), configJson);
    std::vector<std::string> argv = {python3(),     serversFolder() + "fake_identity.py",
                                     "--cert",      ca.serverCertificate(),
                                     "--key",       ca.serverKey(),
                                     "--config",    folder_.file("config.json"),
                                     "--log",       folder_.file("requests.jsonl"),
                                     "--port-file", folder_.file("ports"),
                                     "--listeners", std::to_string(listeners)};
    if (!relayRoot.empty())
        argv.insert(argv.end(), {"--relay-root", relayRoot});
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    if (waitForPortFile(folder_.file("ports"), process_) == 0) {
        why_ = "the fake identity server did not start: " + output();
        return;
    }
    std::istringstream lines(readFile(folder_.file("ports")));
    int port = 0;
    while (lines >> port)
        ports_.push_back(port);
}

std::string FakeIdentityServer::host(int index) const {
    return index >= 0 && index < static_cast<int>(ports_.size()) ? "127.0.0.1:" + std::to_string(ports_[index]) : "";
}

std::vector<RecordedRequest> FakeIdentityServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

std::string signInUserScript() { return serversFolder() + "signin_user.py"; }

} // namespace qp::test
