// The Zoho and Yahoo sign-ins end to end: renewals of given and stored
// refresh keys at the fake Zoho token endpoint, the browser sign-in (the
// "user" script as the browser, the code through the relay over FTP with
// TLS), the Zoho Mail account check, and Yahoo's authorization page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/signin/tests/google_signin_fixture.h"
#include "engine/utilities/scramble.h"
#include "qp/com_signin.h"

namespace qp::engine::test {
namespace {

// Runs the exported sign-in calls against local fakes and checks the results, the requests the
// fakes recorded, the stored key and the log. For Zoho, startZohoPeers must run first, because it
// starts the fake service and points the settings at it; signIn then makes one call and copies its
// buffers into a ZohoCall. The cases follow the order of a sign-in: renewal of a given or stored
// key, the browser when a stored key fails, then the mailbox check. The Yahoo case replaces the
// browser with a script that records the URL, and queues the answers to the message box.
constexpr const char *kZohoClientId = "1000.Q5XW8KTB2MRE6YLN4PZC9JDG7AUH3F";
constexpr const char *kZohoClientSecret = "8b506bc77ebb7fcfbbe6269c30679a243b41dfc467";
constexpr const char *kAnn = "ann@zoho.example";
constexpr const char *kAnnAccountId = "2560000000019";

// Ann's mailbox address differs from her login in letter case only; Bob's
// list shows another mailbox.
std::string zohoConfig(const std::string &extra = "") {
    // The text in extra is placed right before the closing brace, so it must start with a comma,
    // as the refresh_tokens member of the first test does. Without that member the fake knows no
    // refresh key, and the tests rely on it refusing their keys.
    return std::string(R"({"client_id": ")") + kZohoClientId + R"(", "client_secret": ")" + kZohoClientSecret +
           R"(",
        "users": [
          {"login": "ann@zoho.example", "mailboxAddress": "Ann@Zoho.Example",
           "account": {"accountId": ")" +
           kAnnAccountId + R"(", "accountDisplayName": "Ann Lee", "incomingUserName": "ann",
                       "accountName": "ann", "type": "ZOHO_ACCOUNT", "imapAccessEnabled": true}},
          {"login": "bob@zoho.example", "mailboxAddress": "shared@zoho.example",
           "account": {"accountId": "2560000000042", "incomingUserName": "shared", "type": "ZOHO_ACCOUNT"}}])" +
           extra + "}";
}

// The result starts at -1, which is neither 0 nor 4, so a call that never happened cannot pass as
// an outcome.
struct ZohoCall {
    int result = -1;
    std::string account;
    std::string accessToken;
    std::string accountId;
};

// Adds the fake Zoho service to the common sign-in fixture. Tests reach it through
// QP_REQUIRE_ZOHO_PEERS, since zoho_ is null until the peers are started.
class ZohoSignInTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        // The tests search the log for literal lines, one of them with a mailbox in angle
        // brackets, so the log is kept as plain text.
        job().log.settings.html = false;
    }

    // Starts the fake Zoho service (and the relay) and points the settings
    // at them. False (with the reason in why_) when a peer is missing.
    bool startZohoPeers(const std::string &config, bool withRelay = true) {
        // The relay has to be up first because its root folder is handed to the fake service.
        // Tests that expect no browser pass false and do without it.
        if (withRelay && !startRelay())
            return false;
        zoho_ = std::make_unique<qp::test::FakeZohoServer>(config, relay_ ? relay_->root() : "");
        if (!zoho_->running()) {
            why_ = zoho_->why();
            return false;
        }
        // One fake serves both the token endpoint and the mail API, so both settings name the same
        // host.
        settings_.set("ZohoAccountsHost", zoho_->host());
        settings_.set("ZohoMailHost", zoho_->host());
        settings_.set("SignInRedirectUrl", zoho_->redirectUrl());
        return true;
    }

    // The exported function works on caller-owned C buffers: the account buffer is both input and
    // output, and the token and account id are written into the other two.
    ZohoCall signIn(const std::string &account, const std::string &refreshKey, const std::string &signInAs) {
        const UserBrowser browser(signInAs, browserLog_);
        std::vector<char> accountBuffer(SignInNameBufferSize, '\0');
        std::vector<char> tokenBuffer(SignInBufferSize, '\0');
        std::vector<char> idBuffer(SignInNameBufferSize, '\0');
        // The copy writes no terminating zero. The buffers are zero-filled and one byte is held
        // back, so the text stays terminated even if it is cut.
        account.copy(accountBuffer.data(), accountBuffer.size() - 1);
        ZohoCall call;
        call.result =
            com_zohoAuthenticate(accountBuffer.data(), tokenBuffer.data(), refreshKey.c_str(), idBuffer.data());
        call.account = accountBuffer.data();
        call.accessToken = tokenBuffer.data();
        call.accountId = idBuffer.data();
        return call;
    }

    std::vector<qp::test::RecordedRequest> zohoRequestsTo(const std::string &path) const {
        return requestsAt(zoho_->requests(), path);
    }
    // Lists the keys in the order they were sent. Code exchanges go to the same path, so the grant
    // type has to be checked to leave them out.
    std::vector<std::string> sentRefreshKeys() const {
        std::vector<std::string> keys;
        for (const qp::test::RecordedRequest &request : zohoRequestsTo("/oauth/v2/token"))
            if (formField(request.body, "grant_type") == "refresh_token")
                keys.push_back(formField(request.body, "refresh_token"));
        return keys;
    }

    std::unique_ptr<qp::test::FakeZohoServer> zoho_;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself. The ## drops the comma when no further argument is given.
#define QP_REQUIRE_ZOHO_PEERS(config, ...)                                                                             \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!startZohoPeers(config, ##__VA_ARGS__))                                                                    \
            GTEST_SKIP() << "peer not available: " << why_;                                                            \
    } while (0)

TEST_F(ZohoSignInTest, ScrambledCallerKeyIsRenewedAndTheAccountIdComesBack) {
    QP_REQUIRE_ZOHO_PEERS(zohoConfig(R"(, "refresh_tokens": {"1000.rt-ann+x": "ann@zoho.example"})"), false);
    // The key is passed scrambled and the account with trailing white space, so one call covers
    // both clean-ups. The "+" in the key would arrive as a space if the form value were not
    // escaped.
    ZohoCall call = signIn("ann@zoho.example \t\r\n", scrambleText("1000.rt-ann+x"), kAnn);
    ASSERT_EQ(call.result, 0) << logText() << zoho_->output();
    EXPECT_EQ(call.account, kAnn) << "trailing white space removed in place";
    EXPECT_EQ(call.accessToken.rfind("ya29.fake", 0), 0u) << call.accessToken;
    EXPECT_EQ(call.accountId, kAnnAccountId);
    EXPECT_EQ(sentRefreshKeys(), std::vector<std::string>{"1000.rt-ann+x"}) << "sent unscrambled";
    const std::string body = zohoRequestsTo("/oauth/v2/token")[0].body;
    EXPECT_EQ(formField(body, "client_id"), kZohoClientId);
    EXPECT_EQ(formField(body, "client_secret"), kZohoClientSecret);
    std::vector<qp::test::RecordedRequest> list = zohoRequestsTo("/api/accounts");
    ASSERT_EQ(list.size(), 1u);
    // The mailbox check must use the token just obtained, in Zoho's own scheme "Zoho-oauthtoken"
    // instead of "Bearer".
    EXPECT_EQ(list[0].headers.at("Authorization"), "Zoho-oauthtoken " + call.accessToken);
    EXPECT_TRUE(logHas("Found user ann <Ann@Zoho.Example>")) << logText();
    EXPECT_FALSE(browserOpened());
}

// A caller's key that fails, and no key at all with interactive sign-ins
// off, end with 4 without a browser.
TEST_F(ZohoSignInTest, NoBrowserWhenTheCallersKeyFailsOrSignInsAreOff) {
    // The configuration holds no refresh keys, so the caller's key is refused. The single recorded
    // key shows that the call does not go on to try another.
    QP_REQUIRE_ZOHO_PEERS(zohoConfig(), false);
    ZohoCall failed = signIn(kAnn, scrambleText("1000.revoked"), kAnn);
    EXPECT_EQ(failed.result, 4);
    EXPECT_EQ(sentRefreshKeys(), std::vector<std::string>{"1000.revoked"});

    // No key is given or stored for the second call, so only the browser would be left, and this
    // switch rules it out.
    signInProcessFlags().InteractiveSignIn = false;
    ZohoCall off = signIn(kAnn, "", kAnn);
    EXPECT_EQ(off.result, 4);
    EXPECT_FALSE(browserOpened());
    EXPECT_TRUE(zohoRequestsTo("/oauth/v2/auth").empty());
}

// A stored key that no longer works leads to a browser sign-in; the new
// key replaces it, scrambled.
TEST_F(ZohoSignInTest, FailingStoredKeyLeadsToTheBrowserAndIsReplaced) {
    // This sign-in goes through the browser, so the relay is needed to bring the code back.
    QP_REQUIRE_ZOHO_PEERS(zohoConfig());
    storeKey(kAnn, "1000.stale");
    ZohoCall call = signIn(kAnn, "", kAnn);
    ASSERT_EQ(call.result, 0) << logText() << zoho_->output();
    EXPECT_TRUE(browserOpened());
    EXPECT_EQ(call.accountId, kAnnAccountId);
    EXPECT_EQ(sentRefreshKeys(), std::vector<std::string>{"1000.stale"});
    const std::string stored = storedText(kAnn);
    // The "~" marks the scrambled form. The check is fatal because unscrambling any other text
    // would say nothing about the stored key.
    ASSERT_EQ(stored.rfind("~", 0), 0u) << stored;
    EXPECT_EQ(unscrambleText(stored).rfind("1//0fake", 0), 0u) << "the key the fake issued";

    std::vector<qp::test::RecordedRequest> authorize = zohoRequestsTo("/oauth/v2/auth");
    ASSERT_EQ(authorize.size(), 1u);
    // The commas between the scopes must arrive as %2C, because the whole list is a single query
    // value.
    EXPECT_NE(authorize[0].query.find("scope=ZohoCalendar.calendar.ALL%2Czohocontacts.contactapi.ALL%2C"),
              std::string::npos)
        << authorize[0].query;
    std::vector<qp::test::RecordedRequest> tokens = zohoRequestsTo("/oauth/v2/token");
    // The first post is the failed renewal and the second the code exchange, which is why the
    // checks below look at index 1.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(formField(tokens[1].body, "grant_type"), "authorization_code");
    EXPECT_EQ(formField(tokens[1].body, "access_type"), "offline");
    // The same state number has to appear in the authorization request and in the exchange, which
    // ties both to one sign-in.
    EXPECT_EQ(formField(tokens[1].body, "state"), formField(authorize[0].query, "state"));
}

struct MailboxCase {
    const char *name;
    const char *account;  // the account being migrated
    const char *signInAs; // who signs in at Zoho
    int result;
    const char *logLine; // "" for none
};

// The fixture already derives from a test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class ZohoMailboxCheckTest : public ZohoSignInTest, public ::testing::WithParamInterface<MailboxCase> {};

TEST_P(ZohoMailboxCheckTest, FirstAccountMustBeTheMailbox) {
    const MailboxCase &c = GetParam();
    QP_REQUIRE_ZOHO_PEERS(zohoConfig());
    ZohoCall call = signIn(c.account, "", c.signInAs);
    EXPECT_EQ(call.result, c.result) << logText();
    // The access token is handed over before the mailbox is compared, so it is filled even when
    // the result is 4.
    EXPECT_FALSE(call.accessToken.empty()) << "the token stands even when only the check failed";
    if (*c.logLine) {
        EXPECT_TRUE(logHas(c.logLine)) << logText();
    }
}

// The first row passes because "ANN" and the mailbox's "Ann" differ in letter case only. The
// second fails because Bob's list starts with another mailbox. The third login is not in the
// configuration, and its empty logLine skips the log check.
INSTANTIATE_TEST_SUITE_P(
    Mailboxes, ZohoMailboxCheckTest,
    ::testing::Values(MailboxCase{"CaseOnlyDiffers", "ANN@zoho.example", "ann@zoho.example", 0, ""},
                      MailboxCase{"AnotherMailbox", "bob@zoho.example", "bob@zoho.example", 4,
                                  "QP Error: you are not logged in to the correct Zoho mailbox"},
                      MailboxCase{"NoAccountInTheList", "carl@zoho.example", "carl@zoho.example", 4, ""}),
    [](const ::testing::TestParamInfo<MailboxCase> &info) { return std::string(info.param.name); });

// Under /DEBUG no code, key, token or secret reaches the log in any form.
TEST_F(ZohoSignInTest, DebugLogHoldsNoSecret) {
    QP_REQUIRE_ZOHO_PEERS(zohoConfig());
    job().switches.debug = true;
    // The stale key makes the first call go through everything that handles secrets: a failed
    // renewal, the browser, the code exchange and the storing of the new key. The second call adds
    // a key given by the caller.
    storeKey(kAnn, "1000.stale-key");
    ZohoCall call = signIn(kAnn, "", kAnn);
    ASSERT_EQ(call.result, 0) << logText();
    ZohoCall given = signIn(kAnn, scrambleText("1000.given-key"), kAnn);
    EXPECT_EQ(given.result, 4);
    const std::string log = logText();
    EXPECT_TRUE(logHas("debug: in com_zohoAuthenticate for ann@zoho.example, RefreshKey=*****")) << log;
    EXPECT_TRUE(logHas("debug: post to get zoho access token: action=")) << log;
    // The given key is listed in both forms, since the caller passes it scrambled and the request
    // carries it plain. The stored text is unscrambled to get the newly issued key.
    std::vector<std::string> secrets = {"1000.stale-key",  "1000.given-key", scrambleText("1000.given-key"),
                                        kZohoClientSecret, call.accessToken, unscrambleText(storedText(kAnn))};
    for (const qp::test::RecordedRequest &request : zohoRequestsTo("/oauth/v2/token"))
        if (formField(request.body, "grant_type") == "authorization_code") {
            // The code is searched for as received and as escaped, because the request body
            // contains the escaped form.
            secrets.push_back(formField(request.body, "code"));
            secrets.push_back(percentEscape(formField(request.body, "code")));
        }
    for (const std::string &secret : secrets) {
        // An empty string is found in any text, so a secret that was not captured would look like
        // a leak. This stops the test with the real reason.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

class YahooSignInTest : public SignInTest {};

TEST_F(YahooSignInTest, PageIsOpenedAndEitherAnswerGivesZero) {
    const std::string browserLog = dir_.file("browser.log");
    const std::string opener = dir_.file("opener.sh");
    // The script stands in for the browser and appends the URL it is given as one line, so each
    // page opened leaves one line in the file.
    qp::test::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browserLog + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    qp::test::ScopedEnv browser("QP_BROWSER", opener);
    job().log.settings.html = true;
    for (platform::MessageBoxButton answer : {platform::MessageBoxButton::Yes, platform::MessageBoxButton::No}) {
        // The answer has to be queued beforehand because the box is shown inside the call.
        boxes_.queueAnswer(answer);
        EXPECT_EQ(com_YahooAuthenticate("kim@yahoo.example", "DEBUG", ""), 0);
    }
    const std::string url = "https://api.login.yahoo.com/oauth2/request_auth?client_id=Xq7LwP2vNc9KsR4tYb6HmZ1dGf8JuE3"
                            "aTk5VoS0iBy7WnQ2eCx4ArM9hDl6UpF1gOj3IzK8sLt5Xv2NwPq0Ya7MbRc4Ed9Hf&redirect_uri=oob&"
                            "response_type=code&language=en-us";
    // Two lines, one for each answer, show that every call opened the page exactly once.
    EXPECT_EQ(qp::test::readFile(browserLog), url + "\n" + url + "\n");
    EXPECT_FALSE(job().log.settings.html) << "the log is switched to plain text";
    EXPECT_TRUE(logHas("in com_YahooAuthenticate for user kim@yahoo.example")) << logText();
    EXPECT_TRUE(logHas("debug2: Yahoo auth url: " + url)) << logText();

    signInProcessFlags().InteractiveSignIn = false;
    EXPECT_EQ(com_YahooAuthenticate("kim@yahoo.example", "", ""), 0);
    // The file still holds the same two lines, so this call opened nothing although it returned 0
    // as well.
    EXPECT_EQ(qp::test::readFile(browserLog), url + "\n" + url + "\n") << "no page without interactive sign-ins";
}

} // namespace
} // namespace qp::engine::test
