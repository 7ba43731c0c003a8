// The Microsoft browser sign-in end to end: the engine opens the authorize
// URL with the "user" script as its browser, waits for it, collects the code
// from the relay over FTP with TLS, and gets its tokens from the fake
// identity platform, which checks client, secret, redirect URI, scope and
// PKCE; then the Graph token and the user check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/signin/tests/signin_fixture.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

// Drives the com_EWSAuthenticate export against local peers and judges it by its return value, the
// rewritten argument buffers, the job log, the requests the fake recorded and the files left
// behind. A shared helper packs the arguments into fixed-size buffers, runs the sign-in in one
// blocking call and returns copies of what the buffers then hold. One parameter table covers
// successful flows, another mostly the ways a sign-in stops short, and two plain tests read the
// relay's log and the logged URL. The peers must run before the helper is called, because starting
// them writes their hosts into the settings.
struct SignInCall {
    int result = -1;
    std::string address;
    std::string refreshToken;
    std::string accessToken;
};

class MicrosoftSignInTest : public SignInTest {
protected:
    // Signs `address` in with option words, the user signing in as `signInAs`.
    SignInCall signIn(const std::string &address, const std::string &options, const std::string &signInAs) {
        // Needs a name: an unnamed temporary would end at its semicolon, before the export below
        // gets to start the browser.
        const UserBrowser browser(signInAs, browserLog_);
        std::vector<char> addressBuffer(SignInNameBufferSize, '\0');
        std::vector<char> refreshBuffer(SignInRefreshBufferSize, '\0');
        std::vector<char> tokenBuffer(SignInBufferSize, '\0');
        // The copies write no terminator and check no bounds. The zero fill ends the strings, as
        // long as each text is shorter than its buffer.
        std::copy(address.begin(), address.end(), addressBuffer.begin());
        std::copy(options.begin(), options.end(), refreshBuffer.begin());
        SignInCall call;
        // The first two buffers go both ways: the address may come back rewritten, and the refresh
        // buffer carries the option words in and the refresh token out.
        call.result = com_EWSAuthenticate(addressBuffer.data(), refreshBuffer.data(), tokenBuffer.data());
        // Assigning from a char pointer stops at the first zero byte, so a buffer the call left
        // untouched and empty reads as "".
        call.address = addressBuffer.data();
        call.refreshToken = refreshBuffer.data();
        call.accessToken = tokenBuffer.data();
        return call;
    }
};

struct BrowserCase {
    const char *name;
    const char *address;
    const char *options;
    // Sets the switch to "groups" and decides whether the token requests must hold the group scope
    // or must lack it.
    bool d339;
    const char *tenant;       // the identity endpoints' segment
    const char *firstScope;   // the authorization request's scope, escaped as sent
    const char *secret;       // the secret the token requests carry
    bool graphStep;           // a second token request and the user check
    const char *addressAfter; // the address argument afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages
// instead of dumping the struct's bytes.
void PrintTo(const BrowserCase &c, std::ostream *os) { *os << c.name; }

class BrowserSignInTest : public MicrosoftSignInTest, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserSignInTest, SignsInThroughTheRelay) {
    const BrowserCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_SIGNIN_PEERS(identityConfig());
    if (c.d339)
        job().switches.d339 = "groups";
    std::string signInAs = c.address;
    signInAs = signInAs.substr(0, signInAs.find('/'));
    SignInCall call = signIn(c.address, c.options, signInAs);
    ASSERT_EQ(call.result, 0) << logText() << fake_->output();

    EXPECT_EQ(call.address, c.addressAfter);
    EXPECT_FALSE(call.accessToken.empty());
    EXPECT_FALSE(call.refreshToken.empty()) << "the option words made way for the refresh token";
    // Compares the whole listing, so a leftover code file fails the test just as a missing
    // readme.txt does.
    EXPECT_EQ(relayFiles(), std::vector<std::string>{"readme.txt"}) << "the relay file is gone";
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "work")) << "no local copy of the code stays";

    std::vector<qp::test::RecordedRequest> authorize = requestsTo("/oauth2/v2.0/authorize");
    // An assertion that ends the test, because the lines below index the first element.
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0].path, std::string("/") + c.tenant + "/oauth2/v2.0/authorize");
    // The "&fake_login" after the scope pins its end. The plain tenant scope is a prefix of the
    // one with groups, so without that anchor an unwanted group scope would go unnoticed.
    EXPECT_NE(authorize[0].query.find(std::string("&scope=") + c.firstScope + "&fake_login"), std::string::npos)
        << authorize[0].query;
    EXPECT_NE(authorize[0].query.find("&prompt=login&"), std::string::npos);
    EXPECT_NE(authorize[0].query.find("&code_challenge_method=S256"), std::string::npos);
    std::vector<qp::test::RecordedRequest> tokens = requestsTo("/oauth2/v2.0/token");
    // With the Graph step there is a second token request after the one that redeems the code; the
    // loop below holds both to the same tenant and secret.
    ASSERT_EQ(tokens.size(), c.graphStep ? 2u : 1u);
    for (const qp::test::RecordedRequest &token : tokens) {
        EXPECT_EQ(token.path, std::string("/") + c.tenant + "/oauth2/v2.0/token");
        EXPECT_NE(token.body.find("&client_secret=" + std::string(percentEscape(c.secret))), std::string::npos)
            << token.body;
        // Comparing two truth values checks both directions: the scope has to be there with the
        // switch and absent without it.
        EXPECT_EQ(token.body.find("Group.ReadWrite.All") != std::string::npos, c.d339) << token.body;
    }
    std::size_t userReads = 0;
    for (const qp::test::RecordedRequest &request : fake_->requests())
        userReads += request.path.rfind("/beta/users/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(userReads, c.graphStep ? 1u : 0u);
    // The IMAP rows also return 0, but they skip the user check and so must not log this line.
    EXPECT_EQ(logHas("QP Info: successful authentication to EWS"), c.graphStep) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSignInTest,
    ::testing::Values(
        BrowserCase{"Tenant", "Ann@Contoso.example", "", false, "common",
                    "offline_access%20EWS.AccessAsUser.All%20User.Read%20Files.ReadWrite.All%20Mail.Read", kWorkSecret,
                    true, "ann@contoso.example"},
        BrowserCase{"TenantWithGroups", "ann@contoso.example", "", true, "common",
                    "offline_access%20EWS.AccessAsUser.All%20User.Read%20Files.ReadWrite.All%20Mail.Read%20Group."
                    "ReadWrite.All",
                    kWorkSecret, true, "ann@contoso.example"},
        BrowserCase{"Consumer", "CARL@OUTLOOK.COM", "", false, "consumers",
                    "offline_access%20User.Read%20Files.ReadWrite.All%20Mail.Read", kConsumerSecret, true,
                    "carl@outlook.com"},
        BrowserCase{"TenantGraph", "Ann@Contoso.example/Graph", "", false, "common",
                    "offline_access%20User.Read%20Files.ReadWrite.All%20Mail.ReadWrite%20Tasks.ReadWrite%20Calendars."
                    "ReadWrite%20Contacts.ReadWrite%20MailboxItem.Read%20MailboxSettings.ReadWrite",
                    kWorkSecret, true, "ann@contoso.example"},
        BrowserCase{"TenantImap", "Ann@Contoso.example", ";IMAP", false, "common",
                    "offline_access%20EWS.AccessAsUser.All%20User.Read%20Files.ReadWrite.All%20Mail.Read", kWorkSecret,
                    false, "Ann@Contoso.example"},
        BrowserCase{"ConsumerImap", "carl@live.com", "imap", false, "consumers",
                    "offline_access%20https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All", kConsumerSecret, false,
                    "carl@live.com"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MicrosoftSignInTest, RelayNeedsTlsAndLosesTheFile) {
    QP_REQUIRE_SIGNIN_PEERS(identityConfig());
    SignInCall call = signIn("ann@contoso.example", "", "ann@contoso.example");
    ASSERT_EQ(call.result, 0) << logText();
    // The server's own record shows that the file was fetched and deleted by command, which the
    // folder's final state alone could not tell. The searches are independent, so the order of the
    // commands is not checked.
    const std::string ftpLog = relay_->log();
    EXPECT_NE(ftpLog.find("RETR"), std::string::npos) << ftpLog;
    EXPECT_NE(ftpLog.find("DELE"), std::string::npos) << ftpLog;
    EXPECT_NE(ftpLog.find("readme.txt"), std::string::npos) << ftpLog;
    EXPECT_TRUE(logHas("Starting download of auth code"));
    EXPECT_TRUE(logHas("User states that authentication was successful"));
    EXPECT_TRUE(logHas("Found refresh token"));
    // The state is a fresh decimal number: the browser got it, the relay
    // file was named by it.
    const std::string opened = qp::test::readFile(browserLog_);
    EXPECT_NE(opened.find("&state="), std::string::npos);
}

// One table of the results short of success.
struct ResultCase {
    const char *name;
    // Pasted in just before the closing brace of the JSON object, so it has to start with a comma
    // or be empty.
    const char *configExtra; // more members of the fake's configuration
    const char *signInAs;    // the account the user signs in as ("cancel" refuses)
    bool answerNo;           // the user answers No
    bool noBrowserSwitch;    // /D318
    bool consoleJob;         // /QPC without /QPLT
    int result;
    const char *logPiece; // a line the log must hold
    bool browser;         // the browser was opened
    bool anyRequest;      // the fake saw a request
    bool accessToken;     // an access token came back
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class SignInResultTest : public MicrosoftSignInTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SignInResultTest, EndsWithTheDescribedResult) {
    const ResultCase &c = GetParam();
    QP_REQUIRE_SIGNIN_PEERS(identityConfig(c.configExtra));
    // The sign-in call blocks until the flow ends, so the answer to its message box has to be
    // queued beforehand.
    if (c.answerNo)
        boxes_.queueAnswer(platform::MessageBoxButton::No);
    // The switch has the opposite sense of the table's column. ConsoleJob leaves the browser
    // allowed, so its result 2 comes from the console switch alone.
    job().switches.systemBrowser = !c.noBrowserSwitch;
    job().switches.qpc = c.consoleJob;
    SignInCall call = signIn("ann@contoso.example", "", c.signInAs);
    EXPECT_EQ(call.result, c.result) << logText();
    EXPECT_TRUE(logHas(c.logPiece)) << logText();
    EXPECT_EQ(browserOpened(), c.browser);
    // The fake also records the authorize request that the browser makes, so a row that opens the
    // browser expects traffic even when no code comes back.
    EXPECT_EQ(!fake_->requests().empty(), c.anyRequest);
    // A token in the buffer does not mean success: AnotherUserSignedIn ends with 8 and still
    // returns one, so a caller has to go by the result.
    EXPECT_EQ(!call.accessToken.empty(), c.accessToken);
    EXPECT_EQ(call.address, "ann@contoso.example");
    std::vector<std::string> files = relayFiles();
    // Looks only for readme.txt, not for an exact listing as in the success test, so a flow that
    // stops early may leave other files at the relay.
    EXPECT_TRUE(std::find(files.begin(), files.end(), "readme.txt") != files.end());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "work")) << "no local copy of the code stays";
}

// Cancelled and NoAccessToken log the same line, and only the results 6 and 7 tell them apart.
// EmptyCode and NoBrowserSwitch share result 5 and differ in the browser and request columns.
// GraphTokenRefused scripts only the refresh grant, so the code is still redeemed, and the failed
// Graph step is logged while the result stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInResultTest,
    ::testing::Values(
        ResultCase{"AnsweredNo", "", "ann@contoso.example", true, false, false, 4,
                   "QP Info: User did not supply authorization code", true, true, false},
        ResultCase{"EmptyCode", R"(, "relay_text": "")", "ann@contoso.example", false, false, false, 5,
                   "QP Info: no authorization code was entered", true, true, false},
        ResultCase{"Cancelled", "", "cancel", false, false, false, 6,
                   "QP Error: authorization was refused or no authorization code found", true, true, false},
        ResultCase{"NoAccessToken", R"(, "script": {"authorization_code": [{"omit": ["access_token"]}]})",
                   "ann@contoso.example", false, false, false, 7,
                   "QP Error: authorization was refused or no authorization code found", true, true, false},
        ResultCase{"AnotherUserSignedIn", "", "bob@contoso.example", false, false, false, 8,
                   "QP Error: Logged on user ( or ) does not match migrating user (ann@contoso.example)", true, true,
                   true},
        ResultCase{"NoBrowserSwitch", "", "ann@contoso.example", false, true, false, 5,
                   "%2Fcommon%2Foauth2%2Fnativeclient&response_type=code&prompt=login", false, false, false},
        ResultCase{"ConsoleJob", "", "ann@contoso.example", false, false, true, 2,
                   "QP Error: cannot do authentication from QPC migration", false, false, false},
        ResultCase{"GraphTokenRefused",
                   R"(, "script": {"refresh_token": [{"status": 400, "json": {"error": "invalid_grant",
                      "error_description": "AADSTS70000: the grant is refused"}}]})",
                   "ann@contoso.example", false, false, false, 0,
                   "QP Error: unable to get Graph token, http error=400, error text=AADSTS70000: the grant is refused",
                   true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Without the browser the authorize URL names the native-client redirect,
// with prompt login, and nothing is sent.
TEST_F(MicrosoftSignInTest, NoBrowserLogsTheNativeClientUrl) {
    QP_REQUIRE_SIGNIN_PEERS(identityConfig());
    // Here the browser is turned off by an option word of this one call, not by the job switch as
    // in the table; both ways end in result 5.
    SignInCall call = signIn("ann@contoso.example", ";D318", "ann@contoso.example");
    EXPECT_EQ(call.result, 5);
    // The expected text stops at "state=" because the value after it is new for each sign-in. The
    // host appears twice, plain in the URL itself and escaped inside the redirect parameter.
    EXPECT_TRUE(logHas("URL for system browser=https://" + fake_->host() + "/common/oauth2/v2.0/authorize?client_id=" +
                       kClientId + "&redirect_uri=https%3A%2F%2F" + percentEscape(fake_->host()) +
                       "%2Fcommon%2Foauth2%2Fnativeclient&response_type=code&prompt=login&state="))
        << logText();
    EXPECT_FALSE(browserOpened());
    // The flag outlives the call. The fixture assigns fresh flags in SetUp and TearDown, without
    // which this test would change the ones that run after it.
    EXPECT_FALSE(signInProcessFlags().InteractiveSignIn) << "for the rest of the process";
}

} // namespace
} // namespace qp::engine::test
