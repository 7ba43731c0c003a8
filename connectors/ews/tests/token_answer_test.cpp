// Token answers: the tokens and lifetime taken from them, the refused and
// malformed ones reported with the account and never leaving an earlier
// token in place, and the response files read with their limit.
#include <gtest/gtest.h>

#include <string>

#include "connectors/ews/token_answer.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Checks the way from a sign-in server's JSON to the token strings a caller holds.
// parseTokenAnswer yields either a TokenAnswer or a message, and readTokenAnswerFile does the same
// for a file, putting the file name before the message. takeTokenAnswer receives that result,
// updates the caller's strings and logs a failure under the account. The log is read back through
// an EngineJob, which therefore has to exist before takeTokenAnswer is called.
TEST(TokenAnswer, TakesTheTokensAndTheLifetime) {
    const std::string longToken(12000, 'a'); // longer than any cut the tokens once had
    // The neighbouring raw literals join at compile time, so the + has a std::string on its right
    // and builds one text.
    Result<TokenAnswer> answer = parseTokenAnswer(R"({"token_type":"Bearer","scope":"x","expires_in":3599,)"
                                                  R"("ext_expires_in":3599,"access_token":")" +
                                                  longToken + R"(","refresh_token":"0.AX-r_1"})");
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_EQ(answer->accessToken, longToken);
    EXPECT_EQ(answer->refreshToken, "0.AX-r_1");
    EXPECT_EQ(answer->expiresIn, 3599);

    Result<TokenAnswer> bare = parseTokenAnswer(R"({"access_token":"eyJ0"})");
    ASSERT_TRUE(bare) << bare.message();
    EXPECT_EQ(bare->refreshToken, "");
    // A missing lifetime stays unset instead of becoming 0, because tokenLifetimeSeconds treats
    // them differently: no value gives 3200 seconds, while 0 gives 0.
    EXPECT_FALSE(bare->expiresIn.has_value());
}

TEST(TokenAnswer, RefusesAnswersWithoutAUsableToken) {
    struct Case {
        const char *json;
        const char *reason;
    };
    // Each row expects the full message. The server's short error code is quoted in it, but the
    // longer error_description is left out. A lifetime must be a JSON number: the string "3599" is
    // refused even though its digits would parse, and so is true.
    const Case cases[] = {
        {R"({"token_type":"Bearer","expires_in":3599})", "the token answer holds no \"access_token\""},
        {R"({"error":"invalid_grant","error_description":"AADSTS70000: refused"})",
         "the token answer holds no \"access_token\" (error \"invalid_grant\")"},
        {R"({"access_token":""})", "the token answer holds no \"access_token\""},
        {R"({"access_token":42})", "the token answer holds no \"access_token\""},
        {"<html><body>Service Unavailable</body></html>", "the token answer is not a JSON object"},
        {"", "the token answer is not a JSON object"},
        {R"({"access_token":"eyJ0")", "the token answer is not a JSON object"},
        {R"(["access_token"])", "the token answer is not a JSON object"},
        {R"({"access_token":"eyJ0","expires_in":"3599"})",
         "\"expires_in\" of the token answer is not a number of seconds"},
        {R"({"access_token":"eyJ0","expires_in":true})",
         "\"expires_in\" of the token answer is not a number of seconds"},
    };
    for (const Case &c : cases) {
        Result<TokenAnswer> answer = parseTokenAnswer(c.json);
        EXPECT_FALSE(answer) << c.json;
        EXPECT_EQ(answer.message(), c.reason) << c.json;
    }
}

// The access token and the refresh token fare differently on failure: the first is emptied, so
// that an expired one is not sent again, while the second is kept for another attempt.
TEST(TokenAnswer, AFailedAnswerNamesTheAccountAndKeepsNoStaleToken) {
    test::EngineJob job;
    std::string accessToken = "old-access-token";
    std::string refreshToken = "old-refresh-token";
    EXPECT_FALSE(takeTokenAnswer("anna@contoso.example", parseTokenAnswer(R"({"expires_in":3599})"), accessToken,
                                 &refreshToken));
    EXPECT_EQ(accessToken, "");
    EXPECT_EQ(refreshToken, "old-refresh-token"); // still the one to try next
    EXPECT_TRUE(job.logHas("QP Error: Microsoft sign-in of anna@contoso.example: the token answer holds no "
                           "\"access_token\""));

    accessToken = "old-access-token";
    // This answer does carry an access token, but its bad lifetime refuses the whole of it: the
    // string ends up empty, not "new". The null pointer stands for a caller that keeps no refresh
    // token.
    EXPECT_FALSE(takeTokenAnswer("bert@contoso.example", parseTokenAnswer(R"({"access_token":"new","expires_in":"x"})"),
                                 accessToken, nullptr));
    EXPECT_EQ(accessToken, "");
    EXPECT_TRUE(job.logHas("QP Error: Microsoft sign-in of bert@contoso.example: \"expires_in\" of the token answer "
                           "is not a number of seconds"));

    const std::optional<TokenAnswer> taken =
        takeTokenAnswer("anna@contoso.example", parseTokenAnswer(R"({"access_token":"new","refresh_token":"next"})"),
                        accessToken, &refreshToken);
    ASSERT_TRUE(taken);
    EXPECT_EQ(accessToken, "new");
    EXPECT_EQ(refreshToken, "next");
    // An answer without a refresh token leaves the one in hand.
    ASSERT_TRUE(takeTokenAnswer("anna@contoso.example", parseTokenAnswer(R"({"access_token":"newer"})"), accessToken,
                                &refreshToken));
    EXPECT_EQ(accessToken, "newer");
    EXPECT_EQ(refreshToken, "next");
    // Searches the log of all four calls for token values. "new" also finds "newer", and would
    // find a harmless word such as "renewed", so a log text added to this path must avoid those
    // letters or the token here must change.
    for (const std::string &line : job.logLines()) {
        EXPECT_EQ(line.find("old-access-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("new"), std::string::npos) << line;
    }
}

TEST(TokenAnswer, ReadsResponseFilesUpToTheLimit) {
    test::TempDir folder;
    test::writeFile(folder.file("code.tmp"), R"({"access_token":"eyJ0","expires_in":3599})");
    Result<TokenAnswer> answer = readTokenAnswerFile(folder.file("code.tmp"));
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_EQ(answer->accessToken, "eyJ0");

    // The token alone fills the limit, and the 19 characters of JSON around it push the file over.
    // The JSON is well formed, so only its length can be the reason for the refusal.
    test::writeFile(folder.file("big.tmp"), R"({"access_token":")" + std::string(kTokenAnswerLimit, 'a') + R"("})");
    Result<TokenAnswer> big = readTokenAnswerFile(folder.file("big.tmp"));
    EXPECT_FALSE(big);
    EXPECT_EQ(big.message(), folder.file("big.tmp") + ": the token answer is longer than 250000 bytes");

    test::writeFile(folder.file("page.tmp"), "<html>502 Bad Gateway</html>");
    Result<TokenAnswer> page = readTokenAnswerFile(folder.file("page.tmp"));
    EXPECT_EQ(page.message(), folder.file("page.tmp") + ": the token answer is not a JSON object");

    // A file that cannot be opened is reported with the system's text for the error, not as a
    // malformed answer.
    Result<TokenAnswer> missing = readTokenAnswerFile(folder.file("none.tmp"));
    EXPECT_EQ(missing.message(), folder.file("none.tmp") + ": No such file or directory");
}

} // namespace
} // namespace qp::ews
