// Under /DEBUG, /CURLDEBUG and /XCURLDEBUG the job log shows the requests,
// headers and signing steps but no password, token, secret key, session
// cookie or signature: each stands as "*****". The credential scope stays.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/signed_service_call.h"
#include "connectors/amz/soap_envelope.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {
namespace {

constexpr const char *kUser = "ann@example.org";
constexpr const char *kPassword = "ann-secret-pw";
constexpr const char *kGetFolder =
    "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n"
    "<t:DistinguishedFolderId Id=\"msgfolderroot\">#Delegate</t:DistinguishedFolderId>\n</FolderIds>\n";

TEST_F(AmzTransportTest, NoSecretReachesTheLogUnderEveryDebugSwitch) {
    qp::test::TempDir seed;
    qp::test::FakeEwsServer ews(seed.path(), kUser, kPassword, "{}", {"--workmail", "--service-token", kToken});
    QP_REQUIRE_PEER(ews);
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.switches.debug = state_.switches.curlDebug = state_.switches.xCurlDebug = true;
    state_.transport.gEwsUrl = ews.url();
    state_.session.gEWSUser = kUser;
    state_.session.gPassword = kPassword;
    state_.session.gAccessKey = kAccessKey;
    state_.session.gAccessSecret = kSecret;
    state_.transport.gServiceUrl = service.url();

    // The token, as the logon would fetch it.
    const std::string body = std::string("{\r\n\"ImpersonationRoleId\": \"") + kRole + "\",\r\n\"OrganizationId\": \"" +
                             kOrganization + "\"\r\n}\r\n";
    ASSERT_EQ(DoPostAWS(state_, body, work_.file("impersonation.tmp")), 1);
    ASSERT_EQ(state_.transport.gHTTPResponse, 200) << qp::test::readFile(work_.file("impersonation.tmp"));
    const std::string signature = signedCallNow(state_, body).signature;
    // A Basic request, then one with the session cookie alone, then the
    // bearer token with the impersonation header, memory and file bodies.
    state_.transport.gHeaders = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "", kGetFolder, work_.file("r.xml"), "", ""), 1) << logText();
    state_.transport.gHttpAuth = 0;
    state_.transport.gHeaders = curl_slist_append(state_.transport.gHeaders, "Authorization:");
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "", kGetFolder, work_.file("r.xml"), "", ""), 1) << logText();
    curl_slist_free_all(state_.transport.gHeaders);
    state_.transport.gHeaders = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    state_.transport.gHeaders =
        curl_slist_append(state_.transport.gHeaders, (std::string("Authorization: Bearer ") + kToken).c_str());
    state_.transport.gHttpAuth = CURLAUTH_BEARER;
    state_.session.gImpersonatedUser = kUser;
    // A body file is sent as it stands: no marker in it.
    qp::test::writeFile(work_.file("body.xml"), replaceDelegateMarker(kGetFolder, ""));
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "", "", work_.file("r.xml"), work_.file("body.xml"), "s"), 1)
        << logText();

    const auto requests = ews.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string cookie = requests[1].headers.at("Cookie");
    const std::string cookieValue = cookie.substr(cookie.find('=') + 1);
    const std::string basic = requests[0].headers.at("Authorization").substr(6);
    const std::string log = logText();
    for (const std::string &secret :
         {std::string(kPassword), std::string(kToken), std::string(kSecret), signature, cookieValue, basic})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
    // What the trace does show.
    EXPECT_NE(log.find("curl debug: canonical_request:"), std::string::npos);
    EXPECT_NE(log.find("curl debug: signature: *****"), std::string::npos);
    EXPECT_NE(log.find(std::string("Credential=") + kAccessKey + "/"), std::string::npos) << "the credential scope";
    EXPECT_NE(log.find("/us-east-1/workmail/aws4_request, SignedHeaders=content-type;host;x-amz-date;x-amz-target, "
                       "Signature=*****"),
              std::string::npos);
    EXPECT_NE(log.find("curl debug: Soap post data:"), std::string::npos);
    // The outgoing header blocks: the Authorization values of the signed
    // call, the Basic and the bearer request and the cookie stand masked
    // (the log's reader drops each line's text up to its first ": ").
    EXPECT_GE(static_cast<int>(linesStarting("*****").size()), 4) << log;
    EXPECT_NE(log.find("Added cookie workmail-session=\"*****\""), std::string::npos) << log;
}

} // namespace
} // namespace qp::amz::test
