// The fake identity platform and Graph.
#include "tests/servers/fake_identity_server.h"

#include <sstream>

#include "tests/servers/test_ca.h"

namespace qp::test {

// Runs the fake identity platform with one or more listeners and fetches access tokens from it for
// tests. The constructor starts the script and fills ports_ from its port file; an empty ports_
// means it is not running. appToken() and userToken() only build form fields, and both go through
// grantToken(), which asks the first listener for the token in a separate Python process.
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
    // The returned port serves only as the sign of success; the file is read again below because
    // it can hold several.
    if (waitForPortFile(folder_.file("ports"), process_) == 0) {
        why_ = "the fake identity server did not start: " + output();
        return;
    }
    // Numbers are split at white space, so "5001 5002" gives host(0) the port 5001 and host(1) the
    // port 5002.
    std::istringstream lines(readFile(folder_.file("ports")));
    int port = 0;
    while (lines >> port)
        ports_.push_back(port);
}

// An index outside the list gives "" instead of reading past its end, also when the server did not
// start.
std::string FakeIdentityServer::host(int index) const {
    return index >= 0 && index < static_cast<int>(ports_.size()) ? "127.0.0.1:" + std::to_string(ports_[index]) : "";
}

std::vector<RecordedRequest> FakeIdentityServer::requests() const {
    return readRecordedRequests(folder_.file("requests.jsonl"));
}

std::string FakeIdentityServer::grantToken(const std::string &tenant,
                                           const std::vector<std::pair<std::string, std::string>> &form) const {
    // The grant through Python's own HTTPS client, trusting the test CA only;
    // the form's fields follow as name and value arguments.
    static const char *kGrant = R"(import json, ssl, sys, urllib.parse, urllib.request
host, tenant, ca = sys.argv[1:4]
fields = dict(zip(sys.argv[4::2], sys.argv[5::2]))
context = ssl.create_default_context(cafile=ca)
with urllib.request.urlopen("https://%s/%s/oauth2/v2.0/token" % (host, tenant),
                            urllib.parse.urlencode(fields).encode("ascii"), context=context) as answer:
    print(json.load(answer)["access_token"])
)";
    // With -c, sys.argv[0] is "-c" itself, so host, tenant and CA file are arguments 1 to 3 and
    // the form begins at 4.
    std::vector<std::string> argv = {python3(), "-c", kGrant, host(), tenant, testCa().caFile()};
    // Names and values alternate: {a, 1}, {b, 2} becomes a 1 b 2, from which the script takes
    // names at 4 and 6 and values at 5 and 7. A name given twice keeps its last value, as the
    // script builds a dict.
    for (const auto &[name, value] : form) {
        argv.push_back(name);
        argv.push_back(value);
    }
    // An HTTP error status, a failed TLS check or an answer without access_token raises an
    // exception in the script, so Python exits with a non-zero code and the caller gets "".
    CommandResult result = runCommand(argv);
    if (result.exitCode != 0)
        return "";
    // print() ends the token with a line break, which must not reach a request header.
    std::string token = result.output;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

std::string FakeIdentityServer::appToken(const std::string &tenant, const std::string &clientId,
                                         const std::string &secret) const {
    return grantToken(tenant, {{"grant_type", "client_credentials"},
                               {"client_id", clientId},
                               {"client_secret", secret},
                               {"scope", "https://graph.microsoft.com/.default"}});
}

// Sends redirectUrl(), which names the first listener, the same one grantToken() asks.
std::string FakeIdentityServer::userToken(const std::string &tenant, const std::string &clientId,
                                          const std::string &secret, const std::string &refreshToken) const {
    return grantToken(tenant, {{"grant_type", "refresh_token"},
                               {"client_id", clientId},
                               {"client_secret", secret},
                               {"redirect_uri", redirectUrl()},
                               {"refresh_token", refreshToken},
                               {"scope", "https://graph.microsoft.com/.default"}});
}

std::string signInUserScript() { return serversFolder() + "signin_user.py"; }

} // namespace qp::test
