// Under /DEBUG and /CURLDEBUG every sign-in export traces its transfers,
// and still no code, token, verifier, secret or relay password reaches the
// job log, in the clear or scrambled.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/signin/tests/signin_fixture.h"
#include "engine/utilities/scramble.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

// Runs the browser sign-in, both service account grants and the drive listing in one job with
// tracing on, then searches the job log for the secrets involved. The secrets come from three
// places: the known constants, the buffers the exports fill, and the requests the fake recorded.
// Each is looked for in the clear and scrambled, after a check that the trace really was written.
constexpr const char *kSeededRefreshToken = "M.R3_BAY.seeded-ann";

// Undoes form escaping, so that a value is searched for as it really is: "a%2Bb" becomes "a+b". An
// escape with non-hex digits would make stoi throw.
std::string formDecode(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign; a cut-off one at the end of the
        // text is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// The secret values of a form body.
void collectFormSecrets(const std::string &body, std::set<std::string> &secrets) {
    std::size_t start = 0;
    // An empty body or a trailing "&" gives one empty field, which has no equals sign and is
    // passed over.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        std::string field = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t equals = field.find('=');
        if (equals != std::string::npos) {
            std::string name = field.substr(0, equals);
            if (name == "code" || name == "client_secret" || name == "refresh_token" || name == "code_verifier")
                secrets.insert(formDecode(field.substr(equals + 1)));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

class SignInLogTest : public SignInTest {};

TEST_F(SignInLogTest, NoSecretReachesTheLogUnderDebug) {
    QP_REQUIRE_SIGNIN_PEERS(identityConfig(std::string(R"(, "refresh_tokens": {")") + kSeededRefreshToken +
                                           R"(": "ann@contoso.example"})"));
    job().switches.debug = true;
    job().switches.curlDebug = true;
    std::set<std::string> secrets = {kWorkSecret, kConsumerSecret, kAppSecret, relay_->password(), kSeededRefreshToken};

    {
        qp::test::ScopedEnv browser("QP_BROWSER", qp::test::signInUserScript());
        qp::test::ScopedEnv as("QP_TEST_SIGNIN_AS", "ann@contoso.example");
        qp::test::ScopedEnv ca("QP_TEST_CA_FILE", qp::test::testCa().caFile());
        std::vector<char> address(SignInNameBufferSize, '\0');
        std::vector<char> refresh(SignInRefreshBufferSize, '\0');
        std::vector<char> token(SignInBufferSize, '\0');
        // string::copy adds no terminator; 19 is the length of the address, and the zero fill ends
        // it.
        std::string("ann@contoso.example").copy(address.data(), 19);
        std::string("DEBUG").copy(refresh.data(), 5);
        ASSERT_EQ(com_EWSAuthenticate(address.data(), refresh.data(), token.data()), 0) << logText();
        secrets.insert(refresh.data());
        secrets.insert(token.data());
    }
    std::vector<char> sasl(SignInBufferSize, '\0');
    int32_t expiry = 0;
    ASSERT_EQ(
        com_EWSAuthServiceAcct("ann@contoso.example", "contoso.example", kAppId, kAppSecret, sasl.data(), &expiry, ""),
        1);
    // Collected before the next call, which writes its own text into the same buffer.
    secrets.insert(sasl.data());
    ASSERT_EQ(com_EWSAuthServiceAcct("ann@contoso.example", "", "", "", sasl.data(), &expiry, kSeededRefreshToken), 1);
    secrets.insert(sasl.data());
    std::vector<char> tenant(SignInNameBufferSize, '\0'), id(SignInNameBufferSize, '\0'),
        secret(SignInNameBufferSize, '\0'), drives(SignInBufferSize, '\0'), answer(SignInBufferSize, '\0');
    ASSERT_EQ(com_GetM365Drives(tenant.data(), id.data(), secret.data(), kSeededRefreshToken, "worldwide",
                                "ann@contoso.example", drives.data(), answer.data()),
              1)
        << logText();

    // Codes and verifiers are not returned by the exports, so the recorded requests are the place
    // to get them.
    for (const qp::test::RecordedRequest &request : fake_->requests()) {
        collectFormSecrets(request.body, secrets);
        auto authorization = request.headers.find("Authorization");
        if (authorization != request.headers.end())
            secrets.insert(authorization->second.substr(std::string("Bearer ").size()));
    }
    // Built in a set of its own, because values added to the set being walked could be visited in
    // turn and scrambled again.
    std::set<std::string> scrambled;
    for (const std::string &value : secrets)
        scrambled.insert(scrambleText(value));
    secrets.insert(scrambled.begin(), scrambled.end());

    const std::string log = logText();
    // Without proof of the trace, the searches below would also pass on a log that simply says
    // little.
    EXPECT_NE(log.find("curl debug: infotype="), std::string::npos) << "the trace was on";
    EXPECT_NE(log.find("debug: ftp url: ftp://"), std::string::npos);
    EXPECT_NE(log.find("   CmdLine=***** ("), std::string::npos);
    std::size_t checked = 0;
    for (const std::string &value : secrets) {
        // An empty value is found in any text, and a very short one could match by chance.
        if (value.size() < 6)
            continue;
        ++checked;
        EXPECT_EQ(log.find(value), std::string::npos) << "the log shows " << value;
    }
    // Keeps the loop from passing on too few values; the count takes in clear and scrambled forms
    // alike.
    EXPECT_GE(checked, 20u) << "codes, tokens, verifiers and secrets of every flow were collected";
}

} // namespace
} // namespace qp::engine::test
