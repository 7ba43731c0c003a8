// The fake identity platform and Graph.
#include "tests/servers/fake_identity_server.h"

#include <sstream>

#include "tests/servers/test_ca.h"

namespace qp::test {

FakeIdentityServer::FakeIdentityServer(const std::string &configJson, const std::string &relayRoot, int listeners,
                                       const std::string &seedFolder) {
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
    if (!seedFolder.empty())
        argv.insert(argv.end(), {"--seed", seedFolder});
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

std::string FakeIdentityServer::appToken(const std::string &tenant, const std::string &clientId,
                                         const std::string &secret) const {
    // The grant through Python's own HTTPS client, trusting the test CA only.
    static const char *kGrant = R"(import json, ssl, sys, urllib.parse, urllib.request
host, tenant, client, secret, ca = sys.argv[1:6]
form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": client, "client_secret": secret,
                               "scope": "https://graph.microsoft.com/.default"}).encode("ascii")
context = ssl.create_default_context(cafile=ca)
with urllib.request.urlopen("https://%s/%s/oauth2/v2.0/token" % (host, tenant), form, context=context) as answer:
    print(json.load(answer)["access_token"])
)";
    CommandResult result = runCommand({python3(), "-c", kGrant, host(), tenant, clientId, secret, testCa().caFile()});
    if (result.exitCode != 0)
        return "";
    std::string token = result.output;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

std::string signInUserScript() { return serversFolder() + "signin_user.py"; }

} // namespace qp::test
