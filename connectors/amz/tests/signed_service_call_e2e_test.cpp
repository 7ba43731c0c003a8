// DoPostAWS against the WorkMail service fake, which checks the call with
// botocore's own validator and signer: the connector's call is accepted
// and answered with the token; a byte of the body, the key, the date or
// the region changed after signing is refused; /POSTTO 0 sends nothing; a
// service URL without "workmail" signs with an empty region and is
// refused; a failed attempt is tried again after the /POSTTO wait.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/signed_service_call.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/amz_transport_fixture.h"

namespace qp::amz::test {
namespace {

const std::string kBody = std::string("{\r\n\"ImpersonationRoleId\": \"") + kRole + "\",\r\n\"OrganizationId\": \"" +
                          kOrganization + "\"\r\n}\r\n";

class SignedCallTest : public AmzTransportTest {
protected:
    void SetUp() override {
        AmzTransportTest::SetUp();
        state_.session.gAccessKey = kAccessKey;
        state_.session.gAccessSecret = kSecret;
    }
    std::string answer() const { return qp::test::readFile(work_.file("impersonation.tmp")); }
};

TEST_F(SignedCallTest, ServiceAcceptsTheConnectorsCallAndAnswersTheToken) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    for (const char *region : {"us-east-1", "us-west-2", "eu-west-1"}) {
        state_.transport.gServiceUrl = service.url(region);
        EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 1) << region;
        EXPECT_EQ(state_.transport.gHTTPResponse, 200) << region << "\n" << answer();
        EXPECT_NE(answer().find(std::string("\"Token\": \"") + kToken + "\""), std::string::npos) << answer();
        EXPECT_NE(answer().find("\"ExpiresIn\": 900"), std::string::npos) << answer();
    }
    for (const std::string &line : service.logLines())
        EXPECT_NE(line.find("\"accepted\": true"), std::string::npos) << line;
}

TEST_F(SignedCallTest, ServiceRefusesACallChangedAfterSigning) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.transport.gServiceUrl = service.url();
    struct Change {
        const char *name;
        void (*apply)(SignedServiceCall &);
        const char *reason; // a text of the fake's reason
    };
    const Change changes[] = {
        {"a byte of the body", [](SignedServiceCall &c) { c.body[c.body.size() - 5] ^= 1; }, "does not match"},
        {"the date", [](SignedServiceCall &c) { c.headers[2].back() = c.headers[2].back() == '0' ? '1' : '0'; },
         "does not match"},
        {"the region of the host",
         [](SignedServiceCall &c) {
             const std::size_t at = c.url.find("us-east-1");
             c.url.replace(at, 9, "us-west-2");
             c.headers[1].replace(c.headers[1].find("us-east-1"), 9, "us-west-2");
         },
         "does not match date"},
    };
    for (const Change &change : changes) {
        SignedServiceCall call = signedCallNow(state_, kBody);
        change.apply(call);
        EXPECT_EQ(postSignedCall(state_, call, work_.file("impersonation.tmp")), 1) << change.name;
        EXPECT_EQ(state_.transport.gHTTPResponse, 403) << change.name << "\n" << answer();
    }
    // Another secret with the same key id.
    state_.session.gAccessSecret = std::string(kSecret) + "x";
    EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 403);
    const auto lines = service.logLines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"accepted\": false"), std::string::npos) << lines[i];
        if (i < 3) {
            EXPECT_NE(lines[i].find(changes[i].reason), std::string::npos) << lines[i];
        }
    }
}

TEST_F(SignedCallTest, BodyOutsideTheModelIsRefusedWithTheModelsError) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.transport.gServiceUrl = service.url();
    EXPECT_EQ(DoPostAWS(state_, "{\"ImpersonationRoleId\": \"r\"}", work_.file("impersonation.tmp")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 400);
    EXPECT_NE(answer().find("ValidationException"), std::string::npos) << answer();
    EXPECT_EQ(DoPostAWS(state_, "{\"ImpersonationRoleId\": \"r\", \"OrganizationId\": \"m-1\"}",
                        work_.file("impersonation.tmp")),
              1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 400) << "the organization's pattern";
    const std::string otherRole =
        std::string("{\"ImpersonationRoleId\": \"other\", \"OrganizationId\": \"") + kOrganization + "\"}";
    EXPECT_EQ(DoPostAWS(state_, otherRole, work_.file("impersonation.tmp")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 400);
    EXPECT_NE(answer().find("ResourceNotFoundException"), std::string::npos) << answer();
}

TEST_F(SignedCallTest, PostToZeroSendsNothing) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.transport.gServiceUrl = service.url();
    state_.transport.gPostRetries = 0;
    state_.transport.gHTTPResponse = 200;
    EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 0);
    EXPECT_TRUE(service.logLines().empty());
}

TEST_F(SignedCallTest, UrlWithoutWorkmailSignsAnEmptyRegionAndIsRefused) {
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    state_.transport.gServiceUrl = "https://localhost:" + std::to_string(service.port());
    EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 403);
    const auto lines = service.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("//workmail/aws4_request"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("names no region"), std::string::npos) << lines[0];
}

TEST_F(SignedCallTest, FailedAttemptsAreTriedAgainAfterThePostWait) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/", "responses": [
        {"drop": true}, {"drop": true}, {"status": 200, "body": "{\"Token\": \"t\"}"}]}]})");
    QP_REQUIRE_PEER(server);
    state_.transport.gServiceUrl = server.url("/").substr(0, server.url("/").size() - 1);
    state_.transport.gPostWait = 7;
    const std::uint64_t before = clock_.monotonicMilliseconds();
    EXPECT_EQ(DoPostAWS(state_, kBody, work_.file("impersonation.tmp")), 1);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, 14'000u);
    EXPECT_EQ(linesStarting("QP Info: retrying Post (error=52)").size(), 2u) << logText();
    EXPECT_EQ(answer(), "{\"Token\": \"t\"}") << "only the last attempt's answer is in the file";
}

} // namespace
} // namespace qp::amz::test
