// The transport against the fake EWS server in its WorkMail mode: Basic
// credentials, then the session cookie alone (the logon's empty
// Authorization header); the service's bearer token with the
// impersonation header; an impersonation of another user refused; the
// request id of every answer kept for the warning line.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/soap_envelope.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {
namespace {

constexpr const char *kUser = "ann@example.org";
constexpr const char *kPassword = "ann-secret-pw";
constexpr const char *kServiceToken = "service-token-5e2a";
constexpr const char *kGetFolder =
    "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n"
    "<t:DistinguishedFolderId Id=\"msgfolderroot\">#Delegate</t:DistinguishedFolderId>\n</FolderIds>\n";

class WorkMailEndpointTest : public AmzTransportTest {
protected:
    // curl_slist_append copies the line and returns the list's head, which must be stored back:
    // for an empty list the first append creates it.
    void appendHeader(const std::string &line) {
        state_.transport.gHeaders = curl_slist_append(state_.transport.gHeaders, line.c_str());
    }
    // Asks for the root folder with the URL, credentials and headers the test has put into the
    // state; the result is 1 when the request is answered and 0 when it is refused.
    int getFolder() { return SoapRequest(state_, "GetFolder", "", kGetFolder, work_.file("response.xml"), "", ""); }

    qp::test::TempDir seed_;
};

TEST_F(WorkMailEndpointTest, BasicLogonThenTheSessionCookieAlone) {
    qp::test::FakeEwsServer server(seed_.path(), kUser, kPassword, "{}",
                                   {"--workmail", "--service-token", kServiceToken});
    QP_REQUIRE_PEER(server);
    state_.transport.gEwsUrl = server.url();
    state_.session.gEWSUser = kUser;
    state_.session.gPassword = kPassword;
    appendHeader("Content-Type: text/xml; charset=utf-8");
    EXPECT_EQ(getFolder(), 1) << logText();
    // rfind with position 0 tests the beginning alone, so 0 means the text starts with the prefix.
    // gRequestId holds the whole header line, name included.
    EXPECT_EQ(state_.transport.gRequestId.rfind("X-amzn-request-id: wm-", 0), 0u) << state_.transport.gRequestId;
    // After a logon without a role: no credentials, the cookie carries it.
    state_.transport.gHttpAuth = 0;
    // A header line with nothing after its colon makes libcurl leave that header out, so the
    // second request arrives without Authorization and has to be accepted by its session cookie.
    appendHeader("Authorization:");
    EXPECT_EQ(getFolder(), 1) << logText();
    const auto requests = server.requests();
    // Exactly two requests, the first already carrying Basic credentials, show that no round
    // without them went out beforehand to provoke a 401.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.count("Cookie"), 0u);
    EXPECT_EQ(requests[0].headers.at("Authorization").rfind("Basic ", 0), 0u);
    EXPECT_EQ(requests[1].headers.count("Authorization"), 0u);
    EXPECT_EQ(requests[1].headers.at("Cookie").rfind("workmail-session=", 0), 0u);
    for (const auto &request : requests)
        EXPECT_EQ(request.schemaError, "");
}

TEST_F(WorkMailEndpointTest, BearerTokenWithTheImpersonationOfTheLogonUser) {
    qp::test::FakeEwsServer server(seed_.path(), kUser, kPassword, "{}",
                                   {"--workmail", "--service-token", kServiceToken});
    QP_REQUIRE_PEER(server);
    state_.transport.gEwsUrl = server.url();
    state_.session.gEWSUser = state_.session.gImpersonatedUser = kUser;
    state_.transport.gHttpAuth = CURLAUTH_BEARER;
    appendHeader("Content-Type: text/xml; charset=utf-8");
    // Here the token travels in the header list, while gEWSUser and gImpersonatedUser name the
    // mailbox; the test sets no password.
    appendHeader(std::string("Authorization: Bearer ") + kServiceToken);
    EXPECT_EQ(getFolder(), 1) << logText();

    // Another user's mailbox: the endpoint denies the impersonation.
    state_.session.gEWSUser = "bob@example.org";
    EXPECT_EQ(getFolder(), 0);
    // The prefix stops at "wm-", so the rest of the request id is not compared.
    const auto warnings = linesStarting("QP Warning: http error=500, faultstring=The account does not have permission "
                                        "to impersonate the requested user., X-amzn-request-id: wm-");
    EXPECT_EQ(warnings.size(), 1u) << logText();
}

TEST_F(WorkMailEndpointTest, WrongCredentialsAreAnswered401) {
    qp::test::FakeEwsServer server(seed_.path(), kUser, kPassword, "{}",
                                   {"--workmail", "--service-token", kServiceToken});
    QP_REQUIRE_PEER(server);
    state_.transport.gEwsUrl = server.url();
    state_.session.gEWSUser = kUser;
    state_.session.gPassword = "not-the-password";
    EXPECT_EQ(getFolder(), 0);
    // The status stays readable in the state after the failed call, which itself returns just 0.
    EXPECT_EQ(state_.transport.gHTTPResponse, 401);
}

} // namespace
} // namespace qp::amz::test
