// Google service-account tokens end to end: the engine signs a JWT with a
// key made for the test (JSON file, JSON text, PKCS#12 in the legacy and in
// the modern encryption, Base64 PKCS#12 text) and the fake token endpoint
// checks its signature over the segments as sent, its header and claims;
// then the shared-drive check against the fake Drive.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "engine/services/base64.h"
#include "engine/signin/tests/google_signin_fixture.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

using qp::test::GoogleTestKeys;
using qp::test::googleTestKeys;

constexpr const char *kUser = "ann@example.org";
constexpr const char *kDefaultScope =
    "https://www.googleapis.com/auth/gmail.labels https://www.googleapis.com/auth/userinfo.profile "
    "https://mail.google.com/ https://www.googleapis.com/auth/drive https://www.googleapis.com/auth/contacts "
    "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks "
    "https://www.googleapis.com/auth/gmail.settings.basic "
    "https://www.googleapis.com/auth/admin.directory.resource.calendar";

// The result starts at -1, which no case expects, so a call that never ran cannot pass for a
// success.
struct TokenCall {
    int result = -1;
    std::string serviceAccount;
    std::string token;
};

// A JWT segment's text.
std::string segmentText(const std::string &segment) {
    // Turns the URL-safe alphabet back into the standard one: "-" becomes "+" and "_" becomes "/".
    // No padding is added, so the segment must arrive with its own.
    std::string standard = segment;
    for (char &c : standard)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    return decodeBase64Text(standard);
}

class GoogleServiceAccountTest : public GoogleSignInTest {
protected:
    // The account and token buffers work both ways. The account may come back replaced by the
    // key's own address, and the token buffer can carry a shared-drive request in before it brings
    // the token out.
    TokenCall call(const std::string &serviceAccount, const std::string &key, const std::string &tokenIn = "") {
        std::vector<char> account(SignInNameBufferSize, '\0');
        std::vector<char> token(SignInBufferSize, '\0');
        // The limit of size - 1 keeps the last zero byte as the terminator, however long the
        // argument is.
        serviceAccount.copy(account.data(), account.size() - 1);
        tokenIn.copy(token.data(), token.size() - 1);
        TokenCall out;
        out.result = com_GetServiceAccountToken(account.data(), key.c_str(), kUser, "unused", token.data());
        out.serviceAccount = account.data();
        out.token = token.data();
        return out;
    }

    // The claims of the one JWT the fake was sent, as a JSON object (freed
    // by the caller), after checking the form and the padded segments.
    cJSON *sentClaims() {
        std::vector<qp::test::RecordedRequest> posts = googleRequestsTo("/o/oauth2/token");
        // ASSERT macros need a function that returns void, so the failure is added by hand and
        // null returned. Callers must check for null before reading a claim.
        if (posts.size() != 1) {
            ADD_FAILURE() << posts.size() << " token requests";
            return nullptr;
        }
        const std::string &body = posts[0].body;
        EXPECT_EQ(body.rfind("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=", 0), 0u)
            << body;
        const std::string jwt = formField(body, "assertion");
        // A JWT is header.claims.signature. With "aa.bbb.cc" the first dot is at 2 and the second
        // at 6, so the claims start at 3 and are 6 - 2 - 1 = 3 characters long.
        const std::size_t first = jwt.find('.');
        EXPECT_EQ(segmentText(jwt.substr(0, first)), R"({"alg":"RS256","typ":"JWT"})");
        return cJSON_Parse(segmentText(jwt.substr(first + 1, jwt.find('.', first + 1) - first - 1)).c_str());
    }
};

// `key` names a kind of key, not the key itself: the key files are made while the tests run, so
// keyArgument turns the kind into a path or text inside the test.
struct KeyCase {
    const char *name;
    const char *key;      // "json", "jsontext", "legacy", "modern", "legacyrelative", "base64", "ec", "missing", ""
    const char *password; // /D334
    const char *account;  // the service-account argument
    int result;
    const char *accountAfter; // the argument afterwards
    const char *logPiece;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class ServiceAccountKeyTest : public GoogleServiceAccountTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // Gives the argument for one kind of key. A kind not listed is returned as it stands, which is
    // how "" reaches the call as an empty key.
    std::string keyArgument(const std::string &kind) {
        const GoogleTestKeys &keys = googleTestKeys();
        if (kind == "json")
            return keys.jsonKey();
        if (kind == "jsontext")
            return qp::test::readFile(keys.jsonKey());
        if (kind == "legacy")
            return keys.legacyPkcs12();
        if (kind == "modern")
            return keys.modernPkcs12();
        // This kind also changes the job: the system folder becomes the folder of the test keys,
        // so the bare file name can be found there. It must therefore run before the token call.
        if (kind == "legacyrelative") {
            job().globals.systemDir = keys.file("");
            return "legacy.p12";
        }
        // Passes the key's content as text where the other PKCS#12 kinds pass a path.
        if (kind == "base64")
            return encodeBase64(qp::test::readFile(keys.legacyPkcs12()));
        if (kind == "ec")
            return keys.ecPkcs12();
        // A path in the test's own folder where this suite writes no file, so opening it must
        // fail.
        if (kind == "missing")
            return dir_.file("no-such-key.json");
        return kind;
    }
};

TEST_P(ServiceAccountKeyTest, SignsWithEveryKeyForm) {
    const KeyCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(), false);
    // Every case sets the password, also those with JSON keys.
    job().switches.keyFilePassword = c.password;
    const std::string key = keyArgument(c.key);
    TokenCall out = call(c.account, key);
    EXPECT_EQ(out.result, c.result) << logText() << google_->output();
    // Checked for failures too: where the key cannot be used, the account must come back as it
    // went in.
    EXPECT_EQ(out.serviceAccount, c.accountAfter);
    EXPECT_TRUE(logHas(c.logPiece)) << logText();
    // Results 1 to 3 arise before anything is sent. The case ends here because sentClaims would
    // report a failure when it finds no token request.
    if (c.result != 0) {
        EXPECT_TRUE(out.token.empty());
        EXPECT_TRUE(google_->requests().empty()) << "nothing is sent without a signed JWT";
        return;
    }
    EXPECT_EQ(out.token.rfind("ya29.fake", 0), 0u) << "the fake accepted the signature and the claims";
    // The tree belongs to this test, which frees it after the last claim is read.
    cJSON *claims = sentClaims();
    ASSERT_NE(claims, nullptr);
    // The audience must be the fake's own token address, which shows that the claim follows the
    // configured endpoint.
    EXPECT_STREQ(cJSON_GetObjectItem(claims, "aud")->valuestring, google_->tokenUrl().c_str());
    EXPECT_STREQ(cJSON_GetObjectItem(claims, "iss")->valuestring, GoogleTestKeys::kAddress);
    EXPECT_STREQ(cJSON_GetObjectItem(claims, "prn")->valuestring, kUser);
    EXPECT_STREQ(cJSON_GetObjectItem(claims, "scope")->valuestring, kDefaultScope);
    // The test clock stands at 5 March 2024 14:07:03 UTC.
    EXPECT_EQ(cJSON_GetObjectItem(claims, "iat")->valuedouble, 1709647623.0);
    // The token is asked for one hour: 1709647623 + 3600 = 1709651223.
    EXPECT_EQ(cJSON_GetObjectItem(claims, "exp")->valuedouble, 1709647623.0 + 3600);
    cJSON_Delete(claims);
    // The 3599 differs from the 3600 seconds between the two claims, so this line cannot pass by
    // logging the claims' span.
    EXPECT_TRUE(logHas("Google token expires in 3599 seconds"));
}

// Result 0 is a token, 1 a key that cannot be opened or is not given, 2 a PKCS#12 file that the
// password does not open, and 3 a container without an RSA key. Both encryptions run with the
// right and a wrong password. The two JSON cases start with another account or none and must end
// with the address from the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAccountKeyTest,
    ::testing::Values(KeyCase{"JsonKeyFile", "json", "notasecret", "someone@else.example", 0, GoogleTestKeys::kAddress,
                              "Switching to service account email migrator@quorvane-test.iam.gserviceaccount.com"},
                      KeyCase{"JsonKeyText", "jsontext", "notasecret", "", 0, GoogleTestKeys::kAddress,
                              "Using JSON private key"},
                      KeyCase{"LegacyPkcs12", "legacy", "notasecret", GoogleTestKeys::kAddress, 0,
                              GoogleTestKeys::kAddress, "Using P12 private key"},
                      KeyCase{"LegacyPkcs12WrongPassword", "legacy", "wrong", GoogleTestKeys::kAddress, 2,
                              GoogleTestKeys::kAddress, "debug: PKCS12_parse error: "},
                      KeyCase{"ModernPkcs12", "modern", "notasecret", GoogleTestKeys::kAddress, 0,
                              GoogleTestKeys::kAddress, "Using P12 private key"},
                      KeyCase{"ModernPkcs12WrongPassword", "modern", "wrong", GoogleTestKeys::kAddress, 2,
                              GoogleTestKeys::kAddress, "debug: PKCS12_parse error: "},
                      KeyCase{"RelativePathInSystemFolder", "legacyrelative", "notasecret", GoogleTestKeys::kAddress, 0,
                              GoogleTestKeys::kAddress, "Using P12 private key"},
                      KeyCase{"Base64Pkcs12Text", "base64", "notasecret", GoogleTestKeys::kAddress, 0,
                              GoogleTestKeys::kAddress, "Using P12 private key"},
                      KeyCase{"NoRsaKey", "ec", "notasecret", GoogleTestKeys::kAddress, 3, GoogleTestKeys::kAddress,
                              "debug: rsa_key is null"},
                      KeyCase{"MissingFile", "missing", "notasecret", GoogleTestKeys::kAddress, 1,
                              GoogleTestKeys::kAddress, "QP Error: cannot open private key "},
                      KeyCase{"NoKeyConfigured", "", "notasecret", GoogleTestKeys::kAddress, 1,
                              GoogleTestKeys::kAddress, "QP Error: no service-account key given and none configured"}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty key argument takes the installation's key file.
TEST_F(GoogleServiceAccountTest, EmptyKeyTakesTheConfiguredKeyFile) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(), false);
    // The setting is the only source of a key here, since the call passes both the account and the
    // key empty.
    settings_.set("GoogleServiceAccountKeyFile", googleTestKeys().jsonKey());
    TokenCall out = call("", "");
    EXPECT_EQ(out.result, 0) << logText() << google_->output();
    // The account went in empty as well, so the address can only come from the configured key
    // file.
    EXPECT_EQ(out.serviceAccount, GoogleTestKeys::kAddress);
}

// A key path of exactly 256 characters is still a path.
TEST_F(GoogleServiceAccountTest, KeyPathOf256CharactersIsAFile) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(), false);
    std::string folder = dir_.file("");
    const std::string name = ".p12";
    // The filler makes up the exact length: with a folder of 40 characters, 256 - 40 - 4 gives 212
    // letters. The folder may have at most 252 characters, or the unsigned subtraction wraps
    // around.
    std::string path = folder + std::string(256 - folder.size() - name.size(), 'k') + name;
    // Makes sure the test stands on the limit; a path of another length would prove nothing about
    // it.
    ASSERT_EQ(path.size(), 256u);
    // The file is a copy of a working key, so the call succeeds only if the long argument is
    // opened as a path and not read as key text.
    qp::test::writeFile(path, qp::test::readFile(googleTestKeys().legacyPkcs12()));
    TokenCall out = call(GoogleTestKeys::kAddress, path);
    EXPECT_EQ(out.result, 0) << logText();
}

// Vault mode asks for the full Gmail scope and the two Vault scopes only,
// whatever the letter set holds.
TEST_F(GoogleServiceAccountTest, VaultModeAsksForGmailAndVaultOnly) {
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(), false);
    job().globals.vaultMode = 1;
    job().switches.d287 = true;
    // A full set of letters is put in first, so the short scope list below shows that Vault mode
    // overrides it.
    job().switches.googleScopes = "MCTADREGV";
    TokenCall out = call(GoogleTestKeys::kAddress, googleTestKeys().jsonKey());
    ASSERT_EQ(out.result, 0) << logText() << google_->output();
    cJSON *claims = sentClaims();
    ASSERT_NE(claims, nullptr);
    // The whole claim is compared, so an extra scope or another order fails the test.
    EXPECT_STREQ(cJSON_GetObjectItem(claims, "scope")->valuestring,
                 "https://mail.google.com/ https://www.googleapis.com/auth/ediscovery "
                 "https://www.googleapis.com/auth/cloud-platform.read-only");
    cJSON_Delete(claims);
    // The call also rewrites the job's letter set, so code that reads it later sees the Vault
    // choice and not the letters set above.
    EXPECT_EQ(job().switches.googleScopes, "VM");
}

// `result` and `token` are separate because one does not follow from the other: an unknown shared
// drive fails the call although a token was issued.
struct AnswerCase {
    const char *name;
    const char *script; // more members of the fake's configuration
    const char *tokenIn;
    int result;
    bool token; // a token came back
    const char *logPiece;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

// Adds no helpers of its own; a separate type is needed because each parameterised suite has one
// parameter type.
class ServiceAccountAnswerTest : public GoogleServiceAccountTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ServiceAccountAnswerTest, EndsWithTheDescribedResult) {
    const AnswerCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    // The case's script must be empty or start with a comma, since its text is added to the fake's
    // configuration as further members.
    QP_REQUIRE_GOOGLE_PEERS(googleConfig(c.script), false);
    TokenCall out = call(GoogleTestKeys::kAddress, googleTestKeys().jsonKey(), c.tokenIn);
    EXPECT_EQ(out.result, c.result) << logText() << google_->output();
    // An empty buffer means no token. In the cases with a shared drive it also shows that the
    // request text passed in has been replaced.
    EXPECT_EQ(!out.token.empty(), c.token);
    EXPECT_TRUE(logHas(c.logPiece)) << logText();
    // The token travels in the header, never in a URL.
    for (const qp::test::RecordedRequest &request : google_->requests()) {
        // Holds for every request, the token POST included.
        EXPECT_EQ(request.query.find("access_token"), std::string::npos) << request.query;
        if (request.method == "GET") {
            // Only GET requests are checked for the header, since the POST is what fetches the
            // token. The at() call throws when the header is missing, which also fails the test.
            EXPECT_EQ(request.headers.at("Authorization"), "Bearer " + out.token);
        }
    }
}

// The text before the semicolon asks for a shared-drive check and is tried as "Shared" and
// "shared"; the drive's identifier follows it. Result 6 is a refused request, here with status
// 400, and 7 a 200 answer without a token. Result 8 is a drive the fake does not know, where the
// token is still handed back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAccountAnswerTest,
    ::testing::Values(
        AnswerCase{"KnownSharedDrive", "", "Shared;0AJteamdrive9Uk9PVA", 0, true, "Found shared drive 'Team Archive'"},
        AnswerCase{"UnknownSharedDrive", "", "shared;0AJnosuchdrive", 8, true, "QP Error: invalid shared drive"},
        AnswerCase{"TokenRefused",
                   R"(, "script": {"jwt-bearer": [{"status": 400, "json": {"error": "invalid_grant"}}]})", "", 6, false,
                   "QP Error: unable to obtain service account token, error=400"},
        AnswerCase{"AnswerWithoutToken",
                   R"(, "script": {"jwt-bearer": [{"status": 200, "json": {"expires_in": 3599}}]})", "", 7, false,
                   "QP Error: invalid service account token"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::engine::test
