// The impersonation token against the WorkMail service fake (botocore's
// own signer checks each request): the service of the EWS endpoint's
// region is asked, the header list is rebuilt around the bearer token,
// and the renewal rule asks again 60 seconds before the lifetime ends, or
// at every check when the answer gave no lifetime.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/amz_transport_fixture.h"

namespace qp::amz::test {
namespace {

// Points the connector state at a local service, obtains a token and checks what is left in the
// state, the log and the service's own record of requests. logOnAs has to run before
// ObtainImpersonationToken, which takes the region from the EWS address and signs with the keys
// held in the session. The token and its lifetime then stay in the logon state, where
// renewTokenWhenDue weighs the lifetime against a clock the tests move by hand. Requests the
// service accepted are counted from its log, so a renewal shows as one more.
class TokenTest : public AmzTransportTest {
protected:
    void logOnAs(const AmzServicePeer &service, const std::string &region) {
        // The setting is stored per region, so the fake is reached when the region read from the
        // EWS host matches the one given here.
        settings_.set("WorkMailServiceUrl." + region, service.url(region));
        state_.transport.gEwsUrl = "https://ews.mail." + region + ".awsapps.com/EWS/Exchange.asmx";
        state_.logon.gRoleId = kRole;
        state_.logon.gOrganizationId = kOrganization;
        state_.session.gAccessKey = kAccessKey;
        state_.session.gAccessSecret = kSecret;
    }
    std::vector<std::string> headerLines() const {
        std::vector<std::string> lines;
        for (const curl_slist *line = state_.transport.gHeaders; line; line = line->next)
            lines.push_back(line->data);
        return lines;
    }
    // One log line with "accepted": true stands for one token request whose signature passed, so
    // the count tells how often a token was really asked for.
    static int accepted(const AmzServicePeer &service) {
        int count = 0;
        for (const std::string &line : service.logLines())
            count += line.find("\"accepted\": true") != std::string::npos ? 1 : 0;
        return count;
    }
};

TEST_F(TokenTest, RegionOfTheEwsHostChoosesTheServiceAndTheTokenBecomesTheBearer) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    logOnAs(service, "eu-west-1");
    ASSERT_EQ(ObtainImpersonationToken(state_), 1) << logText();
    EXPECT_EQ(state_.transport.gServiceUrl, service.url("eu-west-1"));
    EXPECT_EQ(accepted(service), 1) << service.logLines().front();
    EXPECT_EQ(state_.logon.gAccessToken, kToken);
    EXPECT_EQ(state_.logon.gTokenLifetime, 900);
    EXPECT_EQ(state_.transport.gHttpAuth, static_cast<long>(CURLAUTH_BEARER));
    // Compares the whole list in order, so a leftover or doubled header fails the test as well as
    // a missing one.
    EXPECT_EQ(headerLines(), (std::vector<std::string>{"Content-Type: text/xml; charset=utf-8",
                                                       "Expect:", "X-PreferServerAffinity: true",
                                                       std::string("Authorization: Bearer ") + kToken}));
    // The log names the regional WorkMail endpoint although the request itself went to the address
    // from the settings.
    EXPECT_FALSE(
        linesStarting("Attempting to obtain impersonation token for endpoint https://workmail.eu-west-1.").empty());
    EXPECT_FALSE(linesStarting("Workmail token expires in 900 seconds").empty());
}

TEST_F(TokenTest, TokenIsRenewedSixtySecondsBeforeItsLifetimeEnds) {
    // With a lifetime of 120 seconds the token is due once more than 120 - 60 = 60 seconds have
    // passed: not at 60, but at 61.
    AmzServicePeer service(R"("expires_in": 120)");
    QP_REQUIRE_PEER(service);
    logOnAs(service, "us-east-1");
    ASSERT_EQ(ObtainImpersonationToken(state_), 1) << logText();
    clock_.advanceMilliseconds(60'000);
    EXPECT_FALSE(renewTokenWhenDue(state_)) << "60 seconds in: still good";
    clock_.advanceMilliseconds(1'000);
    EXPECT_TRUE(renewTokenWhenDue(state_)) << "61 seconds in: renewed";
    EXPECT_EQ(accepted(service), 2);
    EXPECT_EQ(linesStarting("QP Info: AWS token expired, obtaining new one").size(), 1u);
    // The renewed token's lifetime counts from the renewal, so a check straight after it asks for
    // nothing.
    EXPECT_FALSE(renewTokenWhenDue(state_));
}

TEST_F(TokenTest, TokenWithoutLifetimeIsRenewedAtEveryCheck) {
    // A null lifetime is stored as 0.
    AmzServicePeer service(R"("expires_in": null)");
    QP_REQUIRE_PEER(service);
    logOnAs(service, "us-west-2");
    ASSERT_EQ(ObtainImpersonationToken(state_), 1) << logText();
    EXPECT_EQ(state_.logon.gTokenLifetime, 0);
    EXPECT_TRUE(renewTokenWhenDue(state_));
    EXPECT_TRUE(renewTokenWhenDue(state_));
    // One request for the first token and one for each of the two checks, though the clock has not
    // moved.
    EXPECT_EQ(accepted(service), 3);
}

TEST_F(TokenTest, UnknownRegionOrRefusedRequestLeavesNoToken) {
    // This host yields no region, so the call fails before a header list is built and gHeaders
    // stays null.
    state_.transport.gEwsUrl = "https://mail.example.org/EWS/Exchange.asmx";
    state_.logon.gRoleId = kRole;
    EXPECT_EQ(ObtainImpersonationToken(state_), 0);
    EXPECT_FALSE(linesStarting("QP Error: cannot locate Workmail endpoint").empty());
    EXPECT_EQ(state_.transport.gHeaders, nullptr);

    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    logOnAs(service, "us-east-1");
    state_.transport.gServiceUrl.clear();
    // Set after logOnAs, which puts the right secret in place. The request is then signed with the
    // wrong one and refused with 403.
    state_.session.gAccessSecret = "not-the-secret";
    EXPECT_EQ(ObtainImpersonationToken(state_), 0);
    EXPECT_FALSE(linesStarting("QP Error: unable to retrieve impersonation token, response is 403").empty())
        << logText();
    EXPECT_EQ(state_.logon.gAccessToken, "");
    // The secret must not reach the log, even when the request fails.
    EXPECT_EQ(logText().find("not-the-secret"), std::string::npos);
}

} // namespace
} // namespace qp::amz::test
