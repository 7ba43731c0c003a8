// Peers that must not be trusted or cannot be understood: no CA file for
// the test CA, a certificate for another host, an answer dropped half-way,
// a status line without a number. Each EWS call and the signed call end
// with status 0 and a "QP Warning:" line that says why.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/signed_service_call.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {
namespace {

struct BadPeer {
    const char *name;
    const char *answer; // the route's answer, JSON
    qp::test::FakeHttpsServer::Certificate certificate;
    bool trustTestCa;
    const char *reason; // a text of the warning
};

const BadPeer kBadPeers[] = {
    {"no CA file", R"({"body": "<a>b</a>"})", qp::test::FakeHttpsServer::Certificate::Local, false, "certificate"},
    {"another host's certificate", R"({"body": "<a>b</a>"})", qp::test::FakeHttpsServer::Certificate::Other, true,
     "127.0.0.1"},
    {"dropped mid-answer", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<a>b</a>"})",
     qp::test::FakeHttpsServer::Certificate::Local, true, "curl error=18"},
    {"status line without a number", R"({"raw": "HTTP/1.1 OK\r\nContent-Length: 3\r\n\r\n<a>"})",
     qp::test::FakeHttpsServer::Certificate::Local, true, "curl error="},
};

TEST_F(AmzTransportTest, BadPeersEndWithStatusZeroAndAWarning) {
    for (const BadPeer &peer : kBadPeers) {
        qp::test::FakeHttpsServer server(
            R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [)" +
                std::string(peer.answer) + "]}]}",
            peer.certificate);
        ASSERT_TRUE(server.running()) << server.why();
        if (peer.trustTestCa)
            settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        else
            settings_.set("QP_CA_FILE", "");
        state_.transport.gEwsUrl = server.url("/EWS/Exchange.asmx");
        const std::size_t before = linesStarting("QP Warning:").size();
        EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "<x/>", work_.file("response.xml"), "", ""), 0) << peer.name;
        EXPECT_EQ(state_.transport.gHTTPResponse, 0) << peer.name;
        const auto warnings = linesStarting("QP Warning: DoPost to https://127.0.0.1:");
        ASSERT_GT(linesStarting("QP Warning:").size(), before) << peer.name << "\n" << logText();
        EXPECT_NE(warnings.back().find(peer.reason), std::string::npos) << peer.name << ": " << warnings.back();
        EXPECT_EQ(qp::test::readFile(work_.file("response.xml")).find("<a>"), std::string::npos)
            << peer.name << ": nothing of a failed answer is left to read";
    }
}

TEST_F(AmzTransportTest, SignedCallChecksTheServiceCertificate) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.session.gAccessKey = kAccessKey;
    state_.session.gAccessSecret = kSecret;
    state_.transport.gServiceUrl = service.url();
    state_.transport.gPostRetries = 2;
    settings_.set("QP_CA_FILE", "");
    EXPECT_EQ(DoPostAWS(state_, "{}", work_.file("impersonation.tmp")), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 0);
    EXPECT_TRUE(service.logLines().empty()) << "nothing reached an untrusted peer";
    const auto warnings = linesStarting("QP Warning: the WorkMail service call to https://workmail.us-east-1");
    ASSERT_EQ(warnings.size(), 1u) << logText();
    EXPECT_NE(warnings[0].find("certificate"), std::string::npos) << warnings[0];
}

} // namespace
} // namespace qp::amz::test
