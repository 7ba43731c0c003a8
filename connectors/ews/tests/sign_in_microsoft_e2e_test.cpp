// The Microsoft sign-in of the EWS connector against the fake identity
// platform and Graph (and, for the browser sign-in, the relay and the
// "user" browser script), on the manual clock: app-only access with its
// retries, delegated access with a refresh token from the password or the
// store, the browser fallback, the token answers it refuses, a sign-in
// killed before the store write, the renewal that a SOAP post to the fake
// EWS server shows, and debug logs without a secret.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/logon.h"
#include "connectors/ews/refresh_token_store.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/token_requests.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/ftp_peer.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {
namespace {

// The fake's user list and its refresh-token table spell this address out as literals in
// identityConfig, so a change here has to be made there as well, or the fake no longer knows the
// account.
constexpr const char *kAnn = "ann@contoso.example";
// This id and the two secrets below reach the fake through identityConfig, but no test hands them
// to the connector. The delegated tests still expect them in its requests, so they must equal the
// values the connector sends on its own.
constexpr const char *kClientId = "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4";
constexpr const char *kWorkSecret = "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G";
constexpr const char *kConsumerSecret = "Tn3~Xb7.Qe5-Wp2_Kr8Ly4Zc6~Mu1Hd9Sj0Fa3Gv";
constexpr const char *kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
// The characters "+", "&" and "=" have a meaning in a form body: sent raw, "+" would decode to a
// space and "&" would end the field. The "~" needs no escape and has to arrive unchanged.
constexpr const char *kAppSecret = "app+Secret&with=odd~chars";
// Unix seconds at which the manual clock starts. Time stands still between explicit advances and
// simulated waits, so expiry checks can be exact sums, such as kStart + 2399.
constexpr std::int64_t kStart = 1'900'000'000;

// A refresh token of 101 characters: what the logon takes from a password.
std::string passwordToken() { return "M.R3_BAY.pw-" + std::string(89, 'p'); }
// A refresh token the fake knows from the start, as the store may hold it.
constexpr const char *kStoredToken = "M.R3_BAY.stored-token-of-ann";
constexpr const char *kConsumerToken = "M.C5_BAY.token-of-carl";

// Builds the fake's JSON by plain concatenation without escaping, so the constants must hold no
// quote or backslash, and `script` must be a complete JSON value, since it lands directly before
// the closing brace. The second user has a mail address that differs from the principal name,
// which lets the app-only test tell which of the two a field received. The consumer account
// appears in the token table but has no user entry.
std::string identityConfig(const std::string &script = "{}") {
    return std::string(R"({"client_id": ")") + kClientId + R"(", "secrets": {"common": ")" + kWorkSecret +
           R"(", "consumers": ")" + kConsumerSecret + R"("},
        "apps": [{"tenant": "contoso.example", "client_id": ")" +
           kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
        "users": [
          {"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
           "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example",
           "mailboxSettings": {"timeZone": "Pacific Standard Time"}},
          {"id": "5b0c7e2a-0003-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Dee O'Neil",
           "userPrincipalName": "dee.oneil@contoso.example", "mail": "o'neil@contoso.example"}],
        "refresh_tokens": {")" +
           passwordToken() + R"(": "ann@contoso.example", ")" + kStoredToken + R"(": "ann@contoso.example", ")" +
           kConsumerToken + R"(": "carl@outlook.com"},
        "script": )" +
           script + "}";
}

// Decodes a form value: "+" becomes a space and "%2B" becomes "+". The escape is taken when two
// more characters follow, so a "%" in the last two places is copied as it stands. Text that does
// not start with a hex digit after the "%" makes std::stoi throw, which fails the test.
std::string percentDecoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Two steps here and one from the loop header pass the whole three-character escape.
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// The decoded value of `name` in a form body; "" when absent.
std::string formField(const std::string &body, const std::string &name) {
    // For "a=1&b=2" (size 7) the pairs start at 0 and 4; after the last one `at` becomes 8, which
    // is past the size and ends the loop. An empty body gives one empty pair that matches nothing.
    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos)
            end = body.size();
        // The split comes before the decoding, so an escaped "&" inside a value does not cut it
        // short.
        const std::string pair = body.substr(at, end - at);
        // The "=" belongs to the comparison: without it a search for "code" would also match
        // "code_verifier". The first match wins, and a field present with an empty value looks the
        // same as an absent one.
        if (pair.rfind(name + "=", 0) == 0)
            return percentDecoded(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

// Drives signInMicrosoft directly on an EwsState instead of running a whole job. A test first
// calls startIdentity, then freshState, which copies the fake's host into the state, then
// optionally appOnly or further switches, and at last the sign-in. Results are read from the
// state, from the requests the fake recorded, and from the log.
class SignInMicrosoftTest : public ::testing::Test {
protected:
    SignInMicrosoftTest() {
        setting("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setClock(&clock_);
    }
    // Members are destroyed after this body, so state_ is still valid for closeTransport, and the
    // global clock pointer is taken back before clock_ goes away. Without the reset, later code
    // would read a dead object.
    ~SignInMicrosoftTest() override {
        closeTransport(state_);
        platform::setClock(nullptr);
    }

    // An installation setting, for the engine's sign-in and the connector
    // alike (the data folder's settings.conf; the last line wins).
    void setting(const std::string &name, const std::string &value) {
        // The whole text is kept and written anew at each call, so a second value for a name
        // becomes a later line in the file. A test can thus override what startIdentity wrote, as
        // the cloud test does with the worldwide hosts.
        settingsText_ += name + "=" + value + "\n";
        qp::test::writeFile(data_.file("settings.conf"), settingsText_);
    }

    // Starts the identity fake (and with `withRelay` the relay of browser
    // sign-ins); "" or why a peer is missing.
    std::string startIdentity(const std::string &script = "{}", bool withRelay = false) {
        if (!qp::test::testCa().ready())
            return "no test CA";
        // The relay has to start before the identity fake, because its root folder is an argument
        // of the fake's constructor; an empty string stands for no relay.
        if (withRelay) {
            relay_ = std::make_unique<qp::test::FtpPeer>(qp::test::FtpMode::ExplicitTls);
            if (!relay_->running())
                return relay_->why();
            setting("SignInRelayHost", relay_->hostAndPort());
            setting("SignInRelayUser", relay_->user());
            setting("SignInRelayPassword", relay_->password());
        }
        identity_ =
            std::make_unique<qp::test::FakeIdentityServer>(identityConfig(script), relay_ ? relay_->root() : "");
        if (!identity_->running())
            return identity_->why();
        // Written after the running check, because the host and the redirect address come from the
        // started fake. The connector and the fake then agree on the same redirect address.
        setting("MicrosoftIdentityHost", identity_->host());
        setting("MicrosoftGraphHost", identity_->host());
        setting("SignInRedirectUrl", identity_->redirectUrl());
        return "";
    }

    // A fresh logon state for `user` with modern authentication on, as the
    // probe call and the logon leave it (the password through the probe).
    void freshState(const std::string &user, const std::string &password = "") {
        // Closes what an earlier sign-in of the same test left open; the debug-log test comes
        // through here three times.
        closeTransport(state_);
        // A failed ASSERT returns from this helper but not from the test that called it, so the
        // test goes on and its later checks fail too.
        ASSERT_EQ(probeLogon(state_, password, "EWS"), 1);
        ASSERT_TRUE(openTransport(state_));
        state_.settings.gOAuth = true;
        // All three names start out equal. The app-only lookup later replaces the Graph user and
        // the UPN while the EWS user keeps this value, and the tests rely on that difference.
        state_.logon.gEWSUser = state_.logon.gGraphUser = state_.settings.gUPN = user;
        // Token answers pass through code.tmp and graphcode.tmp in the work folder, while the
        // error files and qplog.txt are looked for in the system folder.
        state_.logon.gWorkDir = job_.workDir();
        state_.logon.gLogDir = job_.systemDir();
        // The hosts the logon chooses for the worldwide cloud.
        if (identity_)
            state_.logon.gLoginHost = state_.logon.gGraphHost = identity_->host();
    }
    // Switches the sign-in to the client_credentials grant. The three values have to match the one
    // entry under "apps" in identityConfig. Call it after freshState, as the tests do, so that it
    // has the last word on the settings.
    void appOnly() {
        state_.settings.gTenant = "contoso.example";
        state_.settings.gClientId = kAppId;
        state_.settings.gClientSecret = kAppSecret;
    }

    // Matches the end of the path, because token paths begin with a tenant, "common" or
    // "consumers". The size test comes first: for a path shorter than the suffix the unsigned
    // subtraction would wrap and compare would throw. Needs a started identity_, which it
    // dereferences unchecked.
    std::vector<qp::test::RecordedRequest> requestsTo(const std::string &suffix) const {
        std::vector<qp::test::RecordedRequest> found;
        for (const qp::test::RecordedRequest &request : identity_->requests())
            if (request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(request);
        return found;
    }
    std::vector<qp::test::RecordedRequest> tokenRequests() const { return requestsTo("/oauth2/v2.0/token"); }

    std::string logText() const { return qp::test::readFile(job_.systemDir() + "qplog.txt"); }
    bool logHas(const std::string &piece) const { return logText().find(piece) != std::string::npos; }
    // The search resumes one character after a match, so overlapping matches count too; the log
    // phrases searched for here do not overlap themselves.
    int logCount(const std::string &piece) const {
        const std::string text = logText();
        int count = 0;
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++count;
        return count;
    }
    // The bearer lines of the SOAP header list.
    std::vector<std::string> bearerLines() const {
        // Returns all matching lines instead of a flag, so a test can show that a sign-in left
        // exactly one bearer line and that a failed one left none while the other SOAP headers
        // stay in the list.
        std::vector<std::string> lines;
        for (const curl_slist *entry = state_.transport.gSoapHeaders; entry; entry = entry->next)
            if (std::string(entry->data).rfind("Authorization:", 0) == 0)
                lines.push_back(entry->data);
        return lines;
    }
    std::int64_t now() const { return platform::unixSecondsFromTicks(clock_.nowTicks()); }

    // The declaration order matters: dataDir_ reads the path of data_, and both exist before job_
    // is built, so the job starts with the variable set. Destruction runs the other way round, so
    // the identity fake stops before the relay whose folder it was given.
    qp::test::TempDir data_;
    qp::test::ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    std::string settingsText_;
    qp::test::EngineJob job_;
    platform::ManualClock clock_{platform::ticksFromUnixSeconds(kStart)};
    std::unique_ptr<qp::test::FtpPeer> relay_;
    std::unique_ptr<qp::test::FakeIdentityServer> identity_;
    EwsState state_;
};

// This has to be a macro, because GTEST_SKIP returns from the function it stands in, and that must
// be the test body. The argument is evaluated once, so the peer is started once. A machine without
// the test CA or a peer skips the test instead of failing it.
#define QP_REQUIRE_WORLD(started)                                                                                      \
    do {                                                                                                               \
        const std::string why = (started);                                                                             \
        if (!why.empty())                                                                                              \
            GTEST_SKIP() << "peer not available: " << why;                                                             \
    } while (0)

// ---- App-only access ----

TEST_F(SignInMicrosoftTest, AppOnlyGetsBothTokensAndLooksTheUserUp) {
    QP_REQUIRE_WORLD(startIdentity());
    freshState("o'neil@contoso.example");
    appOnly();
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText() << identity_->output();

    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto &request : tokens) {
        EXPECT_EQ(request.path, "/contoso.example/oauth2/v2.0/token");
        EXPECT_EQ(formField(request.body, "grant_type"), "client_credentials");
        EXPECT_EQ(formField(request.body, "client_id"), kAppId);
        EXPECT_EQ(formField(request.body, "client_secret"), kAppSecret);
        // The raw body is compared as well as the decoded field, to pin the escaping itself: "+"
        // is %2B, "&" is %26, "=" is %3D, and "~" stays. The "&" on both sides shows that the
        // field ends where the secret ends.
        EXPECT_NE(request.body.find("&client_secret=app%2BSecret%26with%3Dodd~chars&"), std::string::npos)
            << "the secret is escaped: " << request.body;
    }
    // The order of the two requests is part of the expectation: the EWS token comes first, the
    // Graph token second. The closing "&" proves that nothing follows ".default" in the scope.
    EXPECT_NE(tokens[0].body.find("&scope=https%3A%2F%2Foutlook.office365.com%2F.default&"), std::string::npos)
        << tokens[0].body;
    EXPECT_NE(tokens[1].body.find("&scope=https%3A%2F%2Fgraph.microsoft.com%2F.default&"), std::string::npos)
        << tokens[1].body;

    const auto lookups = requestsTo("/v1.0/users");
    ASSERT_EQ(lookups.size(), 1u);
    // OData writes an apostrophe inside a quoted string as two, so o'neil becomes o''neil and then
    // o%27%27neil. The outer quotes stay raw. With a single apostrophe the filter string would end
    // after the "o".
    EXPECT_NE(lookups[0].query.find("$filter=mail%20eq%20'o%27%27neil%40contoso.example'&$select=*"), std::string::npos)
        << lookups[0].query;
    EXPECT_EQ(state_.logon.gSignedInUser, "dee.oneil@contoso.example");
    EXPECT_EQ(state_.logon.gSignedInName, "Dee O'Neil");
    EXPECT_EQ(state_.logon.gGraphUser, "dee.oneil@contoso.example");
    EXPECT_EQ(state_.settings.gUPN, "dee.oneil@contoso.example");
    EXPECT_EQ(state_.logon.gEWSUser, "o'neil@contoso.example") << "only Graph mode renames the mailbox";
    EXPECT_TRUE(logHas("Logged on as user Dee O'Neil (dee.oneil@contoso.example)"));

    EXPECT_FALSE(state_.logon.gEwsToken.empty());
    EXPECT_FALSE(state_.logon.gGraphToken.empty());
    EXPECT_NE(state_.logon.gEwsToken, state_.logon.gGraphToken);
    // The token lives 3599 seconds and is renewed 1200 seconds early: 3599 - 1200 = 2399. The
    // expiry is that value added to the clock, which has not moved.
    EXPECT_EQ(state_.logon.tokenRenewal.lifetimeSeconds, 2399);
    EXPECT_EQ(state_.logon.tokenRenewal.expiry, kStart + 2399);
    EXPECT_TRUE(logHas("Original token expires: 3599"));
    EXPECT_TRUE(logHas("Tenant token expires in 2399 seconds"));
    // Comparing the whole vector checks two things at once: there is one bearer line, and it
    // carries the EWS token, not the Graph token obtained after it.
    EXPECT_EQ(bearerLines(), std::vector<std::string>{"Authorization: bearer " + state_.logon.gEwsToken});
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "code.tmp")) << "no token stays in the work folder";
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "graphcode.tmp"));
}

// The logon's cloud: its identity host, its EWS scope, and for the DoD
// Graph host the DoD Graph resource.
TEST_F(SignInMicrosoftTest, AppOnlyUsesTheCloudTheLogonChose) {
    QP_REQUIRE_WORLD(startIdentity());
    // The DoD setting points at the same fake, so the host alone cannot tell the clouds apart in
    // the recorded requests; the scopes further down do that.
    setting("MicrosoftGraphHostDod", identity_->host());
    // The worldwide hosts lead nowhere: only the logon's are asked.
    setting("MicrosoftIdentityHost", "127.0.0.1:1");
    setting("MicrosoftGraphHost", "127.0.0.1:1");
    freshState(kAnn);
    appOnly();
    state_.logon.gLoginHost = state_.logon.gGraphHost = identity_->host();
    state_.logon.gEwsScope = "https://outlook.office365.us/.default";
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(formField(tokens[0].body, "scope"), "https://outlook.office365.us/.default");
    // The first scope is the text placed in gEwsScope. The second follows from the Graph host: it
    // equals the DoD setting and not the worldwide one, so the DoD resource is requested.
    EXPECT_EQ(formField(tokens[1].body, "scope"), "https://dod-graph.microsoft.us/.default");
    EXPECT_EQ(state_.logon.gSignedInUser, kAnn);
}

// One row of the retry table. The wait is read from the manual clock, so nine seconds of retries
// cost no real time. The request count includes the refused attempts as well as the granted EWS
// and Graph requests.
struct RefusalCase {
    const char *name;
    int refusals;
    int result;
    std::uint64_t waitedMilliseconds;
    std::size_t tokenRequests;
};

// GoogleTest finds this overload by the type's namespace and prints the case name in failure
// messages; without it the parameter would appear as a dump of bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class AppOnlyRefusals : public SignInMicrosoftTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AppOnlyRefusals, TriesFourTimesThreeSecondsApart) {
    const RefusalCase &c = GetParam();
    // The fake uses up the list one answer per request and answers normally once it is empty, so
    // three entries mean three refusals followed by tokens.
    std::string script = R"({"client_credentials": [)";
    for (int i = 0; i < c.refusals; ++i)
        script += std::string(i ? ", " : "") +
                  R"({"status": 401, "json": {"error": "invalid_client", "error_description": "AADSTS7000215"}})";
    script += "]}";
    QP_REQUIRE_WORLD(startIdentity(script));
    // A "/" in the address must not lead the error file out of the log folder.
    freshState("ann/../../escape@contoso.example");
    appOnly();
    EXPECT_EQ(signInMicrosoft(state_), c.result) << logText();
    EXPECT_EQ(clock_.monotonicMilliseconds(), c.waitedMilliseconds);
    EXPECT_EQ(tokenRequests().size(), c.tokenRequests);
    // A retry is announced when another attempt follows. The fourth refusal ends the sign-in, so
    // four refusals still log three retries.
    EXPECT_EQ(logCount("QP Info: error 401 on authentication, retrying"), std::min(c.refusals, 3));

    // The "/" of the account becomes "-", so ann/../../escape turns into ann-..-..-escape and
    // names a plain file. The file is expected in all three cases, so a later success does not
    // remove it.
    const std::string errorFile = job_.systemDir() + "ann-..-..-escape@contoso.example_auth_error.js";
    EXPECT_NE(qp::test::readFile(errorFile).find("invalid_client"), std::string::npos) << errorFile;
    EXPECT_TRUE(logHas("QP Info: further authentication error information can be found in " + errorFile));
    // This is where the unchanged name would have led. The folder string ends in a slash, so the
    // first parent_path merely drops that slash and the second goes up to the folder above.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(job_.systemDir()).parent_path().parent_path() /
                                         "escape@contoso.example_auth_error.js"));
    // After the last refusal the log shows the command line with the secret masked. The header
    // list must lose its bearer line but not become empty.
    if (c.result == 1) {
        EXPECT_TRUE(logHas("CmdLine=client_id=" + std::string(kAppId)));
        EXPECT_TRUE(logHas("client_secret=*****")) << logText();
        EXPECT_TRUE(state_.logon.gEwsToken.empty());
        EXPECT_TRUE(bearerLines().empty());
        EXPECT_NE(state_.transport.gSoapHeaders, nullptr) << "later posts still carry the SOAP headers";
    } else {
        EXPECT_EQ(bearerLines().size(), 1u);
    }
}

// Four refusals: four requests, three waits of 3000 ms, result 1, and no Graph request. Three
// refusals: the same three waits, then the EWS token on the fourth request and the Graph token on
// the fifth. One refusal: 3000 ms and 1 + 2 = 3 requests.
INSTANTIATE_TEST_SUITE_P(Cases, AppOnlyRefusals,
                         ::testing::Values(RefusalCase{"FourRefusalsGiveOne", 4, 1, 9000, 4},
                                           RefusalCase{"ThreeRefusalsThenTokens", 3, 0, 9000, 5},
                                           RefusalCase{"OneRefusalThenTokens", 1, 0, 3000, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Delegated access ----

TEST_F(SignInMicrosoftTest, LongPasswordGoesAsRefreshTokenAndTheMailboxZoneIsRead) {
    QP_REQUIRE_WORLD(startIdentity());
    // The token goes in as the password: freshState hands it to probeLogon, which has to keep it
    // as a refresh token and leave gPassword empty.
    freshState(kAnn, passwordToken());
    EXPECT_EQ(passwordToken().size(), 101u);
    EXPECT_TRUE(state_.logon.gPassword.empty()) << "never used as a password";
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText() << identity_->output();

    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].path, "/common/oauth2/v2.0/token");
    EXPECT_EQ(formField(tokens[0].body, "grant_type"), "refresh_token");
    EXPECT_EQ(formField(tokens[0].body, "refresh_token"), passwordToken());
    EXPECT_EQ(formField(tokens[0].body, "client_secret"), kWorkSecret);
    EXPECT_EQ(formField(tokens[0].body, "redirect_uri"), identity_->redirectUrl());
    // Requests either carry no Authorization header or a bearer one, so the long password did not
    // go out as basic credentials either.
    for (const auto &request : identity_->requests()) {
        const auto header = request.headers.find("Authorization");
        EXPECT_TRUE(header == request.headers.end() || header->second.rfind("Bearer ", 0) == 0) << request.path;
    }
    EXPECT_TRUE(logHas("Found existing refresh token for user ann@contoso.example"));
    EXPECT_TRUE(logHas("Token expires in 2399 seconds"));
    EXPECT_EQ(state_.logon.gSignedInUser, kAnn);
    EXPECT_EQ(state_.logon.gSignedInName, "Ann Lee");
    // The fake's zone for this user is eight hours behind GMT in standard time: -8 * 60 = -480
    // minutes.
    EXPECT_EQ(state_.logon.gMailboxGmtOffset, -480);
    EXPECT_TRUE(logHas("Mailbox offset from GMT is -480 minutes"));
    EXPECT_NE(state_.logon.gRefreshToken, passwordToken()) << "the answer's new refresh token is kept";
    // gInteractive is not set here, so the new refresh token stays in the state and the store is
    // left alone.
    EXPECT_EQ(storedRefreshToken(kAnn), "") << "an unattended run keeps nothing in the store";
    EXPECT_EQ(state_.logon.tokenRenewal.expiry, kStart + 2399);
    EXPECT_EQ(bearerLines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "code.tmp")) << "no token stays in the work folder";
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "graphcode.tmp"));
}

TEST_F(SignInMicrosoftTest, ConsumerAccountSignsInAtTheConsumersEndpointInGraphMode) {
    QP_REQUIRE_WORLD(startIdentity());
    freshState("carl@outlook.com");
    // The test does not touch gUseGraph; the consumer flag by itself has to bring the Graph mode,
    // its scope list and the "consumers" endpoint with the other client secret.
    state_.logon.gConsumerAccount = true;
    state_.logon.gRefreshToken = kConsumerToken;
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto &request : tokens) {
        EXPECT_EQ(request.path, "/consumers/oauth2/v2.0/token");
        EXPECT_EQ(formField(request.body, "client_secret"), kConsumerSecret);
        // The leading blank makes this match a whole entry of the list. Of the lists used here,
        // those of the Graph mode are the ones with this scope.
        EXPECT_NE(formField(request.body, "scope").find(" MailboxSettings.ReadWrite"), std::string::npos)
            << "the Graph mode's list: " << request.body;
    }
    EXPECT_TRUE(logHas("Using Graph API"));
}

TEST_F(SignInMicrosoftTest, RefusedGraphTokenLeavesTheGraphTokenAsItWas) {
    // The empty first entry leaves the EWS token answer unchanged; the second refuses the Graph
    // token. The sign-in still returns 0, because the Graph token is optional in this mode.
    QP_REQUIRE_WORLD(startIdentity(R"({"refresh_token": [{}, {"status": 400, "json": {"error": "invalid_grant"}}]})"));
    freshState(kAnn, passwordToken());
    state_.logon.gGraphToken = "graph-token-of-the-last-sign-in";
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    EXPECT_TRUE(logHas("QP Info: unable to get Graph token, response: 400"));
    EXPECT_EQ(state_.logon.gGraphToken, "graph-token-of-the-last-sign-in");
    // The user is not looked up with the old Graph token, although one is still in the state.
    EXPECT_TRUE(requestsTo("/beta/me").empty());
    EXPECT_EQ(bearerLines().size(), 1u) << "EWS work goes on";
}

// One row of the scope table. In Graph mode both requests ask for the same list; otherwise the EWS
// and the Graph token have lists of their own.
struct ScopeCase {
    const char *name;
    bool graphMode;
    bool groups;
    const char *firstScopes;  // the refresh request of the EWS (in Graph mode the Graph) token
    const char *secondScopes; // the Graph token's
};

void PrintTo(const ScopeCase &c, std::ostream *os) { *os << c.name; }

class DelegatedScopes : public SignInMicrosoftTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(DelegatedScopes, AskForTheListsOfTheMode) {
    const ScopeCase &c = GetParam();
    QP_REQUIRE_WORLD(startIdentity());
    freshState(kAnn, passwordToken());
    state_.settings.gUseGraph = c.graphMode;
    if (c.groups)
        state_.settings.gGroupId = "group-1";
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(formField(tokens[0].body, "scope"), c.firstScopes);
    EXPECT_EQ(formField(tokens[1].body, "scope"), c.secondScopes);
    EXPECT_EQ(logHas("Using Graph API"), c.graphMode);
}

// The lists are compared as whole strings, so the order of the scopes counts. A group id appends
// Group.ReadWrite.All at the end, and the Graph mode asks for write access to mail where the
// others ask for Mail.Read.
constexpr const char *kEwsList = "offline_access EWS.AccessAsUser.All Files.ReadWrite.All user.read Mail.Read";
constexpr const char *kGraphList = "offline_access user.read Files.ReadWrite.All Mail.Read";
constexpr const char *kGraphModeList = "offline_access user.read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite "
                                       "Calendars.ReadWrite Contacts.ReadWrite MailboxSettings.ReadWrite";
constexpr const char *kEwsListGroups = "offline_access EWS.AccessAsUser.All Files.ReadWrite.All user.read Mail.Read "
                                       "Group.ReadWrite.All";
constexpr const char *kGraphListGroups = "offline_access user.read Files.ReadWrite.All Mail.Read Group.ReadWrite.All";
constexpr const char *kGraphModeListGroups =
    "offline_access user.read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite Calendars.ReadWrite "
    "Contacts.ReadWrite MailboxSettings.ReadWrite Group.ReadWrite.All";

INSTANTIATE_TEST_SUITE_P(Cases, DelegatedScopes,
                         ::testing::Values(ScopeCase{"Ews", false, false, kEwsList, kGraphList},
                                           ScopeCase{"EwsWithGroups", false, true, kEwsListGroups, kGraphListGroups},
                                           ScopeCase{"GraphMode", true, false, kGraphModeList, kGraphModeList},
                                           ScopeCase{"GraphModeWithGroups", true, true, kGraphModeListGroups,
                                                     kGraphModeListGroups}),
                         [](const auto &info) { return std::string(info.param.name); });

// One row of the lifetime table. A switch of 0 means that none was given, and the lifetime then
// comes from the token answer.
struct LifetimeCase {
    const char *name;
    const char *script; // the refresh answer's change
    int tokenLifetimeSwitch;
    int lifetime;
};

void PrintTo(const LifetimeCase &c, std::ostream *os) { *os << c.name; }

class SignInLifetime : public SignInMicrosoftTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(SignInLifetime, SetsTheNextRenewal) {
    const LifetimeCase &c = GetParam();
    // The script changes just the first refresh answer, the one for the EWS token. The Graph
    // answer that follows keeps its usual lifetime and must not replace the one set here.
    QP_REQUIRE_WORLD(startIdentity(std::string(R"({"refresh_token": [)") + c.script + "]}"));
    freshState(kAnn, passwordToken());
    state_.settings.gTokenLifetime = c.tokenLifetimeSwitch;
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    EXPECT_EQ(state_.logon.tokenRenewal.lifetimeSeconds, c.lifetime);
    EXPECT_EQ(state_.logon.tokenRenewal.expiry, kStart + c.lifetime);
    EXPECT_TRUE(logHas("Token expires in " + std::to_string(c.lifetime) + " seconds"));
}

// The usual 3599 gives 3599 - 1200 = 2399. Where that subtraction would leave nothing, half the
// lifetime is used: 1200 / 2 = 600 and 900 / 2 = 450. A token of 300 seconds is used to its end,
// an answer without expires_in counts as 3200, and a switch of 1800 overrides the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInLifetime,
    ::testing::Values(LifetimeCase{"Usual", "{}", 0, 2399},
                      LifetimeCase{"ShortTokenAtItsEnd", R"({"set": {"expires_in": 300}})", 0, 300},
                      LifetimeCase{"NoExpiry", R"({"omit": ["expires_in"]})", 0, 3200},
                      LifetimeCase{"SwitchWins", "{}", 1800, 1800},
                      // Changed rule: 1200 - 1200 = 0 would give 3200, longer than the token lives.
                      LifetimeCase{"HalfOf1200", R"({"set": {"expires_in": 1200}})", 0, 600},
                      // Changed rule: 900 - 1200 is negative.
                      LifetimeCase{"HalfOf900", R"({"set": {"expires_in": 900}})", 0, 450}),
    [](const auto &info) { return std::string(info.param.name); });

// No identity fake is started, so freshState leaves the hosts alone and the test needs no peer.
// The result 4 has to come before any token file is written.
TEST_F(SignInMicrosoftTest, UnattendedWithoutAnyTokenFailsWithFour) {
    freshState(kAnn);
    EXPECT_EQ(signInMicrosoft(state_), 4);
    EXPECT_TRUE(logHas("QP Error: no service account or refresh token supplied"));
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "code.tmp"));
}

TEST_F(SignInMicrosoftTest, InteractiveRunUsesTheStoredTokenAndStoresTheNewOne) {
    QP_REQUIRE_WORLD(startIdentity());
    freshState(kAnn);
    state_.settings.gInteractive = true;
    ASSERT_TRUE(storeRefreshToken(kAnn, kStoredToken));
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    EXPECT_TRUE(logHas("Looking in registry for refresh token for ann@contoso.example"));
    const auto tokens = tokenRequests();
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(formField(tokens[0].body, "refresh_token"), kStoredToken);
    const std::string stored = storedRefreshToken(kAnn);
    EXPECT_EQ(stored, state_.logon.gRefreshToken);
    // The prefix tells the issued token from the one stored at the start, which continues
    // differently after "BAY.". Equality with the state alone would not show that the store was
    // updated.
    EXPECT_EQ(stored.rfind("M.R3_BAY.rt", 0), 0u) << "the token the fake issued: " << stored;
    struct stat info {};
    ASSERT_EQ(::stat(data_.file("registry.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(SignInMicrosoftTest, RefusedRefreshTokenLeadsToTheBrowserSignIn) {
    QP_REQUIRE_WORLD(startIdentity("{}", true));
    const std::string browserLog = job_.systemDir() + "browser.log";
    // The script stands in for the user's browser and gets the account, the CA and its log path
    // through the environment, so these variables must live until the sign-in returns.
    qp::test::ScopedEnv browser("QP_BROWSER", qp::test::signInUserScript());
    qp::test::ScopedEnv as("QP_TEST_SIGNIN_AS", kAnn);
    qp::test::ScopedEnv ca("QP_TEST_CA_FILE", qp::test::testCa().caFile());
    qp::test::ScopedEnv log("QP_TEST_SIGNIN_LOG", browserLog);
    freshState(kAnn);
    state_.settings.gInteractive = true;
    // The fake's table does not hold this token, so the refresh request is answered with 400, and
    // the interactive run goes on to the browser.
    ASSERT_TRUE(storeRefreshToken(kAnn, "M.R3_BAY.revoked-token"));
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText() << identity_->output();

    EXPECT_TRUE(logHas("QP Warning: unable to retrieve authentication token, gHTTPResponse=400, error file=" +
                       job_.systemDir() + "auth_error.txt"));
    EXPECT_TRUE(logHas("Cmdline=grant_type=refresh_token&client_id=" + std::string(kClientId) + "&refresh_token=*****"))
        << logText();
    const std::string opened = qp::test::readFile(browserLog);
    // The count of lines in the script's log is the count of browser starts: one sign-in has to
    // serve both tokens.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << "one browser sign-in: " << opened;
    EXPECT_TRUE(logHas("Using UPN Name ann@contoso.example"));
    EXPECT_EQ(state_.settings.gUPN, kAnn);
    EXPECT_FALSE(state_.logon.gEwsToken.empty());
    EXPECT_FALSE(state_.logon.gGraphToken.empty());
    // The refresh path would have set 3599 - 1200 = 2399 here; the browser path leaves the value
    // alone.
    EXPECT_EQ(state_.logon.tokenRenewal.lifetimeSeconds, 3300) << "the browser sign-in keeps the lifetime";
    EXPECT_EQ(storedRefreshToken(kAnn), state_.logon.gRefreshToken);
    EXPECT_EQ(state_.logon.gRefreshToken.rfind("M.R3_BAY.rt", 0), 0u);
    EXPECT_EQ(state_.logon.gMailboxGmtOffset, -480);
}

// ---- Token answers that cannot be used ----

struct BadAnswerCase {
    const char *name;
    bool appOnly;
    const char *script;
    int result;
    const char *reason; // what the error line says after the account
};

void PrintTo(const BadAnswerCase &c, std::ostream *os) { *os << c.name; }

class BadTokenAnswers : public SignInMicrosoftTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadTokenAnswers, NameTheAccountAndKeepNoStaleToken) {
    const BadAnswerCase &c = GetParam();
    QP_REQUIRE_WORLD(startIdentity(c.script));
    freshState(kAnn, c.appOnly ? "" : passwordToken());
    if (c.appOnly)
        appOnly();
    // Planted so that the check below can tell a cleared token from one that was never set; a
    // leftover would otherwise be sent with later posts.
    state_.logon.gEwsToken = "stale-token-of-an-earlier-sign-in";
    EXPECT_EQ(signInMicrosoft(state_), c.result) << logText();
    EXPECT_TRUE(logHas("QP Error: Microsoft sign-in of ann@contoso.example: ")) << logText();
    EXPECT_TRUE(logHas(c.reason)) << logText();
    EXPECT_TRUE(state_.logon.gEwsToken.empty());
    EXPECT_TRUE(bearerLines().empty());
}

// The HTML answer arrives with status 200, so the status alone does not reveal it. The text "3599"
// is refused although it reads as a number, because the field must be a JSON number.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTokenAnswers,
    ::testing::Values(BadAnswerCase{"NoAccessToken", false, R"({"refresh_token": [{"omit": ["access_token"]}]})", 5,
                                    "holds no \"access_token\""},
                      BadAnswerCase{"NotJson", false,
                                    R"({"refresh_token": [{"status": 200, "text": "<html>Sign in</html>"}]})", 5,
                                    "is not a JSON object"},
                      BadAnswerCase{"ExpiresInAsText", false, R"({"refresh_token": [{"set": {"expires_in": "3599"}}]})",
                                    5, "\"expires_in\" of the token answer is not a number"},
                      BadAnswerCase{"AppOnlyNoAccessToken", true,
                                    R"({"client_credentials": [{"omit": ["access_token"]}]})", 5,
                                    "holds no \"access_token\""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A kill before the store write ----

TEST_F(SignInMicrosoftTest, KillBeforeTheStoreWriteKeepsThePreviousToken) {
    // The mailbox zone's answer waits, so the sign-in is caught after its
    // token answers and before it stores the new refresh token.
    QP_REQUIRE_WORLD(startIdentity(R"({"mailbox_timezone": [{"delay": 30}]})"));
    freshState(kAnn);
    state_.settings.gInteractive = true;
    ASSERT_TRUE(storeRefreshToken(kAnn, kStoredToken));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child works on its own copy of the state and leaves through _exit, which runs no
    // destructors; a normal exit path could remove the folders and stop the fakes that the parent
    // still uses.
    if (child == 0)
        ::_exit(signInMicrosoft(state_));
    bool asked = false;
    // Waits in real time, at most 400 * 50 ms = 20 s, because the child is a separate process that
    // the manual clock does not drive. The request for the mailbox zone marks the point after both
    // token answers.
    for (int tries = 0; tries < 400 && !asked; ++tries) {
        asked = !requestsTo("/beta/me/mailboxSettings/timeZone").empty();
        if (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    // The child is killed and reaped before `asked` is checked, so a failed wait leaves no process
    // behind.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(asked) << logText();
    // Death by signal shows that the child did not finish by itself; had it returned, it could
    // already have written the store.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(tokenRequests().size(), 2u) << "both token answers came before the kill";
    EXPECT_EQ(storedRefreshToken(kAnn), kStoredToken) << "the previous token is whole";

    // The rerun signs in with it and stores its successor.
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    const auto tokens = tokenRequests();
    // Two requests came from the killed child and two from the rerun, so index 2 is the rerun's
    // first. The parent's state did not see the child's new token, so the rerun has to take the
    // old one from the store.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(formField(tokens[2].body, "refresh_token"), kStoredToken);
    EXPECT_EQ(storedRefreshToken(kAnn), state_.logon.gRefreshToken);
    EXPECT_NE(state_.logon.gRefreshToken, kStoredToken);
}

// ---- Renewal: the SOAP post after the lifetime ----

TEST_F(SignInMicrosoftTest, SoapPostAfterTheLifetimeCarriesTheNewTokenOnce) {
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_WORLD(startIdentity());
    qp::test::TempDir seed;
    // The fake EWS server offers bearer authentication alone, so the password given here plays no
    // part, and it is told the identity fake's host.
    qp::test::FakeEwsServer ews(seed.path(), kAnn, "unused-password",
                                R"({"auth": ["Bearer"], "identity": ")" + identity_->host() + R"("})");
    QP_REQUIRE_PEER(ews);
    freshState(kAnn, passwordToken());
    state_.logon.gEwsUrl = ews.url();
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    const std::string body = "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
                             "<FolderIds><t:DistinguishedFolderId Id=\"inbox\" /></FolderIds>";
    const std::string answer = job_.workDir() + "answer.xml";

    const std::string first = state_.logon.gEwsToken;
    // The clock still stands at the moment of the sign-in, so this call must leave the token as it
    // is.
    refreshTokenIfExpired(state_);
    EXPECT_EQ(state_.logon.gEwsToken, first) << "not yet expired";
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "", body, answer, "", ""), 1) << logText() << ews.output();

    // Moves the clock exactly onto the expiry, kStart + 2399. The renewal is expected at that
    // second, not one later, and the next expiry counts from there, which gives kStart + 4798.
    clock_.advanceMilliseconds(2399 * 1000ULL);
    refreshTokenIfExpired(state_);
    EXPECT_TRUE(logHas("Getting new authorization code after 2399 seconds"));
    const std::string renewed = state_.logon.gEwsToken;
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    EXPECT_EQ(state_.logon.tokenRenewal.expiry, kStart + 2399 + 2399);
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "", body, answer, "", ""), 1) << logText() << ews.output();

    const auto requests = ews.requests();
    ASSERT_FALSE(requests.empty());
    const auto &last = requests.back();
    EXPECT_EQ(last.operation, "GetFolder");
    ASSERT_EQ(last.headers.count("Authorization"), 1u);
    EXPECT_EQ(last.headers.at("Authorization"), "bearer " + renewed) << "exactly one bearer line, the new token";
    EXPECT_EQ(last.schemaError, "");
}

// ---- Debug logs ----

TEST_F(SignInMicrosoftTest, DebugLogsShowNoCodeTokenOrSecret) {
    QP_REQUIRE_WORLD(startIdentity("{}", true));
    const std::string browserLog = job_.systemDir() + "browser.log";
    qp::test::ScopedEnv browser("QP_BROWSER", qp::test::signInUserScript());
    qp::test::ScopedEnv as("QP_TEST_SIGNIN_AS", kAnn);
    qp::test::ScopedEnv ca("QP_TEST_CA_FILE", qp::test::testCa().caFile());
    qp::test::ScopedEnv log("QP_TEST_SIGNIN_LOG", browserLog);
    // Called after each freshState, so the switches are on for all three sign-ins whatever the new
    // logon state does to the settings.
    auto debugOn = [this] { state_.settings.debug = state_.settings.curlDebug = state_.settings.xCurlDebug = true; };
    std::vector<std::string> secrets = {kAppSecret, kWorkSecret, passwordToken(), kStoredToken};

    freshState(kAnn);
    debugOn();
    appOnly();
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    // Collected right after the sign-in, because the next one overwrites these fields.
    secrets.push_back(state_.logon.gEwsToken);
    secrets.push_back(state_.logon.gGraphToken);

    freshState(kAnn, passwordToken());
    debugOn();
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    secrets.push_back(state_.logon.gEwsToken);
    secrets.push_back(state_.logon.gGraphToken);
    secrets.push_back(state_.logon.gRefreshToken);

    // A refused refresh token, then the browser.
    freshState(kAnn, "M.R3_BAY.refused-" + std::string(90, 'r'));
    debugOn();
    state_.settings.gInteractive = true;
    ASSERT_EQ(signInMicrosoft(state_), 0) << logText();
    secrets.push_back(state_.logon.gEwsToken);
    secrets.push_back(state_.logon.gGraphToken);
    secrets.push_back(state_.logon.gRefreshToken);
    secrets.push_back("M.R3_BAY.refused-" + std::string(90, 'r'));

    // Every code, token and refresh token the fake saw or sent.
    for (const auto &request : identity_->requests()) {
        // A code can travel in the query instead of the body, so the query is tried when the body
        // has no such field.
        for (const char *name : {"refresh_token", "client_secret", "code", "code_verifier"}) {
            std::string value = formField(request.body, name);
            if (value.empty())
                value = formField(request.query, name);
            if (!value.empty())
                secrets.push_back(value);
        }
        const auto header = request.headers.find("Authorization");
        // "Bearer " is 7 characters long; the size test keeps an empty token out of the list.
        if (header != request.headers.end() && header->second.size() > 7)
            secrets.push_back(header->second.substr(7));
    }
    // These two checks give the search below its worth: without the dump in the log, finding no
    // secret would prove nothing.
    EXPECT_TRUE(logHas("curl debug: CmdLine")) << "the debug dump was written";
    EXPECT_TRUE(logHas("curl debug: Action="));
    const std::string text = logText();
    for (const std::string &secret : secrets) {
        // An empty string would be found in any text and a very short one by chance, so both would
        // fail the search for the wrong reason.
        ASSERT_GE(secret.size(), 8u);
        EXPECT_EQ(text.find(secret), std::string::npos) << secret.substr(0, 16);
        // The dump may hold form bodies, where a secret appears in its escaped form, so both
        // spellings are searched. A failure message shows at most the first 16 characters.
        EXPECT_EQ(text.find(percentEscaped(secret)), std::string::npos) << secret.substr(0, 16);
    }
}

} // namespace
} // namespace qp::ews::test
