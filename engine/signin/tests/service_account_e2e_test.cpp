// IMAP tokens without a browser against the fake identity platform: the
// app-only and refresh requests as sent, the SASL text and the expiry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/services/base64.h"
#include "engine/signin/tests/signin_fixture.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

// Calls com_EWSAuthServiceAcct, which gets an IMAP token in one token request, and compares the
// request body, the returned SASL text, the expiry and the log with exact expectations. A refresh
// token argument selects the refresh grant; without one the tenant, client and secret are used for
// an app-only token. The tests start the fake with one listener and no relay, since no code has to
// be collected. Unlike the browser sign-in, this export returns 1 for success and 0 for failure.
constexpr const char *kSeededRefreshToken = "M.R3_BAY.seeded-ann";

// Registers the seeded refresh token for its user, so that the fake accepts it in the refresh
// grant. The script text follows a finished member and so starts with its own comma, or is empty.
std::string configWith(const std::string &script) {
    return identityConfig(std::string(R"(, "refresh_tokens": {")") + kSeededRefreshToken +
                          R"(": "ann@contoso.example"})" + script);
}

struct ServiceAccountCall {
    int result = -1;
    std::string sasl;
    // A value that no successful case expects, so a failed call can be seen to have left the
    // caller's variable alone.
    int32_t expiry = -7;
};

class ServiceAccountTest : public SignInTest {
protected:
    ServiceAccountCall call(const std::string &address, const std::string &tenant, const std::string &clientId,
                            const std::string &secret, const std::string &refreshToken) {
        std::vector<char> sasl(SignInBufferSize, '\0');
        ServiceAccountCall out;
        out.result = com_EWSAuthServiceAcct(address.c_str(), tenant.c_str(), clientId.c_str(), secret.c_str(),
                                            sasl.data(), &out.expiry, refreshToken.c_str());
        out.sasl = sasl.data();
        return out;
    }
};

TEST_F(ServiceAccountTest, AppOnlyTokenBecomesTheSaslText) {
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 1, false);
    ServiceAccountCall out = call("ann@contoso.example", "contoso.example", kAppId, kAppSecret, "");
    ASSERT_EQ(out.result, 1) << logText();
    // The reported lifetime is shorter than the token's own: 3599 seconds less 300 gives 3299, as
    // the table below spells out.
    EXPECT_EQ(out.expiry, 3299);
    std::vector<qp::test::RecordedRequest> sent = fake_->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/contoso.example/oauth2/v2.0/token");
    // The body is compared whole, so the order of the fields and their escaping count as well as
    // their values.
    EXPECT_EQ(sent[0].body, std::string("client_id=") + kAppId + "&scope=https%3A%2F%2Foutlook.office.com%2F.default" +
                                "&client_secret=" + percentEscape(kAppSecret) + "&grant_type=client_credentials");
    const std::string decoded = decodeBase64Text(out.sasl);
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the "a" of "auth" is one.
    const std::string prefix = std::string("user=ann@contoso.example\x01") + "auth=Bearer ";
    ASSERT_EQ(decoded.rfind(prefix, 0), 0u) << decoded;
    // Guards the subtractions below: sizes are unsigned, and a text without room for the two
    // closing bytes would wrap around to a huge length.
    ASSERT_GE(decoded.size(), prefix.size() + 2);
    EXPECT_EQ(decoded.substr(decoded.size() - 2), "\x01\x01");
    const std::string token = decoded.substr(prefix.size(), decoded.size() - prefix.size() - 2);
    EXPECT_EQ(token.rfind("eyJ0eXAiOiJKV1Qi.at", 0), 0u) << "the token the fake issued, whole";
    EXPECT_TRUE(logHas("Tenant token expires in 3299 seconds"));
}

TEST_F(ServiceAccountTest, RefreshRequestUsesTheBuiltInApplication) {
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 1, false);
    // The empty tenant, client and secret make the engine fall back to the "common" endpoint and
    // its built-in client and secret.
    ServiceAccountCall out = call("ann@contoso.example", "", "", "", kSeededRefreshToken);
    ASSERT_EQ(out.result, 1) << logText();
    std::vector<qp::test::RecordedRequest> sent = fake_->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/common/oauth2/v2.0/token");
    EXPECT_EQ(sent[0].body, std::string("grant_type=refresh_token&client_id=") + kClientId + "&refresh_token=" +
                                kSeededRefreshToken + "&redirect_uri=" + percentEscape(fake_->redirectUrl()) +
                                "&scope=https%3A%2F%2Foutlook.office365.com%2Foffline_access%20IMAP.AccessAsUser.All" +
                                "&client_secret=" + percentEscape(kWorkSecret));
    EXPECT_EQ(decodeBase64Text(out.sasl).rfind("user=ann@contoso.example\x01", 0), 0u);
}

struct ExpiryCase {
    const char *name;
    bool refresh;       // refresh-token request, else app-only
    // One JSON object, placed as the only element of the answer list for the grant under test.
    const char *script; // the fake's answer for the grant
    int result;
    int expiry; // -7: left alone
};

void PrintTo(const ExpiryCase &c, std::ostream *os) { *os << c.name; }

class ServiceAccountExpiryTest : public ServiceAccountTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ServiceAccountExpiryTest, ReportsTheLifetimeOrFails) {
    const ExpiryCase &c = GetParam();
    const std::string grant = c.refresh ? "refresh_token" : "client_credentials";
    // For AppOnly200 the added text is , "script": {"client_credentials": [{"set": {"expires_in":
    // 200}}]}.
    QP_REQUIRE_SIGNIN_PEERS(configWith(R"(, "script": {")" + grant + R"(": [)" + c.script + "]}"), 1, false);
    ServiceAccountCall out = c.refresh ? call("ann@contoso.example", "", "", "", kSeededRefreshToken)
                                       : call("ann@contoso.example", "contoso.example", kAppId, kAppSecret, "");
    EXPECT_EQ(out.result, c.result) << logText();
    EXPECT_EQ(out.expiry, c.expiry);
    // Holds in both directions: a failure leaves the text empty, and a success must fill it.
    EXPECT_EQ(out.sasl.empty(), c.result == 0);
}

// A lifetime of 3599 is reported as 3299, while 200, which is less than the 300 taken off, is
// reported unchanged. A missing lifetime gives 3200. NoAccessToken fails although its answer
// carries no error status.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceAccountExpiryTest,
                         ::testing::Values(ExpiryCase{"AppOnly3599", false, R"({"set": {"expires_in": 3599}})", 1,
                                                      3299},
                                           ExpiryCase{"AppOnly200", false, R"({"set": {"expires_in": 200}})", 1, 200},
                                           ExpiryCase{"AppOnlyMissing", false, R"({"omit": ["expires_in"]})", 1, 3200},
                                           ExpiryCase{"Refresh3599", true, R"({"set": {"expires_in": 3599}})", 1, 3299},
                                           ExpiryCase{"RefreshMissing", true, R"({"omit": ["expires_in"]})", 1, 3200},
                                           ExpiryCase{"AppOnlyRefused", false,
                                                      R"({"status": 401, "json": {"error": "invalid_client"}})", 0, -7},
                                           ExpiryCase{"RefreshRefused", true,
                                                      R"({"status": 400, "json": {"error": "invalid_grant"}})", 0, -7},
                                           ExpiryCase{"NoAccessToken", false, R"({"omit": ["access_token"]})", 0, -7}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceAccountTest, RefusedRefreshLogsTheAnswerWithoutSecrets) {
    // The refusal carries a token of its own, so the test covers secrets in the answer as well as
    // the one that was sent.
    QP_REQUIRE_SIGNIN_PEERS(configWith(R"(, "script": {"refresh_token": [{"status": 400, "json":
        {"error": "invalid_grant", "error_description": "AADSTS70008: expired", "refresh_token": "leak-me"}}]})"),
                            1, false);
    ServiceAccountCall out = call("ann@contoso.example", "", "", "", kSeededRefreshToken);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(logHas("Unable to retrieve IMAP token from refresh key, error=400"));
    EXPECT_TRUE(logHas("AADSTS70008: expired")) << logText();
    EXPECT_FALSE(logHas("leak-me"));
    EXPECT_FALSE(logHas(kSeededRefreshToken));
}

} // namespace
} // namespace qp::engine::test

namespace qp::engine::test {
namespace {

// A value longer than the caller's buffer fails the call with a logged
// error instead of being cut into a wrong token.
TEST_F(ServiceAccountTest, TokenLongerThanTheBufferFailsTheCall) {
    // The token alone would fit; its encoded form does not. The prefix of 37 bytes, 12300 for the
    // token and 2 closing bytes make 12339, which Base64 turns into 16452 characters, more than
    // the 16383 the buffer holds.
    const std::string longToken(12300, 'x');
    QP_REQUIRE_SIGNIN_PEERS(
        configWith(R"(, "script": {"client_credentials": [{"set": {"access_token": ")" + longToken + R"("}}]})"), 1,
        false);
    ServiceAccountCall out = call("ann@contoso.example", "contoso.example", kAppId, kAppSecret, "");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.sasl, "");
    EXPECT_TRUE(logHas("QP Error: the SASL text is 16")) << logText();
    EXPECT_TRUE(logHas("bytes long; its buffer holds 16383"));
}

} // namespace
} // namespace qp::engine::test
