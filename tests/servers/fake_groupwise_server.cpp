// The fake GroupWise Web Services server.
#include "tests/servers/fake_groupwise_server.h"

#include "tests/servers/test_ca.h"

namespace qp::test {

// Runs the fake GroupWise script for one test, with its seed folder, scripted answers and a
// certificate of the test CA. The script's answers, request log, port file and output share one
// temporary folder, which is declared before the process and so is destroyed after it. Without a
// port, running() is false and why_ explains it.
FakeGroupwiseServer::FakeGroupwiseServer(const std::string &seedFolder, const std::string &scriptJson) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("script.json"), scriptJson);
    const std::vector<std::string> argv = {python3(),     fakeGroupwiseScript(),
                                           "--cert",      ca.serverCertificate(),
                                           "--key",       ca.serverKey(),
                                           "--seed",      seedFolder,
                                           "--script",    folder_.file("script.json"),
                                           "--log",       folder_.file("requests.jsonl"),
                                           "--port-file", folder_.file("port")};
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    // Zero stands for failure here; the script's own output then goes into the reason.
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the fake GroupWise server did not start: " + output();
}

// Has no path and no trailing slash, so callers append "/soap" directly.
std::string FakeGroupwiseServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeGroupwiseServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

std::string fakeGroupwiseScript() { return serversFolder() + "groupwise_ws.py"; }

} // namespace qp::test
