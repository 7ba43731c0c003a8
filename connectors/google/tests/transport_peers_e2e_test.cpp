// The transport through real proxies and against peers that misbehave:
// GETs through tinyproxy with a user and through danted (SOCKS5), each
// from a "~"-scrambled /PROXY value as the console hands it, and through
// the computer's proxy from the registry; twenty GETs on one proxied
// connection; the bad peers (no CA file, another host's certificate, a
// connection closed mid-body, a status line without a number), after
// which every operation fails clearly and leaves no answer, stale or
// partial. Last, under /DEBUG and /CURLDEBUG no token, proxy password,
// cookie or Authorization value reaches the job log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/google/logon.h"
#include "connectors/google/switches.h"
#include "connectors/google/tests/transport_fixture.h"
#include "qp/com_job.h"
#include "qp/com_registry.h"
#include "tests/servers/proxy_peers.h"

namespace qp::google::test {
namespace {

using qp::test::FakeHttpsServer;

// Runs the transport's operations against local proxies and fake HTTPS servers, and judges them
// from several sides: the return value, the response code and page in the state, the files
// written, the requests the server received, and the logs of proxy and job. The proxy tests put
// their setting into the state with useProxy before the first request. The bad-peer tests run one
// body over four kinds of failure, planting an old answer before each operation so that a leftover
// would show.
std::string scrambled(const std::string &text) {
    // encrypt2 works in place, so the buffer has room for a longer result, and its zero filling
    // ends the text before and after the call.
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    encrypt2(1, buffer.data());
    return buffer.data();
}

// The proxy as the job gives it: the switches read it, the logon splits it.
void useProxy(GoogleState &state, const std::vector<std::string> &tokens) {
    // The switches must be read first: readProxySetting works on the state they fill.
    ReadSwitches(state.switches, tokens);
    readProxySetting(state);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

TEST_F(TransportTest, GetsThroughTinyproxyWithAUserOnOneConnection) {
    qp::test::TinyproxyPeer proxy("alice", "proxy-pw");
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(
        R"({"routes": [{"path": "/gmail/v1/users/me/labels", "responses": [{"json": {"labels": []}}]}]})");
    QP_REQUIRE_PEER(server);
    useProxy(state_, {"/PROXY", scrambled("host=127.0.0.1;port=" + std::to_string(proxy.port()) +
                                          ";user=alice;password=proxy-pw")});
    // Shows that the value was unscrambled and split before any request depends on it.
    EXPECT_EQ(state_.logon.proxy.user, "alice");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(DoGet(state_, server.url("/gmail/v1/users/me/labels")), 0);
        EXPECT_EQ(state_.transport.gResponse, 200);
    }
    EXPECT_EQ(page(), R"({"labels": []})");
    // All twenty GETs reached the server, while the proxy log below may show only one CONNECT; a
    // new connection for each GET would show twenty.
    EXPECT_EQ(server.requests().size(), 20u);
    EXPECT_EQ(occurrences(proxy.log(), "CONNECT 127.0.0.1:" + std::to_string(server.port())), 1u)
        << "the handle keeps its connection\n"
        << proxy.log();
}

TEST_F(TransportTest, GetGoesThroughDanteWithSocks5) {
    qp::test::DantePeer proxy;
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(
        R"({"routes": [{"path": "/tasks/v1/users/@me/lists", "responses": [{"json": {"items": []}}]}]})");
    QP_REQUIRE_PEER(server);
    useProxy(state_, {"/PROXY", scrambled("host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";protocol=socks5")});
    // The protocol was given in lower case and is kept in upper case.
    EXPECT_EQ(state_.logon.proxy.protocol, "SOCKS5");
    EXPECT_EQ(DoGet(state_, server.url("/tasks/v1/users/@me/lists")), 0);
    EXPECT_EQ(state_.transport.gResponse, 200);
    EXPECT_EQ(page(), R"({"items": []})");
    // Danted logs address and port joined by a dot, not a colon. Finding the server's port there
    // proves that the GET did not go around the proxy.
    EXPECT_NE(proxy.log().find("127.0.0.1." + std::to_string(server.port())), std::string::npos) << proxy.log();
}

// /PROXY "~" alone: the computer's proxy from the registry.
TEST_F(TransportTest, GetGoesThroughTheComputersProxy) {
    qp::test::TinyproxyPeer proxy;
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(R"({"routes": [{"path": "/v1/matters", "responses": [{"json": {"matters": []}}]}]})");
    QP_REQUIRE_PEER(server);
    const char *key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // Both values are needed: ProxyEnable switches the user's proxy on, ProxyServer names it as
    // host:port.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyEnable", "dword:1"), 1);
    ASSERT_EQ(
        com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", ("127.0.0.1:" + std::to_string(proxy.port())).c_str()),
        1);
    useProxy(state_, {"/PROXY", "~"});
    // The registry's host:port has become the same host= and port= form that a /PROXY value spells
    // out.
    EXPECT_EQ(state_.switches.gProxy, "host=127.0.0.1;port=" + std::to_string(proxy.port()));
    EXPECT_EQ(DoGet(state_, server.url("/v1/matters")), 0);
    EXPECT_EQ(state_.transport.gResponse, 200);
    EXPECT_EQ(occurrences(proxy.log(), "CONNECT 127.0.0.1:" + std::to_string(server.port())), 1u) << proxy.log();
}

// The first two fail while the certificate is checked, before a request is sent; the last two fail
// on the answer, after the server has received the request.
enum class Peer { NoCaFile, OtherHost, ClosedMidBody, StatusWithoutNumber };

struct BadPeerCase {
    const char *name;
    Peer peer;
};

// GoogleTest finds this by its name and uses it to print the case in messages.
void PrintTo(const BadPeerCase &c, std::ostream *out) { *out << c.name; }

class BadPeerTest : public TransportTest, public ::testing::WithParamInterface<BadPeerCase> {
protected:
    std::unique_ptr<FakeHttpsServer> start() {
        const Peer peer = GetParam().peer;
        std::string answer = R"({"json": {"fine": true}})";
        // The header promises 5000 bytes, but the body ends after 24, in the middle of a JSON
        // string. The 200 has arrived by then, so the operation must take back both code and page.
        if (peer == Peer::ClosedMidBody)
            answer = R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"partial\": \"half an ans"})";
        // Only the status line is wrong here: the length of 2 fits the body.
        if (peer == Peer::StatusWithoutNumber)
            answer = R"({"raw": "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\n{}"})";
        const std::string routes = R"({"routes": [{"path": "/get", "responses": [)" + answer +
                                   R"(]}, {"method": "POST", "path": "/post", "responses": [)" + answer + "]}]}";
        auto server =
            std::make_unique<FakeHttpsServer>(routes, peer == Peer::OtherHost ? FakeHttpsServer::Certificate::Other
                                                                              : FakeHttpsServer::Certificate::Local);
        // SetUp has already opened the transport with the test CA, so this case holds only if the
        // setting is read again for the request.
        if (peer == Peer::NoCaFile)
            settings_.set("QP_CA_FILE", "");
        return server;
    }
    // Plants the page and the 200 of an earlier success. An operation that failed without clearing
    // them would otherwise look as if it had worked.
    void stalePage() {
        const std::string stale = "stale answer";
        std::copy(stale.begin(), stale.end(), state_.transport.gPage.begin());
        state_.transport.gPage[stale.size()] = '\0';
        state_.transport.gResponse = 200;
    }
    bool unchecked() const { return GetParam().peer == Peer::NoCaFile || GetParam().peer == Peer::OtherHost; }
};

TEST_P(BadPeerTest, EveryOperationFailsAndLeavesNoAnswer) {
    auto server = start();
    QP_REQUIRE_PEER(*server);
    stalePage();
    // The return values run in opposite directions: DoGet and DoRequest give 0 for success and 1
    // for failure, DoPostFile and DoGetToFile give 1 for success and 0 for failure.
    EXPECT_EQ(DoGet(state_, server->url("/get")), 1);
    EXPECT_EQ(state_.transport.gResponse, 0);
    EXPECT_EQ(page(), "");
    stalePage();
    EXPECT_EQ(DoRequest(state_, server->url("/post"), "{}", ""), 1);
    EXPECT_EQ(state_.transport.gResponse, 0);
    EXPECT_EQ(page(), "");
    qp::test::writeFile(file("body.eml"), "Subject: x\r\n\r\n");
    // The answer file starts with old text, so finding it empty proves that the failed upload
    // cleared it.
    qp::test::writeFile(file("answer.js"), "stale answer");
    EXPECT_EQ(DoPostFile(state_, server->url("/post"), file("body.eml"), file("answer.js"), 1), 0);
    EXPECT_EQ(qp::test::readFile(file("answer.js")), "");
    qp::test::writeFile(file("download.bin"), "stale download");
    // The operations before this one have changed the code, so a 200 is planted again for
    // DoGetToFile to clear.
    state_.transport.gResponse = 200;
    EXPECT_EQ(DoGetToFile(state_, server->url("/get"), file("download.bin")), 0);
    EXPECT_EQ(state_.transport.gResponse, 0);
    EXPECT_EQ(qp::test::readFile(file("download.bin")), "");
    // waits() collects the log lines for too many requests and server errors, so an empty list
    // means that no back-off was taken.
    EXPECT_TRUE(waits().empty()) << "transport failures are tried again at once";
    if (unchecked()) {
        // Checked last, so it covers all four operations at once.
        EXPECT_TRUE(server->requests().empty()) << "nothing, the token least, goes to an unchecked peer";
    }
}

// The names become part of the test names, for which GoogleTest takes no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Peers, BadPeerTest,
                         ::testing::Values(BadPeerCase{"NoCaFile", Peer::NoCaFile},
                                           BadPeerCase{"OtherHostsCertificate", Peer::OtherHost},
                                           BadPeerCase{"ClosedMidBody", Peer::ClosedMidBody},
                                           BadPeerCase{"StatusLineWithoutNumber", Peer::StatusWithoutNumber}),
                         [](const auto &info) { return std::string(info.param.name); });

// /DEBUG and /CURLDEBUG on, a proxy with a password, a token, a cookie the
// server sets and the handle sends back: the trace shows the headers, but
// none of the secrets.
TEST_F(TransportTest, NoSecretReachesTheLogUnderDebugAndCurlDebug) {
    qp::test::TinyproxyPeer proxy("alice", "proxy-secret");
    QP_REQUIRE_PEER(proxy);
    // The first upload answer is a 503, so the POST is sent twice and the retry is traced as well.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/gmail/v1/users/me/profile", "responses": [
            {"json": {"emailAddress": "ann@example.org"}, "headers": {"Set-Cookie": "SID=cookie-secret; Path=/"}}]},
        {"method": "POST", "path": "/upload/gmail/v1/users/me/messages", "responses": [{"status": 503}, {"json": {}}]},
        {"method": "PATCH", "path": "/v1/x", "responses": [{"json": {}}]}]})");
    QP_REQUIRE_PEER(server);
    useProxy(state_,
             {"/DEBUG", "/CURLDEBUG", "/PROXY",
              scrambled("host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";user=alice;password=proxy-secret")});
    // Without the trace the search for secrets would pass on a log that never held any.
    ASSERT_TRUE(state_.switches.gCurlDebug);
    EXPECT_EQ(DoGet(state_, server.url("/gmail/v1/users/me/profile")), 0);
    EXPECT_EQ(DoGet(state_, server.url("/gmail/v1/users/me/profile")), 0);
    qp::test::writeFile(file("upload.eml"), "Subject: x\r\n\r\n");
    EXPECT_EQ(
        DoPostFile(state_, server.url("/upload/gmail/v1/users/me/messages"), file("upload.eml"), file("answer.js"), 1),
        1);
    EXPECT_EQ(DoRequest(state_, server.url("/v1/x"), R"({"a": 1})", "PATCH"), 0);
    EXPECT_EQ(DoGetToFile(state_, server.url("/gmail/v1/users/me/profile"), file("profile.js")), 1);
    const auto requests = server.requests();
    // Two GETs, the upload and its retry, the PATCH and the GET to a file make six. Index 1 is
    // thus the second GET, the first that can carry the cookie, and index 4 is the PATCH, whose
    // body {"a": 1} is 8 bytes long.
    ASSERT_EQ(requests.size(), 6u);
    // The upload's headers stayed in the extra list; the request after it
    // says its own length once.
    EXPECT_EQ(requests[4].headers.at("Content-Length"), "8");
    EXPECT_EQ(requests[1].headers.at("Cookie"), "SID=cookie-secret") << "the cookie engine is on";
    // These three counts prove that tracing ran for the headers, the GET and the upload, so the
    // missing secrets below mean something.
    EXPECT_GT(logCount("curl debug: infotype=2: "), 0u) << "the headers sent were traced";
    EXPECT_GT(logCount("curl_debug: at DoGet, url="), 0u);
    EXPECT_GT(logCount("curl debug: at DoPostFile, type=1"), 0u);
    // The whole log file: a traced header block spans several lines.
    const std::string text = qp::test::readFile(job_.systemDir() + "qplog.txt");
    // The Base64 form is searched for as well because Basic proxy authorization sends user and
    // password that way, where a search for the plain password would miss them.
    for (const std::string &word : {std::string(kToken), std::string("proxy-secret"), std::string("cookie-secret"),
                                    std::string("YWsdP2N6zTQbgOjvm8NomaU4")}) // Base64 of "alice:proxy-secret"
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    // The header names must still be there with their values masked: dropping the lines would also
    // hide the secrets, but would make the trace less useful.
    EXPECT_NE(text.find("Authorization: *****"), std::string::npos);
    EXPECT_NE(text.find("Proxy-Authorization: *****"), std::string::npos);
    EXPECT_NE(text.find("Cookie: *****"), std::string::npos);
    // This is libcurl's own message about a stored cookie, not a header line, so the value has to
    // be masked in this form too.
    EXPECT_NE(text.find("Added cookie SID=\"*****\""), std::string::npos);
}

} // namespace
} // namespace qp::google::test
