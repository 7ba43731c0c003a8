// Under /DEBUG and /CURLDEBUG the Google sign-ins and the service-account
// token trace their transfers, and still no code, key, token, verifier,
// assertion or secret reaches the job log, in the clear or scrambled.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/signin/tests/google_signin_fixture.h"
#include "engine/utilities/scramble.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

class GoogleSignInLogTest : public GoogleSignInTest {
protected:
    // Signs `account` in with `refreshKey`; the key and token that came back
    // join the secrets.
    int signIn(const std::string &account, const std::string &refreshKey, std::set<std::string> &secrets) {
        std::vector<char> accountBuffer(SignInNameBufferSize, '\0');
        std::vector<char> token(SignInBufferSize, '\0');
        std::vector<char> key(SignInBufferSize, '\0');
        account.copy(accountBuffer.data(), accountBuffer.size() - 1);
        refreshKey.copy(key.data(), key.size() - 1);
        int result = com_GoogleAuthenticate(accountBuffer.data(), token.data(), key.data());
        secrets.insert(token.data());
        secrets.insert(key.data());
        return result;
    }
};

TEST_F(GoogleSignInLogTest, NoSecretReachesTheLogUnderDebug) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(R"(, "refresh_tokens": {"1//0seed-ann": "ann@example.org"})"));
    std::filesystem::create_directories(dir_.path() + "bin");
    std::filesystem::create_symlink(qp::test::viewerStandInScript(), dir_.path() + "bin/tfshow");
    job().switches.debug = true;
    job().switches.curlDebug = true;
    std::set<std::string> secrets = {kGoogleClientSecret, relay_->password(), "1//0seed-ann", "1//0stale"};
    {
        qp::test::ScopedEnv browser("QP_BROWSER", qp::test::signInUserScript());
        qp::test::ScopedEnv as("QP_TEST_SIGNIN_AS", "ann@example.org");
        qp::test::ScopedEnv ca("QP_TEST_CA_FILE", qp::test::testCa().caFile());
        ASSERT_TRUE(registry_
                        .setValue(kRefreshTokenPath, "ann@example.org",
                                  platform::RegistryValue::fromText(scrambleText("1//0seed-ann")))
                        .ok());
        ASSERT_EQ(signIn("ann@example.org", "", secrets), 0) << logText();
        ASSERT_EQ(signIn("ann@example.org", "1//0seed-ann", secrets), 0) << logText();
        ASSERT_TRUE(registry_
                        .setValue(kRefreshTokenPath, "ann@example.org",
                                  platform::RegistryValue::fromText(scrambleText("1//0stale")))
                        .ok());
        ASSERT_EQ(signIn("ann@example.org", "", secrets), 0) << logText();
        ASSERT_EQ(signIn("ann@example.org", "GENERATE-D318-DEBUG", secrets), 0) << logText();
    }
    std::vector<char> account(SignInNameBufferSize, '\0');
    std::vector<char> token(SignInBufferSize, '\0');
    std::string("shared;").append(kSharedDriveId).copy(token.data(), token.size() - 1);
    ASSERT_EQ(com_GetServiceAccountToken(account.data(), qp::test::googleTestKeys().jsonKey().c_str(),
                                         "ann@example.org", "", token.data()),
              0)
        << logText();
    secrets.insert(token.data());

    for (const qp::test::RecordedRequest &request : google_->requests()) {
        for (const char *field : {"code", "client_secret", "refresh_token", "code_verifier", "assertion"})
            secrets.insert(formField(request.body, field));
        auto authorization = request.headers.find("Authorization");
        if (authorization != request.headers.end())
            secrets.insert(authorization->second.substr(std::string("Bearer ").size()));
    }
    // Every line of the private key's Base64 body.
    std::istringstream pem(qp::test::readFile(qp::test::googleTestKeys().file("key.pem")));
    for (std::string line; std::getline(pem, line);)
        if (line.rfind("-----", 0) != 0)
            secrets.insert(line);
    std::set<std::string> scrambled;
    for (const std::string &value : secrets)
        scrambled.insert(scrambleText(value));
    secrets.insert(scrambled.begin(), scrambled.end());

    const std::string log = logText();
    EXPECT_NE(log.find("curl debug: infotype="), std::string::npos) << "the trace was on";
    EXPECT_NE(log.find("debug: OAuthLogin=https://"), std::string::npos);
    EXPECT_NE(log.find("debug: TFSHOW command line="), std::string::npos);
    EXPECT_NE(log.find("debug: AuthCode=*****|"), std::string::npos);
    EXPECT_NE(log.find("RefreshKey=*****"), std::string::npos);
    std::size_t checked = 0;
    for (const std::string &value : secrets) {
        if (value.size() < 6)
            continue;
        ++checked;
        EXPECT_EQ(log.find(value), std::string::npos) << "the log shows " << value;
    }
    EXPECT_GE(checked, 30u) << "codes, keys, tokens, verifiers and secrets of every flow were collected";
}

} // namespace
} // namespace qp::engine::test
