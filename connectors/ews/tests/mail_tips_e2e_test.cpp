// The mail tips against the fake Graph (fake_identity.py) with an app-only
// token it issued: the limit it gives becomes the engine's, a limit the
// job set already stays, and a refusal is only logged. The request's body
// must keep to getMailTips' parameters.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include "connectors/ews/mail_tips.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "connectors/ews/token_requests.h"
#include "qp/com_job.h"
#include "tests/servers/fake_identity_server.h"

namespace qp::ews::test {
namespace {

// The id and the secret go both into the fake's app list and into the token request, so the two
// places share these constants; if they differed, prepare() would get no token.
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
// '+', '&' and '=' have a meaning of their own in a form-encoded body, so the token request has to
// escape them for the secret to arrive whole.
const char *const kAppSecret = "app+Secret&with=odd~chars";

// The argument is pasted in as raw JSON, neither quoted nor escaped, so it has to be a complete
// JSON value such as {} or {"status": 403}.
std::string identityConfig(const std::string &mailTips) {
    return std::string(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
        "apps": [{"tenant": "contoso.example", "client_id": ")") +
           kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
        "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                   "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
        "mail_tips": )" +
           mailTips + "}";
}

class MailTipsTest : public TransportTest {
protected:
    // An app-only Graph token of the fake; "" when none came.
    std::string appToken(const qp::test::FakeIdentityServer &fake) {
        // The answer travels through a file. The result of DoPost is dropped because a failed
        // request shows up below as an empty token.
        const std::string answer = file("token.js");
        (void)DoPost(state_, tokenEndpointUrl(fake.host(), "contoso.example"),
                     appOnlyTokenRequestBody(kAppId, "https://graph.microsoft.com/.default", kAppSecret), answer);
        std::string token;
        // cJSON_Parse gives null for text that is not JSON, an empty file included, and the token
        // then stays "".
        if (cJSON *json = cJSON_Parse(qp::test::readFile(answer).c_str())) {
            // cJSON_IsString is false for null too, so a missing access_token needs no check of
            // its own.
            if (const cJSON *value = cJSON_GetObjectItemCaseSensitive(json, "access_token"); cJSON_IsString(value))
                token = value->valuestring;
            // valuestring belongs to the tree, so the token is copied out before the tree is
            // freed.
            cJSON_Delete(json);
        }
        return token;
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test would go on
    // without gGraphHost and gUPN.
    void prepare(const qp::test::FakeIdentityServer &fake) {
        state_.logon.gWorkDir = job_.workDir();
        state_.logon.gGraphToken = appToken(fake);
        ASSERT_FALSE(state_.logon.gGraphToken.empty());
        state_.logon.gGraphHost = fake.host();
        // This has to be the user listed in identityConfig, since the address goes into both the
        // path and the body of the request.
        state_.settings.gUPN = "ann@contoso.example";
    }
};

TEST_F(MailTipsTest, TheMailboxLimitBecomesTheEnginesUnlessTheJobSetOne) {
    qp::test::FakeIdentityServer fake(identityConfig(R"({"maxMessageSize": 36700160})"), "");
    QP_REQUIRE_PEER(fake);
    prepare(fake);
    (void)com_SetGlobal(15, 0, nullptr);
    // With 0 as the engine's limit nothing counts as set by the job, so the value from the fake is
    // taken over.
    retrieveMailTips(state_);
    EXPECT_TRUE(logHas("Attempting to retrieve mail tips"));
    EXPECT_TRUE(logHas("Using Microsoft default maximum message size of 36700160 bytes"));
    EXPECT_EQ(com_GetGlobal(15, nullptr), 36'700'160);
    // Without this flag the loop would pass even if no getMailTips request had been sent.
    bool asked = false;
    for (const auto &request : fake.requests()) {
        // The '@' is percent-encoded in the path, while the JSON body below carries it as it is.
        if (request.path != "/v1.0/users/ann%40contoso.example/getMailTips")
            continue;
        asked = true;
        EXPECT_EQ(request.schemaError, "");
        EXPECT_EQ(request.body, R"({"EmailAddresses":["ann@contoso.example"],"MailTipsOptions":"maxMessageSize"})");
    }
    EXPECT_TRUE(asked);

    (void)com_SetGlobal(15, 1000, nullptr);
    // The fake still offers 36700160, but 1000 is not 0, so it counts as the job's own limit and
    // stays.
    retrieveMailTips(state_);
    EXPECT_TRUE(logHas("Maximum message size is 1000 bytes (from /MAXMSGSIZE)"));
    EXPECT_EQ(com_GetGlobal(15, nullptr), 1000);
}

TEST_F(MailTipsTest, WithoutALimitMicrosoftsDefault) {
    qp::test::FakeIdentityServer fake(identityConfig("{}"), "");
    QP_REQUIRE_PEER(fake);
    prepare(fake);
    (void)com_SetGlobal(15, 0, nullptr);
    retrieveMailTips(state_);
    // The default is a decimal 20 million bytes, not 20 MiB (20971520).
    EXPECT_EQ(com_GetGlobal(15, nullptr), 20'000'000);
}

TEST_F(MailTipsTest, ARefusalIsOnlyLogged) {
    qp::test::FakeIdentityServer fake(identityConfig(R"({"status": 403})"), "");
    QP_REQUIRE_PEER(fake);
    prepare(fake);
    (void)com_SetGlobal(15, 0, nullptr);
    retrieveMailTips(state_);
    EXPECT_TRUE(logHas("QP Info: unable to retrieve mail tips, http error 403"));
    // The limit stays 0: a refusal does not bring in the default of 20000000 that an answer
    // without a limit does.
    EXPECT_EQ(com_GetGlobal(15, nullptr), 0);
}

} // namespace
} // namespace qp::ews::test
