// The scripted HTTPS server.
#include "tests/servers/fake_https_server.h"

namespace qp::test {

// Runs the scripted HTTPS server for one test: the routes go into a file, the script starts with
// it, and the port it reports completes url(). Until that port is known running() stays false,
// with the reason in why_.
FakeHttpsServer::FakeHttpsServer(const std::string &routesJson, Certificate certificate) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("routes.json"), routesJson);
    bool local = certificate == Certificate::Local;
    std::vector<std::string> argv = {python3(),     serversFolder() + "fake_https.py",
                                     "--cert",      local ? ca.serverCertificate() : ca.otherCertificate(),
                                     "--key",       local ? ca.serverKey() : ca.otherKey(),
                                     "--routes",    folder_.file("routes.json"),
                                     "--log",       folder_.file("requests.jsonl"),
                                     "--port-file", folder_.file("port")};
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the fake server did not start: " + output();
}

// The path is appended as it is, so it must begin with a slash.
std::string FakeHttpsServer::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

} // namespace qp::test
