// The fake Google service, the viewer stand-in and the test keys.
#include "tests/servers/fake_google_server.h"

#include "tests/servers/test_ca.h"

namespace qp::test {

// Starts a fake Google-style service from the script it is given, so that FakeZohoServer can share
// the start-up, port and request log, and makes the service-account keys tests sign with. A failed
// start leaves port_ at 0 and the reason in why_. The keys come from a separate command that fills
// a temporary folder once per program.
FakeGoogleServer::FakeGoogleServer(const std::string &script, const std::string &configJson,
                                   const std::string &relayRoot, const std::vector<std::string> &extra) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("config.json"), configJson);
    std::vector<std::string> argv = {python3(),     serversFolder() + script,
                                     "--cert",      ca.serverCertificate(),
                                     "--key",       ca.serverKey(),
                                     "--config",    folder_.file("config.json"),
                                     "--log",       folder_.file("requests.jsonl"),
                                     "--port-file", folder_.file("ports")};
    // With no relay root the option is left out altogether, not passed with an empty value.
    if (!relayRoot.empty())
        argv.insert(argv.end(), {"--relay-root", relayRoot});
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("ports"), process_);
    if (port_ == 0)
        why_ = "the fake server " + script + " did not start (python3-jwt and python3-yaml installed?): " + output();
}

std::vector<RecordedRequest> FakeGoogleServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

std::string viewerStandInScript() { return serversFolder() + "tfshow_standin.py"; }

GoogleTestKeys::GoogleTestKeys() {
    // The script writes the key files into folder_; the accessors only build paths there, so
    // ready() must be checked first.
    CommandResult made =
        runCommand({python3(), serversFolder() + "make_google_keys.py", folder_.path(), kAddress, kPassword});
    ready_ = made.exitCode == 0;
    if (!ready_)
        why_ = "cannot make the service-account keys (is openssl installed?): " + made.output + made.errors;
}

const GoogleTestKeys &googleTestKeys() {
    // Built on the first call and kept until the program exits, so the key folder outlives the
    // single tests.
    static const GoogleTestKeys keys;
    return keys;
}

} // namespace qp::test
