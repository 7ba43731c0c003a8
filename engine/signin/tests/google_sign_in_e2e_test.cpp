// The Google user sign-in end to end: renewals of stored and given refresh
// keys at the fake token endpoint, the browser sign-in (the "user" script
// as the browser, the code through the relay over FTP with TLS, PKCE), the
// viewer sign-in with the tfshow stand-in in the program folder, the Gmail
// profile check and where the new refresh key goes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/signin/tests/google_signin_fixture.h"
#include "engine/utilities/scramble.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

constexpr const char *kAnn = "ann@example.org";
constexpr const char *kEmulationKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet "
                                      "Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

struct GoogleCall {
    int result = -1;
    std::string account;
    std::string accessToken;
    std::string refreshKey;
};

class GoogleUserSignInTest : public GoogleSignInTest {
protected:
    void SetUp() override {
        GoogleSignInTest::SetUp();
        std::filesystem::create_directories(dir_.path() + "bin");
        job().globals.exeDir = dir_.path() + "bin/";
        // Plain text, so the lines read as written ("<" unescaped).
        job().log.settings.html = false;
    }

    GoogleCall signIn(const std::string &account, const std::string &refreshKey, const std::string &signInAs) {
        const UserBrowser browser(signInAs, browserLog_);
        std::vector<char> accountBuffer(SignInNameBufferSize, '\0');
        std::vector<char> tokenBuffer(SignInBufferSize, '\0');
        std::vector<char> keyBuffer(SignInBufferSize, '\0');
        account.copy(accountBuffer.data(), accountBuffer.size() - 1);
        refreshKey.copy(keyBuffer.data(), keyBuffer.size() - 1);
        GoogleCall call;
        call.result = com_GoogleAuthenticate(accountBuffer.data(), tokenBuffer.data(), keyBuffer.data());
        call.account = accountBuffer.data();
        call.accessToken = tokenBuffer.data();
        call.refreshKey = keyBuffer.data();
        return call;
    }

    // The refresh keys the fake was sent, form-decoded.
    std::vector<std::string> sentRefreshKeys() const {
        std::vector<std::string> keys;
        for (const qp::test::RecordedRequest &request : googleRequestsTo("/o/oauth2/token"))
            if (formField(request.body, "grant_type") == "refresh_token")
                keys.push_back(formField(request.body, "refresh_token"));
        return keys;
    }
    void installViewer() {
        std::filesystem::create_symlink(qp::test::viewerStandInScript(), dir_.path() + "bin/tfshow");
    }
};

TEST_F(GoogleUserSignInTest, StoredScrambledKeyIsRenewed) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(R"(, "refresh_tokens": {"1//0seed-ann": "ann@example.org"})"), false);
    storeKey(kAnn, "1//0seed-ann");
    GoogleCall call = signIn("ann@example.org \t\r\n", "", kAnn);
    ASSERT_EQ(call.result, 0) << logText();
    EXPECT_EQ(call.account, kAnn) << "trailing white space removed in place";
    EXPECT_EQ(call.accessToken.rfind("ya29.fake", 0), 0u);
    EXPECT_EQ(sentRefreshKeys(), std::vector<std::string>{"1//0seed-ann"}) << "sent unscrambled";
    const std::string body = googleRequestsTo("/o/oauth2/token")[0].body;
    EXPECT_EQ(formField(body, "client_id"), kGoogleClientId);
    EXPECT_EQ(formField(body, "client_secret"), kGoogleClientSecret);
    EXPECT_FALSE(browserOpened());
}

TEST_F(GoogleUserSignInTest, RcloneModeGetsTheWholeAnswerAsCompactJson) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(R"(, "refresh_tokens": {"1//0seed-ann": "ann@example.org"})"), false);
    storeKey(kAnn, "1//0seed-ann");
    GoogleCall call = signIn("rclone|ann@example.org", "", kAnn);
    ASSERT_EQ(call.result, 0) << logText();
    EXPECT_EQ(call.account, kAnn);
    EXPECT_EQ(call.accessToken.find_first_of(" \n"), std::string::npos) << call.accessToken;
    cJSON *answer = cJSON_Parse(call.accessToken.c_str());
    ASSERT_NE(answer, nullptr) << call.accessToken;
    EXPECT_EQ(std::string(cJSON_GetObjectItem(answer, "access_token")->valuestring).rfind("ya29.fake", 0), 0u);
    EXPECT_EQ(cJSON_GetObjectItem(answer, "expires_in")->valueint, 3599);
    EXPECT_STREQ(cJSON_GetObjectItem(answer, "token_type")->valuestring, "Bearer");
    cJSON_Delete(answer);
}

// A stored key that no longer works leads to a browser sign-in; the new
// key replaces it, scrambled, and the Gmail profile is read with the new
// token in the header.
TEST_F(GoogleUserSignInTest, FailingStoredKeyLeadsToTheBrowser) {
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_GOOGLE_PEERS(googleConfig());
    storeKey(kAnn, "1//0stale");
    GoogleCall call = signIn(kAnn, "", kAnn);
    ASSERT_EQ(call.result, 0) << logText() << google_->output();
    EXPECT_TRUE(browserOpened());
    EXPECT_EQ(sentRefreshKeys(), std::vector<std::string>{"1//0stale"});
    const std::string stored = storedText(kAnn);
    ASSERT_EQ(stored.rfind("~", 0), 0u) << stored;
    EXPECT_EQ(unscrambleText(stored).rfind("1//0fake", 0), 0u) << "the key the fake issued";
    EXPECT_TRUE(logHas("Found email address <ann@example.org>"));

    std::vector<qp::test::RecordedRequest> authorize = googleRequestsTo("/o/oauth2/auth");
    ASSERT_EQ(authorize.size(), 1u);
    const std::string &query = authorize[0].query;
    for (const char *piece : {"&response_type=code&access_type=offline&approval_prompt=force&client_id=",
                              "&login_hint=ann%40example.org", "&code_challenge_method=S256", "&state="})
        EXPECT_NE(query.find(piece), std::string::npos) << piece << " in " << query;
    std::vector<qp::test::RecordedRequest> tokens = googleRequestsTo("/o/oauth2/token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(formField(tokens[1].body, "grant_type"), "authorization_code");
    std::vector<qp::test::RecordedRequest> profile = googleRequestsTo("/gmail/v1/users/me/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_TRUE(profile[0].query.empty()) << "no token in the URL";
    EXPECT_EQ(profile[0].headers.at("Authorization"), "Bearer " + call.accessToken);

    EXPECT_EQ(relayFiles(), std::vector<std::string>{"readme.txt"}) << "the relay file is gone";
    std::optional<platform::RegistryValue> emulation = registry_.getValue(kEmulationKey, "tfshow");
    ASSERT_TRUE(emulation.has_value());
    EXPECT_EQ(emulation->number, 11000u);
}

// "GENERATE-D318": the viewer signs in; the new key comes back in the
// argument and the registry store is not touched.
TEST_F(GoogleUserSignInTest, GenerateWithoutBrowserRunsTheViewer) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(), false);
    installViewer();
    ASSERT_TRUE(registry_.setValue(kEmulationKey, "tfshow", platform::RegistryValue::fromNumber(11000)).ok());
    const std::string before = platform::exportRegistryText(registry_);
    GoogleCall call = signIn(kAnn, "GENERATE-D318", kAnn);
    ASSERT_EQ(call.result, 0) << logText() << google_->output();
    EXPECT_EQ(call.refreshKey.rfind("1//0fake", 0), 0u) << call.refreshKey;
    EXPECT_FALSE(call.accessToken.empty());
    EXPECT_EQ(platform::exportRegistryText(registry_), before);
    EXPECT_FALSE(signInProcessFlags().InteractiveSignIn) << "for the rest of the process";
    // The viewer got "/browse", the URL with "^" for "%", and the code file.
    const std::string arguments = qp::test::readFile(browserLog_);
    EXPECT_EQ(arguments.rfind("/browse\nhttps://" + google_->host() + "/o/oauth2/auth?scope=https^3A^2F^2F", 0), 0u)
        << arguments;
    EXPECT_EQ(arguments.find('%'), std::string::npos);
    EXPECT_NE(arguments.find("\n" + dir_.path() + "work/code.tmp\n"), std::string::npos) << arguments;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "work/code.tmp")) << "no code stays on disk";
    EXPECT_EQ(job().globals.workDir, dir_.path() + "work/");
}

// Without a readable profile the address check is skipped.
TEST_F(GoogleUserSignInTest, UnreadableProfileSkipsTheAddressCheck) {
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_GOOGLE_PEERS(googleConfig());
    GoogleCall call = signIn(kAnn, "", "carl@example.org");
    ASSERT_EQ(call.result, 0) << logText();
    EXPECT_EQ(googleRequestsTo("/gmail/v1/users/me/profile").size(), 1u);
    EXPECT_FALSE(logHas("Found email address"));
    EXPECT_EQ(storedText(kAnn).rfind("~", 0), 0u);
}

struct FailureCase {
    const char *name;
    const char *refreshKey; // the argument
    const char *storedKey;  // "" for none
    const char *signInAs;
    bool consoleJob;
    bool viewer; // /D318: the viewer stand-in signs in
    int result;
    const char *logPiece;
    bool browser; // the browser or the viewer was started
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class GoogleSignInFailureTest : public GoogleUserSignInTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GoogleSignInFailureTest, EndsWithTheDescribedResult) {
    const FailureCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_GOOGLE_PEERS(googleConfig());
    if (c.storedKey[0])
        storeKey(kAnn, c.storedKey);
    job().switches.qpc = c.consoleJob;
    job().switches.systemBrowser = !c.viewer;
    if (c.viewer)
        installViewer();
    const std::string storedBefore = storedText(kAnn);
    GoogleCall call = signIn(kAnn, c.refreshKey, c.signInAs);
    EXPECT_EQ(call.result, c.result) << logText();
    EXPECT_TRUE(logHas(c.logPiece)) << logText();
    EXPECT_EQ(browserOpened(), c.browser);
    EXPECT_TRUE(call.accessToken.empty());
    EXPECT_EQ(storedText(kAnn), storedBefore) << "no key is kept";
    EXPECT_EQ(call.refreshKey, c.refreshKey) << "a caller's key stays in its argument";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoogleSignInFailureTest,
    ::testing::Values(FailureCase{"CallersKeyFails", "1//0unknown", "", "ann@example.org", false, false, 4,
                                  "Refresh key renewal failed, status 400", false},
                      FailureCase{"ConsoleJobCannotSignIn", "", "1//0stale", "ann@example.org", true, false, 2,
                                  "QP Error: cannot do authentication from QPC migration", false},
                      FailureCase{"AnotherAccountSignedIn", "", "", "bob@example.org", false, false, 4,
                                  "Logged on user does not match migration user <ann@example.org>", true},
                      FailureCase{"AnotherAccountInTheViewer", "", "", "bob@example.org", false, true, 4,
                                  "Found email address <bob@example.org>", true},
                      FailureCase{"RefusedInTheViewer", "", "", "cancel", false, true, 4,
                                  "QP Error: authorization was refused or no authorization code found", true},
                      FailureCase{"RefusedInTheBrowser", "", "", "cancel", false, false, 4,
                                  "QP Error: the authorization code was refused, error=400", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The /D241 one-shot flag skips the stored key once.
TEST_F(GoogleUserSignInTest, OneShotFlagSkipsTheStoredKeyOnce) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(R"(, "refresh_tokens": {"1//0seed-ann": "ann@example.org"})"));
    storeKey(kAnn, "1//0seed-ann");
    job().switches.d241 = true;
    GoogleCall first = signIn(kAnn, "", kAnn);
    ASSERT_EQ(first.result, 0) << logText();
    EXPECT_TRUE(browserOpened());
    EXPECT_TRUE(sentRefreshKeys().empty());
    EXPECT_FALSE(job().switches.d241);
    GoogleCall second = signIn(kAnn, "", kAnn);
    ASSERT_EQ(second.result, 0) << logText();
    EXPECT_EQ(sentRefreshKeys().size(), 1u) << "the key the first sign-in kept";
}

} // namespace
} // namespace qp::engine::test
