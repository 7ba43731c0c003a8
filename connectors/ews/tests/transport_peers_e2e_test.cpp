// The transport through real proxies and against peers that misbehave:
// one GET through tinyproxy with a user and one through danted (SOCKS5),
// each with a "~"-scrambled /PROXY value as the console hands it; and the
// bad peers (no CA file, another host's certificate, a connection closed
// mid-body, a status line without a number), after which a clear failure
// line is logged and no answer, stale or partial, is left to read. Last,
// with every debug switch on, no password, token or secret reaches the
// job log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/proxy_setting.h"
#include "connectors/ews/switches.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "qp/com_job.h"
#include "tests/servers/proxy_peers.h"

namespace qp::ews::test {
namespace {

using qp::test::FakeHttpsServer;

std::string scrambled(const std::string &text) {
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    encrypt2(1, buffer.data());
    return buffer.data();
}

// The proxy as the job gives it: /PROXY with the scrambled setting, read
// by the switches and split by the logon's proxy step.
void useProxy(EwsState &state, const std::string &setting) {
    toolkit::ToolkitSettings toolkit;
    ReadSwitches(state.settings, toolkit, {"/PROXY", scrambled(setting)});
    applyProxySetting(state);
}

TEST_F(TransportTest, GetGoesThroughTinyproxyWithAUser) {
    qp::test::TinyproxyPeer proxy("alice", "proxy-pw");
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(R"({"routes": [{"path": "/v1.0/me", "responses": [{"json": {"id": "u1"}}]}]})");
    QP_REQUIRE_PEER(server);
    useProxy(state_, "host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";user=alice;password=proxy-pw");
    EXPECT_EQ(state_.logon.gProxyUser, "alice");
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(pageText(), R"({"id": "u1"})");
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << proxy.log();
    EXPECT_TRUE(logHas("Parsing proxy value host=127.0.0.1;port=" + std::to_string(proxy.port()) +
                       ";user=alice;password=*****"));
}

TEST_F(TransportTest, GetGoesThroughDanteWithSocks5) {
    qp::test::DantePeer proxy;
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(R"({"routes": [{"path": "/v1.0/me", "responses": [{"json": {"id": "u2"}}]}]})");
    QP_REQUIRE_PEER(server);
    useProxy(state_, "host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";protocol=socks5");
    EXPECT_EQ(state_.logon.gProxyProtocol, "SOCKS5");
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(pageText(), R"({"id": "u2"})");
    EXPECT_NE(proxy.log().find("127.0.0.1." + std::to_string(server.port())), std::string::npos) << proxy.log();
}

enum class Peer { NoCaFile, OtherHost, ClosedMidBody, StatusWithoutNumber };

struct BadPeerCase {
    const char *name;
    Peer peer;
};

void PrintTo(const BadPeerCase &c, std::ostream *out) { *out << c.name; }

class BadPeerTest : public TransportTest, public ::testing::WithParamInterface<BadPeerCase> {
protected:
    std::unique_ptr<FakeHttpsServer> start() {
        const Peer peer = GetParam().peer;
        std::string answer = R"({"body": "<fine/>"})";
        if (peer == Peer::ClosedMidBody)
            answer = R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<partial>half an ans"})";
        if (peer == Peer::StatusWithoutNumber)
            answer = R"({"raw": "HTTP/1.1 OK\r\nContent-Length: 4\r\n\r\n<x/>"})";
        const std::string routes = R"({"routes": [{"path": "/get", "responses": [)" + answer +
                                   R"(]}, {"method": "POST", "path": "/post", "responses": [)" + answer + "]}]}";
        auto server =
            std::make_unique<FakeHttpsServer>(routes, peer == Peer::OtherHost ? FakeHttpsServer::Certificate::Other
                                                                              : FakeHttpsServer::Certificate::Local);
        if (peer == Peer::NoCaFile)
            settings_.set("QP_CA_FILE", "");
        state_.settings.MaxHTTPRetries = 2;
        return server;
    }
    // One "QP Warning:" line names the failed transfer: the attempts and
    // libcurl's reason, or (a GET of an answer that is no HTTP) the
    // warning of libcurl's protocol error.
    void expectFailureLine(const std::string &operation) {
        std::size_t warnings = 0, named = 0;
        std::string text;
        for (const std::string &line : log()) {
            text += line + "\n";
            if (line.rfind("QP Warning: ", 0) != 0)
                continue;
            ++warnings;
            if ((line.rfind("QP Warning: " + operation, 0) == 0 &&
                 line.find("failed after 2 attempts: ") != std::string::npos &&
                 line.find("curl error=") != std::string::npos) ||
                line == "QP Warning: return from curl error=1")
                ++named;
        }
        EXPECT_EQ(warnings, 1u) << text;
        EXPECT_EQ(named, 1u) << operation << "\n" << text;
    }
};

TEST_P(BadPeerTest, GetFailsClearlyAndLeavesNoAnswer) {
    auto server = start();
    QP_REQUIRE_PEER(*server);
    qp::test::writeFile(file("answer.js"), "stale answer of an earlier request");
    EXPECT_EQ(DoGetGraph(state_, server->url("/get"), file("answer.js"), false), 1);
    expectFailureLine("GET " + server->url("/get"));
    EXPECT_EQ(qp::test::readFile(file("answer.js")), "");
    EXPECT_TRUE(throttleWaits().empty());
    // Without a response file the page buffer holds nothing either.
    std::copy_n("stale", 6, state_.transport.gPageData.data());
    EXPECT_EQ(DoGetGraph(state_, server->url("/get"), "", false), 1);
    EXPECT_EQ(pageText(), "");
}

TEST_P(BadPeerTest, PostFailsClearlyAndLeavesNoAnswer) {
    auto server = start();
    QP_REQUIRE_PEER(*server);
    qp::test::writeFile(file("answer.xml"), "<stale/>");
    EXPECT_EQ(DoPost(state_, server->url("/post"), "<Envelope/>", file("answer.xml")), 0);
    expectFailureLine("DoPost to " + server->url("/post"));
    EXPECT_EQ(logCount("QP Info: retrying Post (error="), 1u);
    EXPECT_EQ(qp::test::readFile(file("answer.xml")), "");
    if (GetParam().peer == Peer::NoCaFile || GetParam().peer == Peer::OtherHost) {
        EXPECT_EQ(state_.transport.gHTTPResponse, 0);
        EXPECT_TRUE(server->requests().empty()) << "nothing is sent to an unchecked peer";
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, BadPeerTest,
                         ::testing::Values(BadPeerCase{"NoCaFile", Peer::NoCaFile},
                                           BadPeerCase{"OtherHostsCertificate", Peer::OtherHost},
                                           BadPeerCase{"ClosedMidBody", Peer::ClosedMidBody},
                                           BadPeerCase{"StatusLineWithoutNumber", Peer::StatusWithoutNumber}),
                         [](const auto &info) { return std::string(info.param.name); });

// The CA file is the setting's at every transfer: once it is gone the
// system's store is back, which does not know the test CA.
TEST_F(TransportTest, CaFileSettingIsReadAtEveryTransfer) {
    FakeHttpsServer server(R"({"routes": [{"path": "/v1.0/me", "responses": [{"json": {"id": "u"}}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    settings_.set("QP_CA_FILE", "");
    state_.settings.MaxHTTPRetries = 1;
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me"), "", false), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Every debug switch on, every kind of secret on the way: passwords of the
// mailbox, the proxy and the delegate, the tokens of Graph and EWS, a
// token request's fields, a cookie. The job log shows none of them.
TEST_F(TransportTest, NoSecretReachesTheLogUnderEveryDebugSwitch) {
    qp::test::TinyproxyPeer proxy("alice", "proxy-secret");
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(R"({"routes": [
        {"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [{"drop": true}, {"body": "<ok/>"}]},
        {"method": "POST", "path": "/token", "responses": [{"json":
            {"access_token": "issued-token-secret", "refresh_token": "issued-refresh-secret"}}]},
        {"path": "/v1.0/me", "responses": [{"json": {"id": "u"}}]}]})");
    QP_REQUIRE_PEER(server);
    toolkit::ToolkitSettings toolkit;
    ReadSwitches(
        state_.settings, toolkit,
        {"/DEBUG", "/CURLDEBUG", "/XCURLDEBUG", "/AUTHEWSD", "boss@example.org|delegate-secret", "/PROXY",
         scrambled("host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";user=alice;password=proxy-secret")});
    applyProxySetting(state_);
    state_.settings.gHttpAuth = 1;
    state_.logon.gEWSUser = "ann@example.org";
    state_.logon.gPassword = "mailbox-secret";
    state_.logon.gGraphToken = "graph-token-secret";
    state_.transport.gSoapHeaders = curl_slist_append(nullptr, "Authorization: Bearer ews-token-secret");
    state_.transport.gSoapHeaders = curl_slist_append(state_.transport.gSoapHeaders, "Cookie: session=cookie-secret");
    EXPECT_EQ(DoPost(state_, server.url("/EWS/Exchange.asmx"), "<Envelope><Body/></Envelope>", file("soap.xml")), 1);
    state_.settings.gDelegateAdmin.clear();
    EXPECT_EQ(DoPost(state_, server.url("/token"),
                     "grant_type=refresh_token&client_id=app&refresh_token=refresh-secret&client_secret=client-"
                     "secret&code=code-secret&password=form-secret&assertion=assertion-secret&padding=" +
                         std::string(80, 'p'),
                     file("token.js")),
              1);
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me"), "", false), 0);
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(logHas("debug: AuthEWS (Delegate) found, delegate admin=boss@example.org, delegate pass=*****"));
    EXPECT_GT(logCount("curl_debug: gslist (1): Authorization: *****"), 0u);
    EXPECT_GT(logCount("curl debug: infotype=2: "), 0u) << "the headers sent were logged";
    EXPECT_TRUE(logHas("Post data:")) << "the body was dumped";
    // The secrets, the Base64 of the Basic pairs, and the hex digits of
    // "-secret" in a dump line.
    const std::vector<std::string> forbidden = {"mailbox-secret",
                                                "delegate-secret",
                                                "proxy-secret",
                                                "graph-token-secret",
                                                "ews-token-secret",
                                                "cookie-secret",
                                                "refresh-secret",
                                                "client-secret",
                                                "code-secret",
                                                "form-secret",
                                                "assertion-secret",
                                                "issued-token-secret",
                                                "issued-refresh-secret",
                                                "YW5uQGV4YW1wbGUub3JnOm1haWxib3gtc2VjcmV0",
                                                "Ym9zc0BleGFtcGxlLm9yZzpkZWxlZ2F0ZS1zZWNyZXQ=",
                                                "YWxpY2U6cHJveHktc2VjcmV0",
                                                "2D 73 65 63 72 65 74"};
    for (const std::string &line : log())
        for (const std::string &word : forbidden)
            EXPECT_EQ(line.find(word), std::string::npos) << line;
}

} // namespace
} // namespace qp::ews::test
