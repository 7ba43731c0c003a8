// OneDrive lookups against the fake identity platform and Graph: each
// cloud's hosts and scope, drives by address and by identifier, the
// refresh-token flow, and the /RCDEBUG file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/signin/tests/signin_fixture.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

constexpr const char *kSeededRefreshToken = "M.R3_BAY.seeded-ann";

// `script` lands right after the closing brace of the token map, so it must be empty or start with
// a comma, as in `, "script": {...}`.
std::string configWith(const std::string &script) {
    return identityConfig(std::string(R"(, "refresh_tokens": {")") + kSeededRefreshToken +
                          R"(": "ann@contoso.example"})" + script);
}

// The result starts at -1, a value that differs from the 0 and 1 the tests expect.
struct DrivesCall {
    int result = -1;
    std::string tenant, clientId, clientSecret, drives, tokenAnswer;
};

class DriveLookupTest : public SignInTest {
protected:
    // Makes one call through the C interface the way a host program would: fixed buffers go in
    // filled, and whatever the call left in them comes back as strings.
    DrivesCall lookUp(const std::string &tenant, const std::string &refreshToken, const std::string &cloud,
                      const std::string &user, const std::string &drives = "") {
        // The buffers are zero-filled because std::string::copy writes no terminator. It does not
        // know the buffer's size either, so the arguments must be shorter than the buffers.
        std::vector<char> tenantBuffer(SignInNameBufferSize, '\0');
        std::vector<char> idBuffer(SignInNameBufferSize, '\0');
        std::vector<char> secretBuffer(SignInNameBufferSize, '\0');
        std::vector<char> drivesBuffer(SignInBufferSize, '\0');
        std::vector<char> answerBuffer(SignInBufferSize, '\0');
        tenant.copy(tenantBuffer.data(), tenant.size());
        // An empty tenant leaves the client identifier and secret empty as well. The tests of the
        // refresh-token flow call it this way and expect the engine to fill in all three.
        if (!tenant.empty()) {
            std::string(kAppId).copy(idBuffer.data(), std::string(kAppId).size());
            std::string(kAppSecret).copy(secretBuffer.data(), std::string(kAppSecret).size());
        }
        drives.copy(drivesBuffer.data(), drives.size());
        DrivesCall call;
        call.result = com_GetM365Drives(tenantBuffer.data(), idBuffer.data(), secretBuffer.data(), refreshToken.c_str(),
                                        cloud.c_str(), user.c_str(), drivesBuffer.data(), answerBuffer.data());
        call.tenant = tenantBuffer.data();
        call.clientId = idBuffer.data();
        call.clientSecret = secretBuffer.data();
        call.drives = drivesBuffer.data();
        call.tokenAnswer = answerBuffer.data();
        return call;
    }
};

// Listeners of the fake: 0 worldwide identity, 1 worldwide Graph, 2 US
// Government identity, 3 GCC High Graph, 4 DoD Graph, 5 China's Graph.
struct CloudCase {
    const char *name;
    const char *cloud;
    int identity; // listener that must get the token request
    int graph;    // listener that must get the Graph requests
    const char *scope;
};

// GoogleTest calls this to show the parameter; otherwise it would print the struct's raw bytes.
void PrintTo(const CloudCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface is used rather than TestWithParam because the fixture already inherits
// ::testing::Test through SignInTest.
class DriveCloudTest : public DriveLookupTest, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(DriveCloudTest, AsksEachCloudsHostsForItsScope) {
    const CloudCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 6, false);
    // GCC High and DoD share identity listener 2 and are told apart by their Graph hosts. No
    // identity host is set for China, whose case expects the worldwide listener 0.
    settings_.set("MicrosoftIdentityHost", fake_->host(0));
    settings_.set("MicrosoftGraphHost", fake_->host(1));
    settings_.set("MicrosoftIdentityHostGccHigh", fake_->host(2));
    settings_.set("MicrosoftGraphHostGccHigh", fake_->host(3));
    settings_.set("MicrosoftIdentityHostDod", fake_->host(2));
    settings_.set("MicrosoftGraphHostDod", fake_->host(4));
    settings_.set("MicrosoftGraphHostChina", fake_->host(5));

    // The entry already in the drives text must survive, with the new one appended behind it.
    DrivesCall call = lookUp("contoso.example", "", c.cloud, "ann@contoso.example", "x|y;");
    ASSERT_EQ(call.result, 1) << logText();
    EXPECT_EQ(call.drives, "x|y;business|b!ann-drive;");
    std::vector<qp::test::RecordedRequest> sent = fake_->requests();
    // An assertion that stops the test, since the lines below index four requests.
    ASSERT_EQ(sent.size(), 4u) << "token, user, principal name, drive";
    EXPECT_EQ(sent[0].path, "/contoso.example/oauth2/v2.0/token");
    EXPECT_EQ(sent[0].headers["Host"], fake_->host(c.identity));
    // The "&" on both sides makes the search match the whole field, so a longer scope that merely
    // starts the same way would fail.
    EXPECT_NE(sent[0].body.find("&scope=" + percentEscape(c.scope) + "&"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("&client_secret=" + percentEscape(kAppSecret) + "&"), std::string::npos);
    // Starts at 1 because request 0 fetches the token and cannot carry it yet.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].headers["Host"], fake_->host(c.graph)) << sent[i].path;
        EXPECT_EQ(sent[i].headers["Authorization"].rfind("Bearer eyJ0", 0), 0u);
    }
    EXPECT_EQ(sent[1].path, "/beta/users/ann%40contoso.example");
    EXPECT_EQ(sent[2].path, "/v1.0/users");
    // The quotes around the literal stay plain, while the spaces and the "@" inside the filter are
    // escaped.
    EXPECT_EQ(sent[2].query, "$filter=mail%20eq%20'ann%40contoso.example'&$select=userPrincipalName");
    EXPECT_EQ(sent[3].path, "/v1.0/users/ann%40contoso.example/drive");
    EXPECT_TRUE(logHas("OneDrive: name=OneDrive, type=business, id=b!ann-drive"));
    EXPECT_TRUE(logHas("Logged on as user Ann Lee (ann@contoso.example)"));
}

// The cloud names come in mixed case, and the unknown name "mars" must behave like "worldwide".
// China differs from worldwide only in its Graph listener; the scope stays the same. The last
// argument makes each case's name part of the test's name, so the names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveCloudTest,
    ::testing::Values(CloudCase{"Worldwide", "worldwide", 0, 1, "https://graph.microsoft.com/.default"},
                      CloudCase{"GccHigh", "GCCHIGH", 2, 3, "https://graph.microsoft.us/.default"},
                      CloudCase{"Dod", "dod", 2, 4, "https://dod-graph.microsoft.us/.default"},
                      CloudCase{"China", "China", 0, 5, "https://graph.microsoft.com/.default"},
                      CloudCase{"UnknownIsWorldwide", "mars", 0, 1, "https://graph.microsoft.com/.default"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DriveLookupTest, DriveIdentifierReplacesTheDrivesText) {
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 1, false);
    // A drive identifier in place of an address replaces the text handed in instead of adding to
    // it, and the result has no closing semicolon.
    DrivesCall known = lookUp("contoso.example", "", "worldwide", "b!team-library", "business|b!ann-drive;");
    EXPECT_EQ(known.result, 1) << logText();
    EXPECT_EQ(known.drives, "documentLibrary|b!team-library");
    EXPECT_TRUE(logHas("Attempting to validate Microsoft drive"));
    DrivesCall unknown = lookUp("contoso.example", "", "worldwide", "b!gone/../x", "keep;");
    EXPECT_EQ(unknown.result, 0);
    EXPECT_EQ(unknown.drives, "keep;") << "changed only on success";
    // The slashes inside the identifier arrive as %2F, so the identifier stays one path segment
    // and "../" cannot lead to another resource.
    EXPECT_EQ(fake_->requests().back().path, "/v1.0/drives/b%21gone%2F..%2Fx");
}

// Two lookups into one drives text leave two entries; an address with a
// quote reaches the filter with the quote doubled.
TEST_F(DriveLookupTest, TwoLookupsLeaveTwoEntries) {
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 1, false);
    DrivesCall first = lookUp("contoso.example", "", "worldwide", "ann@contoso.example");
    ASSERT_EQ(first.result, 1) << logText();
    // The first call's output is this call's input, which is how a caller gathers several drives
    // in one text.
    DrivesCall second = lookUp("contoso.example", "", "worldwide", "o'neil@contoso.example", first.drives);
    ASSERT_EQ(second.result, 1) << logText();
    EXPECT_EQ(second.drives, "business|b!ann-drive;business|b!dee-drive;");
    // The fake has recorded the requests of both lookups, so the loop looks for the quoted filter
    // in any of them.
    bool quoted = false;
    for (const qp::test::RecordedRequest &request : fake_->requests())
        quoted =
            quoted || request.query == "$filter=mail%20eq%20'o%27%27neil%40contoso.example'&$select=userPrincipalName";
    EXPECT_TRUE(quoted);
    // The drive is asked for under the principal name that the filter request found, dee.oneil,
    // not under the address given.
    EXPECT_EQ(fake_->requests().back().path, "/v1.0/users/dee.oneil%40contoso.example/drive");
}

TEST_F(DriveLookupTest, RefreshFlowNamesTheBuiltInApplication) {
    QP_REQUIRE_SIGNIN_PEERS(configWith(""), 1, false);
    // Makes the lookup write the drive's JSON to the file checked at the end of this test.
    job().switches.rcDebug = true;
    DrivesCall call = lookUp("", kSeededRefreshToken, "worldwide", "ann@contoso.example");
    ASSERT_EQ(call.result, 1) << logText();
    // The tenant, identifier and secret went in empty, so these values were written by the call.
    EXPECT_EQ(call.tenant, "common");
    EXPECT_EQ(call.clientId, kClientId);
    EXPECT_EQ(call.clientSecret, kWorkSecret);
    EXPECT_EQ(call.drives, "business|b!ann-drive;");
    EXPECT_EQ(call.tokenAnswer.rfind("{\"token_type\":\"Bearer\"", 0), 0u) << call.tokenAnswer;
    EXPECT_NE(call.tokenAnswer.find("\"refresh_token\":"), std::string::npos);
    std::vector<qp::test::RecordedRequest> tokens = requestsTo("/oauth2/v2.0/token");
    // The flow asks for a token twice: first with the caller's refresh token, then with the one
    // from the first answer.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0].body.find(std::string("&refresh_token=") + kSeededRefreshToken + "&"), std::string::npos);
    EXPECT_EQ(tokens[1].body.find(kSeededRefreshToken), std::string::npos) << "the second uses the new token";
    EXPECT_NE(tokens[1].body.find("&scope=offline_access%20user.read%20Files.ReadWrite.All&"), std::string::npos);
    // A failed listing of users is no failure of the lookup: the result above is still 1 and the
    // drive was found.
    EXPECT_TRUE(logHas("Unable to get UPN name, using default value")) << "a user's token cannot list users";

    const std::string debugFile = dir_.path() + "data/debug/msdrives-ann@contoso.example.js";
    // The tabs and line breaks show cJSON's formatted print, unlike the compact token answer
    // checked above.
    EXPECT_EQ(qp::test::readFile(debugFile).rfind("{\n\t\"id\":\t\"b!ann-drive\"", 0), 0u)
        << qp::test::readFile(debugFile);
    EXPECT_TRUE(logHas("QP Info: printed " + debugFile));
}

TEST_F(DriveLookupTest, NoRefreshTokenInTheAnswerEndsBeforeTheSecondRequest) {
    // The script makes the fake leave "refresh_token" out of its first answer to that grant, so
    // the second request would have nothing to send.
    QP_REQUIRE_SIGNIN_PEERS(configWith(R"(, "script": {"refresh_token": [{"omit": ["refresh_token"]}]})"), 1, false);
    DrivesCall call = lookUp("", kSeededRefreshToken, "worldwide", "ann@contoso.example", "keep;");
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.drives, "keep;");
    // One request shows that the flow stopped at the first answer. The drives text above is
    // unchanged for the same reason.
    EXPECT_EQ(requestsTo("/oauth2/v2.0/token").size(), 1u);
    EXPECT_EQ(call.tenant, "common") << "the credentials were written before the failure";
    EXPECT_TRUE(logHas("Successfully retrieved authentication token"));
}

TEST_F(DriveLookupTest, ConsumerDriveIsTheSignedInUsersOwn) {
    QP_REQUIRE_SIGNIN_PEERS(identityConfig(R"(, "refresh_tokens": {"M.R3_BAY.carl": "carl@outlook.com"})"), 1, false);
    DrivesCall call = lookUp("", "M.R3_BAY.carl", "worldwide", "Carl@Outlook.com");
    ASSERT_EQ(call.result, 1) << logText();
    EXPECT_EQ(call.drives, "personal|c0ffee0000000003;");
    // A consumer account's drive is asked for through /me, not through /users/ and the address as
    // in the work-account tests.
    EXPECT_EQ(fake_->requests().back().path, "/v1.0/me/drive");
}

} // namespace
} // namespace qp::engine::test
