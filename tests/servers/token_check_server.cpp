// The token-check endpoint for Dovecot's oauth2 passdb.
#include "tests/servers/token_check_server.h"

#include "tests/servers/test_ca.h"

namespace qp::test {

// Starts token_check.py on the given JSON configuration and learns its port from a file in
// folder_. A step that fails leaves port_ at 0, so that running() is false, and puts its reason in
// why_. The request log is in the same folder, and requests() reads it back from there.
TokenCheckServer::TokenCheckServer(const std::string &configJson) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("config.json"), configJson);
    const std::vector<std::string> argv = {
        python3(), serversFolder() + "token_check.py", "--config",    folder_.file("config.json"), "--ca", ca.caFile(),
        "--log",   folder_.file("requests.jsonl"),     "--port-file", folder_.file("port")};
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the token-check server did not start: " + output();
}

std::vector<RecordedRequest> TokenCheckServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

} // namespace qp::test
