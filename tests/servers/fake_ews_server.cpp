// The fake EWS server.
#include "tests/servers/fake_ews_server.h"

#include "tests/servers/test_ca.h"

namespace qp::test {

// Runs the fake EWS script as a child process for one test. The constructor writes the JSON
// configuration into the object's temporary folder, starts Python with paths in that folder, then
// reads the port from the file the script leaves there. When a step fails, port_ stays 0 and why_
// holds the reason, so a test checks running() before it uses url().
FakeEwsServer::FakeEwsServer(const std::string &seedFolder, const std::string &user, const std::string &password,
                             const std::string &configJson, const std::vector<std::string> &extraArguments) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("config.json"), configJson);
    std::vector<std::string> argv = {python3(),     fakeEwsScript(),
                                     "--cert",      ca.serverCertificate(),
                                     "--key",       ca.serverKey(),
                                     "--seed",      seedFolder,
                                     "--user",      user,
                                     "--password",  password,
                                     "--config",    folder_.file("config.json"),
                                     "--log",       folder_.file("requests.jsonl"),
                                     "--port-file", folder_.file("port")};
    // Appended after the fixed options, so {"--version", "14"} ends the command line.
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the fake EWS server did not start: " + output();
}

std::string FakeEwsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/EWS/Exchange.asmx"; }

// Reads the log again on each call, so a later call can return more requests.
std::vector<RecordedRequest> FakeEwsServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

std::string fakeEwsScript() { return serversFolder() + "fake_ews.py"; }

} // namespace qp::test
