// The job parameter list: splitting, the switch rule, percent-decoding,
// trimming, the 100-token limit, over-long tokens, and reading tokens back.
#include <gtest/gtest.h>

#include "engine/job/engine_job.h"
#include "engine/job/job_parameters.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_job.h"

namespace qp::engine {
namespace {

// Pairs a raw parameter string, with "^" between its tokens, with the list it must yield. The name
// becomes the suffix of the generated test, so it has to be unique and may hold only letters,
// digits and underscores.
struct ListCase {
    const char *name;
    const char *parameters;
    std::vector<std::string> tokens;
};

class ParameterListTest : public ::testing::TestWithParam<ListCase> {};

// The problem list must stay empty for every row: dropping an empty token or keeping a malformed
// percent sequence is normal and is not reported.
TEST_P(ParameterListTest, StoresTheTokens) {
    JobParameterList list;
    ProblemList problems;
    buildJobParameterList(list, GetParam().parameters, kMaxTokenLength, problems);
    EXPECT_EQ(list.tokens, GetParam().tokens);
    EXPECT_TRUE(problems.empty());
}

// Switches are stored in upper case, other tokens are percent-decoded and trimmed. Values after
// /PROXY, /FILTER and /EAA stay undecoded until the next switch: /EAA protects both a%2Eb and
// c%2Ed, then /WT ends that and e%2Ef becomes e.f. A path is no switch, so /etc/proxy%20file after
// /PROXY is still protected. "/PROXY " with a trailing blank is stored as /PROXY, yet its value
// %41 is decoded to A. Trimming follows decoding, which is why %20x%20 ends up as x.
const ListCase kListCases[] = {
    {"proxy_value_not_decoded", "/proxy^%41b^/d20^x%41", {"/PROXY", "%41b", "/D20", "xA"}},
    {"empty_tokens_dropped", "^^a^^b^", {"a", "b"}},
    {"paths_stay_values", "/home/ann/box.trf^/debug ", {"/home/ann/box.trf", "/DEBUG"}},
    {"blank_before_slash", " /debug^x", {"/debug", "x"}},
    {"filter_and_eaa_values_not_decoded",
     "/filter^subject=50%25^/EAA^a%2Eb^c%2Ed^/WT^e%2Ef",
     {"/FILTER", "subject=50%25", "/EAA", "a%2Eb", "c%2Ed", "/WT", "e.f"}},
    {"proxy_with_trailing_blank_decodes", "/PROXY ^%41", {"/PROXY", "A"}},
    {"value_after_path_still_undecoded", "/PROXY^/etc/proxy%20file", {"/PROXY", "/etc/proxy%20file"}},
    {"percent_without_hex_stays", "100%^%zz^%4", {"100%", "%zz", "%4"}},
    {"decoded_nul_ends_token", "ab%00cd", {"ab"}},
    {"trimmed_both_ends", "\t value \r\n^%20x%20", {"value", "x"}},
    {"switch_with_equals_is_upper_cased", "/log=/tmp/a^/x/y=1", {"/LOG=/TMP/A", "/x/y=1"}},
    {"slash_digit_is_no_switch", "/1abc", {"/1abc"}},
};

INSTANTIATE_TEST_SUITE_P(Strings, ParameterListTest, ::testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParameterList, KeepsTheFirstHundredTokens) {
    std::string text;
    // Yields t0 to t119, so the hundredth token is t99 and twenty are left over.
    for (int i = 0; i < 120; ++i)
        text += "t" + std::to_string(i) + "^";
    JobParameterList list;
    ProblemList problems;
    int seen = 0;
    // The callback runs once for each token taken, which lets the count show that the work stops
    // at the limit and does not merely stop storing.
    buildJobParameterList(list, text, kMaxTokenLength, problems, [&](std::string_view) { ++seen; });
    ASSERT_EQ(list.tokens.size(), kMaxJobParameters);
    EXPECT_EQ(list.tokens.back(), "t99");
    EXPECT_EQ(seen, 100) << "tokens after the hundredth are not compared either";
    // With the list full, a direct AddJobParameter is refused as well and reports this by
    // returning false.
    EXPECT_FALSE(AddJobParameter(list, "/D135", true, problems));
}

TEST(ParameterList, OverlongTokenIsRefusedWithoutQuotingIt) {
    // One character more than the 1023 allowed.
    std::string secret(1024, 's');
    JobParameterList list;
    ProblemList problems;
    // A refused token does not end the parsing: /DEBUG after it is still stored. The message names
    // the token by its position, counted from 1, and its length, so a password never reaches the
    // log.
    buildJobParameterList(list, "/PASSWORD^" + secret + "^/DEBUG", kMaxTokenLength, problems);
    EXPECT_EQ(list.tokens, (std::vector<std::string>{"/PASSWORD", "/DEBUG"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "QP Error: job parameter 2 is 1024 characters long, more than the 1023 allowed; it is ignored");

    // A token that decodes to the limit fits.
    list.tokens.clear();
    problems.clear();
    // The encoded text is 3 * 1023 = 3069 characters long, yet it is accepted, because the length
    // is measured after decoding.
    std::string encoded;
    for (int i = 0; i < 1023; ++i)
        encoded += "%41";
    buildJobParameterList(list, encoded, kMaxTokenLength, problems);
    ASSERT_EQ(list.tokens.size(), 1u);
    EXPECT_EQ(list.tokens[0], std::string(1023, 'A'));
}

// A switch is a slash followed by a letter. A second slash makes the token a path unless "=" or
// ":" comes before it: /LOG=/tmp/x is a switch, /a/b=c is not. A leading blank rules a switch out,
// a trailing one does not.
TEST(ParameterList, SwitchRule) {
    struct Row {
        const char *token;
        bool isSwitch;
    } rows[] = {{"/DEBUG", true},      {"/D251", true},     {"/ln", true},      {"/home/ann/mail.trf", false},
                {"/LOG=/tmp/x", true}, {"/F:/tmp/x", true}, {"/a/b=c", false},  {"/", false},
                {"/1", false},         {"DEBUG", false},    {" /DEBUG", false}, {"/DEBUG ", true}};
    for (const auto &row : rows)
        EXPECT_EQ(isSwitchToken(row.token), row.isSwitch) << row.token;
}

class ParameterExportsTest : public test::EngineTest {};

TEST_F(ParameterExportsTest, GetParmReadsTokensBack) {
    currentJob().parameters.tokens = {"/DEBUG", "not applicable  ", "value \t"};
    // Filled beforehand so that the empty string after the call with index 3 proves that
    // com_GetParm clears the buffer when there is no such token.
    char buffer[1024] = "junk";
    EXPECT_EQ(com_GetParm(0, buffer), 1);
    EXPECT_STREQ(buffer, "/DEBUG");
    // "not applicable" is handed back as /NotApplicable, even with blanks behind it. Other tokens
    // only lose their trailing blanks and tabs.
    EXPECT_EQ(com_GetParm(1, buffer), 1);
    EXPECT_STREQ(buffer, "/NotApplicable");
    EXPECT_EQ(com_GetParm(2, buffer), 1);
    EXPECT_STREQ(buffer, "value");
    EXPECT_EQ(com_GetParm(3, buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(com_GetParm(-1, buffer), 0);
}

TEST_F(ParameterExportsTest, UpdateParamsRebuildsWithItsLimits) {
    currentJob().log.settings.html = false;
    currentJob().switches.wrapWidth = 60;
    // The new string replaces the whole list, and the empty token before the first "^" is dropped.
    // /WT^72 enters the list although the wrap width of 60 set above stays in force.
    EXPECT_EQ(com_UpdateParams("^/d318^/WT^72^/PROXY^~6f7474^x"), 0);
    EXPECT_EQ(currentJob().parameters.tokens,
              (std::vector<std::string>{"/D318", "/WT", "72", "/PROXY", "~6f7474", "x"}));
    EXPECT_FALSE(currentJob().switches.systemBrowser);
    // The list keeps the proxy value as it was passed, while the switch and the globals both
    // receive its converted form. The two copies have to agree.
    EXPECT_EQ(currentJob().switches.proxy, "hwa");
    EXPECT_EQ(currentJob().globals.proxy, "hwa");
    EXPECT_EQ(currentJob().switches.wrapWidth, 60) << "other switches are not read again";

    // Tokens of more than 511 characters are refused; so is a string of more
    // than 2047, which leaves the list as it was.
    std::string text = "/D318^" + std::string(512, 'y') + "^z";
    // The return value is 0 after a refusal too, so a caller learns of one only from the log. The
    // 512-character token is left out and its neighbours are stored.
    EXPECT_EQ(com_UpdateParams(text.c_str()), 0);
    EXPECT_EQ(currentJob().parameters.tokens, (std::vector<std::string>{"/D318", "z"}));
    EXPECT_EQ(com_UpdateParams(std::string(2048, 'q').c_str()), 0);
    EXPECT_EQ(currentJob().parameters.tokens, (std::vector<std::string>{"/D318", "z"}));
    // One error for the overlong token and one for the overlong string.
    EXPECT_EQ(currentJob().log.errorCount, 2);
    std::string log = logText();
    EXPECT_NE(log.find("QP Error: job parameter 2 is 512 characters long, more than the 511 allowed"),
              std::string::npos);
    EXPECT_NE(log.find("QP Error: a parameter string of 2048 characters is longer than the 2047 allowed"),
              std::string::npos);
}

} // namespace
} // namespace qp::engine
