// The values every sign-in computes without a peer: state numbers, PKCE
// pairs, scopes, expiries, the SASL text, escaping, the debug file name.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <set>
#include <string>

#include "engine/services/base64.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/drive_lookup.h"
#include "engine/signin/microsoft_scopes.h"
#include "engine/signin/microsoft_service_account.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "platform/settings.h"

namespace qp::engine {
namespace {

// Calls small value helpers directly and compares their results with fixed text and numbers, so no
// server has to run. Fresh state numbers and PKCE pairs are checked for range, form and
// difference, since their exact values change from run to run. Scope strings come from a table
// with one row per combination of account and choices. Token answers are read from a TransferState
// filled by hand, and cloud settings start from an empty MemorySettings, which shows the built-in
// defaults before one host is overridden.
TEST(SignInState, FreshPositiveNumbersEachTime) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        Result<std::uint32_t> state = newSignInState();
        ASSERT_TRUE(state.ok()) << state.message();
        EXPECT_GT(state.value(), 0u);
        // The upper bound is the largest signed 32-bit value, so the number stays positive if it
        // is held in a signed int.
        EXPECT_LE(state.value(), 0x7fffffffu);
        seen.insert(state.value());
    }
    // Up to three repeats are tolerated: 64 draws must leave at least 61 different values, while a
    // state derived from fixed input would leave one.
    EXPECT_GT(seen.size(), 60u) << "not a hash of anything: a new number per sign-in";
}

TEST(SignInState, PkceFollowsS256) {
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    Result<PkcePair> a = newPkcePair();
    Result<PkcePair> b = newPkcePair();
    ASSERT_TRUE(a.ok() && b.ok());
    // Unpadded Base64 of 32 bytes is 43 characters long: 256 bits at six bits each, rounded up.
    EXPECT_EQ(a->verifier.size(), 43u);
    EXPECT_EQ(a->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(a->challenge, pkceChallenge(a->verifier));
    EXPECT_NE(a->verifier, b->verifier);
}

// The four flags are passed to browserSignInScopes in this order. The rows with d339 set expect
// Group.ReadWrite.All at the end of both scopes.
struct ScopeCase {
    const char *name;
    bool consumer, imap, graph, d339;
    const char *first;
    const char *second;
};

// GoogleTest finds this by overload and prints the row's name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const ScopeCase &c, std::ostream *os) { *os << c.name; }

class BrowserScopes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(BrowserScopes, FollowTheAccountAndTheChoices) {
    const ScopeCase &c = GetParam();
    MicrosoftScopes scopes = browserSignInScopes(c.consumer, c.imap, c.graph, c.d339);
    EXPECT_EQ(scopes.first, c.first);
    EXPECT_EQ(scopes.second, c.second);
}

constexpr const char *kTenantFirst = "offline_access EWS.AccessAsUser.All User.Read Files.ReadWrite.All Mail.Read";
constexpr const char *kTenantSecond = "offline_access User.Read Files.ReadWrite.All Mail.Read";
constexpr const char *kGraph = "offline_access User.Read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite "
                               "Calendars.ReadWrite Contacts.ReadWrite MailboxItem.Read MailboxSettings.ReadWrite";
// This differs from the tenant's refresh scope in ServiceAccount.ExpiryAndImapScopes, which lacks
// the separate offline_access in the middle.
constexpr const char *kTenantImap = "https://outlook.office365.com/offline_access offline_access IMAP.AccessAsUser.All";
constexpr const char *kConsumerImap = "offline_access https://outlook.office.com/IMAP.AccessAsUser.All";

// The rows also fix the precedence: with both imap and graph set, graph wins and IMAP leaves no
// trace. A plain consumer account gets the tenant's second scope twice, so it is never asked for
// EWS access.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserScopes,
    ::testing::Values(
        ScopeCase{"Tenant", false, false, false, false, kTenantFirst, kTenantSecond},
        ScopeCase{"TenantImap", false, true, false, false, kTenantFirst, kTenantImap},
        ScopeCase{"ConsumerImap", true, true, false, false, kConsumerImap, kConsumerImap},
        ScopeCase{"Graph", false, false, true, false, kGraph, kGraph},
        ScopeCase{"GraphOverridesImap", false, true, true, false, kGraph, kGraph},
        ScopeCase{"Consumer", true, false, false, false, kTenantSecond, kTenantSecond},
        ScopeCase{"TenantGroups", false, false, false, true,
                  "offline_access EWS.AccessAsUser.All User.Read Files.ReadWrite.All Mail.Read Group.ReadWrite.All",
                  "offline_access User.Read Files.ReadWrite.All Mail.Read Group.ReadWrite.All"},
        ScopeCase{"ConsumerGroups", true, false, false, true,
                  "offline_access User.Read Files.ReadWrite.All Mail.Read Group.ReadWrite.All",
                  "offline_access User.Read Files.ReadWrite.All Mail.Read Group.ReadWrite.All"}),
    [](const auto &info) { return std::string(info.param.name); });

// A lifetime above 300 seconds is shortened by 300, so 3599 becomes 3299. At 300 or below it is
// kept as it is, because the subtraction would leave nothing or less.
TEST(ServiceAccount, ExpiryAndImapScopes) {
    EXPECT_EQ(serviceAccountExpiry(3599), 3299);
    EXPECT_EQ(serviceAccountExpiry(200), 200);
    // A missing lifetime and a lifetime of zero both give the same default of 3200.
    EXPECT_EQ(serviceAccountExpiry(std::nullopt), 3200);
    EXPECT_EQ(serviceAccountExpiry(300), 300);
    EXPECT_EQ(serviceAccountExpiry(0), 3200);
    EXPECT_EQ(serviceAccountExpiry(5000000000LL), INT_MAX); // more than an int holds: kept at the limit
    EXPECT_EQ(imapRefreshScope(false), "https://outlook.office365.com/offline_access IMAP.AccessAsUser.All");
    EXPECT_EQ(imapRefreshScope(true), "offline_access https://outlook.office.com/IMAP.AccessAsUser.All");
    EXPECT_EQ(imapAppOnlyScope(), "https://outlook.office.com/.default");
}

// Digits in quotes count as a number and a fraction is cut off, so 3599.7 gives 3599. The value
// 9223372036854775808 is one more than a long long can hold and therefore counts as missing, not
// as the limit.
TEST(SignInHttp, TokenAnswerExpiryIsANumberOrMissing) {
    const struct {
        const char *answer;
        std::optional<long long> expiresIn;
    } cases[] = {
        {R"({"access_token":"a","expires_in":3599})", 3599},
        {R"({"access_token":"a","expires_in":"3599"})", 3599},
        {R"({"access_token":"a","expires_in":3599.7})", 3599},
        {R"({"access_token":"a"})", std::nullopt},
        {R"({"access_token":"a","expires_in":"soon"})", std::nullopt},
        // Numbers beyond what a long long holds are no expiry at all.
        {R"({"access_token":"a","expires_in":5.2e101})", std::nullopt},
        {R"({"access_token":"a","expires_in":-1e300})", std::nullopt},
        {R"({"access_token":"a","expires_in":9223372036854775808})", std::nullopt},
        {R"({"access_token":"a","expires_in":"99999999999999999999"})", std::nullopt},
    };
    for (const auto &c : cases) {
        TransferState state;
        ASSERT_TRUE(state.responseBuffer.append(c.answer, std::char_traits<char>::length(c.answer)));
        // No transfer runs here, so the status that readTokenAnswer reports has to be set by hand.
        state.lastHttpStatus = 200;
        const TokenAnswer answer = readTokenAnswer(state);
        // An unusable expiry must not spoil the rest: the answer still counts as JSON and its
        // access token is still read.
        EXPECT_TRUE(answer.json) << c.answer;
        EXPECT_EQ(answer.accessToken, "a") << c.answer;
        EXPECT_EQ(answer.expiresIn, c.expiresIn) << c.answer;
    }
}

TEST(ServiceAccount, SaslTextDecodesToTheXoauth2Form) {
    std::string sasl = xoauth2SaslText("ann@contoso.example", "eyJ0.a+b/c=");
    // The literal is split after \x01 because the "a" of "auth" is a hex digit and would otherwise
    // be read as part of the escape.
    EXPECT_EQ(decodeBase64Text(sasl), std::string("user=ann@contoso.example\x01"
                                                  "auth=Bearer eyJ0.a+b/c=\x01\x01"));
}

TEST(SignInHttp, EscapesFormValuesPathsAndFilterLiterals) {
    // A space becomes %20 and not "+", and "/" is escaped too, so one function serves form values
    // and path segments.
    EXPECT_EQ(percentEscape("a+b&c=d/e f~x"), "a%2Bb%26c%3Dd%2Fe%20f~x");
    EXPECT_EQ(percentEscape(""), "");
    // The quote is doubled first, as a filter literal needs, and then each of the two is escaped,
    // which gives %27%27.
    EXPECT_EQ(filterLiteral("o'neil@x.example"), "o%27%27neil%40x.example");
}

TEST(DriveLookup, DebugFileNamesStayInTheirFolder) {
    EXPECT_EQ(driveDebugFileName("ann@contoso.example"), "msdrives-ann@contoso.example.js");
    // Each ".." turns into two underscores and each "/" into one, so "../../" becomes six. A
    // single dot stays, as the address in the first case shows.
    EXPECT_EQ(driveDebugFileName("../../etc/passwd"), "msdrives-______etc_passwd.js");
    EXPECT_EQ(driveDebugFileName("b!x..y/z"), "msdrives-b!x__y_z.js");
}

TEST(MicrosoftSettings, CloudsDefaultToTheRealServicesAndFollowSettings) {
    platform::MemorySettings settings;
    MicrosoftCloud worldwide = microsoftCloud(settings, "worldwide");
    EXPECT_EQ(worldwide.identityHost, "login.microsoftonline.com");
    EXPECT_EQ(worldwide.graphHost, "graph.microsoft.com");
    EXPECT_EQ(worldwide.appOnlyScope(), "https://graph.microsoft.com/.default");
    // Cloud names are matched without regard to letter case, as "China", "GCCHIGH" and "DoD" show.
    MicrosoftCloud china = microsoftCloud(settings, "China");
    EXPECT_EQ(china.identityHost, "login.microsoftonline.com");
    EXPECT_EQ(china.graphHost, "microsoftgraph.chinacloudapi.cn");
    EXPECT_EQ(microsoftCloud(settings, "dod").appOnlyScope(), "https://dod-graph.microsoft.us/.default");
    EXPECT_EQ(microsoftCloud(settings, "GCCHIGH").graphHost, "graph.microsoft.us");
    // An unknown cloud name falls back to the worldwide Graph host instead of failing.
    EXPECT_EQ(microsoftCloud(settings, "mars").graphHost, "graph.microsoft.com");
    // The setting replaces the default for the DoD cloud, and the host may carry a port, which
    // lets a local server stand in.
    settings.set("MicrosoftGraphHostDod", "127.0.0.1:4443");
    EXPECT_EQ(microsoftCloud(settings, "DoD").graphHost, "127.0.0.1:4443");
    MicrosoftApplication application = microsoftApplication(settings);
    EXPECT_EQ(application.clientId, "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4");
    EXPECT_EQ(application.workSecret.size(), 34u);
    EXPECT_EQ(application.consumerSecret.size(), 40u);
}

} // namespace
} // namespace qp::engine
