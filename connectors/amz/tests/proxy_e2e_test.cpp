// The whole proxy setting on both kinds of call: the EWS posts and the
// signed service call go to an HTTP proxy that asks for its user, with
// the setting's address and credentials, and through a SOCKS5 proxy.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/signed_service_call.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/proxy_peers.h"

namespace qp::amz::test {
namespace {

const std::string kBody = std::string("{\r\n\"ImpersonationRoleId\": \"") + kRole + "\",\r\n\"OrganizationId\": \"" +
                          kOrganization + "\"\r\n}\r\n";

class ProxyTest : public AmzTransportTest {
protected:
    void useProxy(int port, const std::string &protocol, const std::string &user, const std::string &password) {
        TransportState &t = state_.transport;
        t.gProxy = "host=127.0.0.1;port=" + std::to_string(port);
        t.gProxyHost = "127.0.0.1";
        t.gProxyPort = std::to_string(port);
        t.gProxyProtocol = protocol;
        t.gProxyUser = user;
        t.gProxyPassword = password;
    }
    void callBoth(qp::test::FakeHttpsServer &ews, AmzServicePeer &service) {
        state_.transport.gEwsUrl = ews.url("/EWS/Exchange.asmx");
        state_.transport.gServiceUrl = service.url();
        state_.session.gAccessKey = kAccessKey;
        state_.session.gAccessSecret = kSecret;
        EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "<x/>", work_.file("r.xml"), "", ""), 1) << logText();
        EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 1);
        EXPECT_EQ(state_.transport.gHTTPResponse, 200) << logText();
    }
};

TEST_F(ProxyTest, BothCallsGoToAnHttpProxyWithItsUser) {
    qp::test::TinyproxyPeer proxy("proxyuser", "proxy-pass-9");
    QP_REQUIRE_PEER(proxy);
    qp::test::FakeHttpsServer ews(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx",
                                   "responses": [{"body": "<a>ok</a>"}]}]})");
    QP_REQUIRE_PEER(ews);
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    useProxy(proxy.port(), "", "proxyuser", "proxy-pass-9");
    state_.transport.gEwsUrl = ews.url("/EWS/Exchange.asmx");
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "<x/>", work_.file("r.xml"), "", ""), 1) << logText();
    // The proxy cannot resolve the *.localhost name that only libcurl
    // sends to the loopback address, so it answers the tunnel with 500; but
    // the signed call came to it, with its user (no 407).
    state_.transport.gServiceUrl = service.url();
    state_.transport.gPostRetries = 1;
    EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 0);
    EXPECT_EQ(linesStarting("QP Warning: the WorkMail service call to https://workmail.us-east-1.localhost:" +
                            std::to_string(service.port()) + " failed: CONNECT tunnel failed, response 500")
                  .size(),
              1u)
        << logText();
    const std::string log = proxy.log();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(ews.port())), std::string::npos) << log;
    EXPECT_NE(log.find("workmail.us-east-1.localhost"), std::string::npos) << log;
    EXPECT_EQ(logText().find("proxy-pass-9"), std::string::npos);
}

TEST_F(ProxyTest, BothCallsGoThroughASocks5Proxy) {
    qp::test::DantePeer proxy;
    QP_REQUIRE_PEER(proxy);
    qp::test::FakeHttpsServer ews(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx",
                                   "responses": [{"body": "<a>ok</a>"}]}]})");
    QP_REQUIRE_PEER(ews);
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    useProxy(proxy.port(), "SOCKS5", "", "");
    callBoth(ews, service);
    const std::string log = proxy.log();
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(ews.port())), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(service.port())), std::string::npos) << log;
}

} // namespace
} // namespace qp::amz::test
