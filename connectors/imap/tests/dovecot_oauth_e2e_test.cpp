// The token logons against Dovecot, whose oauth2 passdb has every XOAUTH2
// token checked by a token-check endpoint that accepts only what the
// fake identity platform and the fake Google service issued: Microsoft 365
// (a greeting that says "Microsoft Exchange") app-only, with a long refresh
// key as the password, and through the browser with the refresh key kept
// for the next run; the token's renewal by the writer and the reader with
// /TOKEXP under a clock double; Google with a refresh key and with a
// service account, and the codes of a refused token. No token,
// refresh key or secret reaches the job log, the TCP dump or an extended
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/imap/folder_list.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/oauth_signin.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/writer_append.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_job.h"
#include "qp/com_registry.h"
#include "tests/servers/fake_google_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/ftp_peer.h"
#include "tests/servers/test_ca.h"
#include "tests/servers/token_check_server.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

constexpr const char *kAnn = "ann@contoso.example";
constexpr const char *kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
constexpr const char *kAppSecret = "app+Secret&with=odd~chars";
// The built-in application of the engine's settings, as the fake knows it.
constexpr const char *kClientId = "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4";
constexpr const char *kWorkSecret = "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G";
constexpr const char *kConsumerSecret = "Tn3~Xb7.Qe5-Wp2_Kr8Ly4Zc6~Mu1Hd9Sj0Fa3Gv";
constexpr const char *kGoogleClientId = "5873402916728-h7wq2mz9rv4cx6bn1ty8lk3dp5sfga0e.apps.googleusercontent.com";
constexpr const char *kGoogleClientSecret = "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";
constexpr const char *kGoogleRefreshKey = "1//0gRefreshKeyOfAnn-Lk8Zp3Qw";
constexpr const char *kGoogleRefreshKeyOfCarl = "1//0gRefreshKeyOfCarl-Mx2Vb7";

// A refresh key of more than 200 characters, which the logon takes from
// the password.
std::string longRefreshKey() { return "M.R3_BAY." + std::string(230, 'k'); }

std::string identityConfig() {
    return std::string(R"({"client_id": ")") + kClientId + R"(", "secrets": {"common": ")" + kWorkSecret +
           R"(", "consumers": ")" + kConsumerSecret + R"("}, "apps": [{"tenant": "contoso.example", "client_id": ")" +
           kAppId + R"(", "client_secret": ")" + kAppSecret +
           R"("}], "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
           "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
           "refresh_tokens": {")" +
           longRefreshKey() + R"(": "ann@contoso.example"}})";
}

std::string googleConfig() {
    return std::string(R"({"client_id": ")") + kGoogleClientId + R"(", "client_secret": ")" + kGoogleClientSecret +
           R"(", "profiles": [{"emailAddress": "ann@example.org", "messagesTotal": 3, "threadsTotal": 3,
           "historyId": "17"}], "refresh_tokens": {")" +
           kGoogleRefreshKey + R"(": "ann@example.org", ")" + kGoogleRefreshKeyOfCarl +
           R"(": "carl@example.org"}, "service_accounts": {")" + test::GoogleTestKeys::kAddress + R"(": ")" +
           test::googleTestKeys().publicKey() + R"("}})";
}

// The access tokens the token-check endpoint was asked about.
std::vector<std::string> checkedTokens(const test::TokenCheckServer &server) {
    std::vector<std::string> tokens;
    for (const test::RecordedRequest &request : server.requests()) {
        const auto header = request.headers.find("Authorization");
        if (header != request.headers.end() && header->second.rfind("Bearer ", 0) == 0)
            tokens.push_back(header->second.substr(7));
    }
    return tokens;
}

class DovecotOAuthTest : public ::testing::Test {
protected:
    DovecotOAuthTest() { setting("QP_CA_FILE", test::testCa().caFile()); }
    ~DovecotOAuthTest() override {
        CloseConnection(state);
        platform::setClock(nullptr);
    }
    // An installation setting, for the engine's sign-ins and the connector
    // alike (the data folder's settings.conf; the last line wins).
    void setting(const std::string &name, const std::string &value) {
        settingsText += name + "=" + value + "\n";
        test::writeFile(data.file("settings.conf"), settingsText);
    }

    // The Microsoft world: the fake identity platform (and the relay for
    // browser sign-ins), the token-check endpoint, and Dovecot greeting as
    // Exchange does. Empty, or why a peer is missing.
    std::string startMicrosoft(bool withRelay) {
        if (withRelay) {
            relay = std::make_unique<test::FtpPeer>(test::FtpMode::ExplicitTls);
            if (!relay->running())
                return relay->why();
            setting("SignInRelayHost", relay->hostAndPort());
            setting("SignInRelayUser", relay->user());
            setting("SignInRelayPassword", relay->password());
        }
        identity = std::make_unique<test::FakeIdentityServer>(identityConfig(), relay ? relay->root() : "");
        if (!identity->running())
            return identity->why();
        setting("MicrosoftIdentityHost", identity->host());
        setting("MicrosoftGraphHost", identity->host());
        setting("SignInRedirectUrl", identity->redirectUrl());
        return startDovecot(R"({"microsoft": ")" + identity->host() + R"(", "mailbox": ")" + kAnn + R"("})",
                            "Microsoft Exchange IMAP4 service ready", {{kAnn, "ann-password"}});
    }

    // The Google world: the fake Google service, the token-check endpoint
    // and Dovecot with Ann and Carl (who has no Gmail profile, so his
    // tokens are refused).
    std::string startGoogle() {
        if (!test::googleTestKeys().ready())
            return test::googleTestKeys().why();
        google = std::make_unique<test::FakeGoogleServer>(googleConfig(), "");
        if (!google->running())
            return google->why();
        for (const char *name : {"GoogleAccountsHost", "GoogleGmailHost", "GoogleDriveHost"})
            setting(name, google->host());
        return startDovecot(R"({"google": ")" + google->host() + R"("})", "",
                            {{"ann@example.org", "ann-password"}, {"carl@example.org", "carl-password"}});
    }

    std::string startDovecot(const std::string &tokenCheckConfig, const std::string &greeting,
                             const std::vector<test::DovecotUser> &users) {
        tokenCheck = std::make_unique<test::TokenCheckServer>(tokenCheckConfig);
        if (!tokenCheck->running())
            return tokenCheck->why();
        test::DovecotOptions options;
        options.users = users;
        options.oauth2TokenCheckUrl = tokenCheck->url();
        options.greeting = greeting;
        dovecot = std::make_unique<test::DovecotServer>(options);
        if (!dovecot->running())
            return dovecot->why();
        // The job's port 143 is Dovecot's, for the logons and the renewals.
        portMap = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "143=" + std::to_string(dovecot->port()));
        return "";
    }

    // A new session's state, with the TCP dump on and /DEBUG.
    void freshState() {
        CloseConnection(state);
        state = ImapState{};
        state.settings.gWorkDir = job.workDir();
        state.settings.gDebug = true;
        state.settings.gTcpDump = true;
        state.settings.gTcpDumpPath = dir.file("tcpdump");
        state.settings.gTimeoutSeconds = 10;
    }

    int logon(const std::string &user, const std::string &password, const std::string &tag,
              const std::string &misc = "") {
        LogonArguments arguments;
        arguments.server = "127.0.0.1;143";
        arguments.user = user;
        arguments.password = password;
        arguments.misc = misc;
        arguments.tag = tag;
        return realLogon(state, toolkit::toolkitState().settings, arguments);
    }

    // The EXISTS count of a folder of Ann's, asked with Python's imaplib.
    std::string messagesIn(const std::string &folder) const {
        const test::CommandResult result = test::runCommand(
            {test::python3(), "-c",
             "import imaplib, sys\nm = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\nm.login(sys.argv[2], "
             "sys.argv[3])\nprint(m.select(sys.argv[4])[1][0].decode())\n",
             std::to_string(dovecot->port()), kAnn, "ann-password", folder});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return result.exitCode == 0 ? result.output.substr(0, result.output.find('\n')) : "";
    }

    std::string logText() const { return test::readFile(job.systemDir() + "qplog.txt"); }
    int logCount(const std::string &piece) const {
        const std::string text = logText();
        int count = 0;
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++count;
        return count;
    }

    // None of `secrets` (nor the SASL text of a token) is in the job log,
    // the TCP dump or the extended error, and the dump masks the SASL text.
    void expectNoSecretShown(const std::string &user, const std::vector<std::string> &secrets) {
        char error[1024] = "";
        int detail = 0;
        (void)com_GetExtendedError(&detail, error);
        const std::string dump = test::readFile(dir.file("tcpdump"));
        EXPECT_NE(dump.find("AUTHENTICATE XOAUTH2 *****"), std::string::npos) << dump;
        for (const std::string &secret : secrets) {
            SCOPED_TRACE(secret.substr(0, 24));
            ASSERT_FALSE(secret.empty());
            for (const std::string &shown : {secret, BuildXOAuth2Response(user, secret)}) {
                EXPECT_EQ(logText().find(shown), std::string::npos);
                EXPECT_EQ(dump.find(shown), std::string::npos);
                EXPECT_EQ(std::string(error).find(shown), std::string::npos);
            }
        }
    }

    test::TempDir data;
    test::ScopedEnv dataDir{"QP_DATA_DIR", data.path()};
    std::string settingsText;
    test::EngineJob job;
    test::TempDir dir;
    std::unique_ptr<test::FtpPeer> relay;
    std::unique_ptr<test::FakeIdentityServer> identity;
    std::unique_ptr<test::FakeGoogleServer> google;
    std::unique_ptr<test::TokenCheckServer> tokenCheck;
    std::unique_ptr<test::DovecotServer> dovecot;
    std::unique_ptr<test::ScopedEnv> portMap;
    ImapState state;
};

#define QP_REQUIRE_WORLD(started)                                                                                      \
    do {                                                                                                               \
        const std::string why = (started);                                                                             \
        if (!why.empty())                                                                                              \
            GTEST_SKIP() << "peer not available: " << why;                                                             \
    } while (0)

TEST_F(DovecotOAuthTest, MicrosoftAppOnlyAndPasswordRefreshKeyLogOn) {
    QP_REQUIRE_WORLD(startMicrosoft(false));
    struct Case {
        const char *name;
        bool appOnly;
        std::string password;
        const char *logged;
    };
    const Case cases[] = {
        {"AppOnly", true, "", "Authentication token expires in 3299 seconds"},
        {"RefreshKeyAsPassword", false, longRefreshKey(), "Using refresh key supplied by password"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        if (c.appOnly) {
            state.settings.gTenant = "contoso.example";
            state.settings.gAppId = kAppId;
            state.settings.gAppSecret = kAppSecret;
        }
        ASSERT_EQ(logon(kAnn, c.password, "IMAP"), 0) << logText() << test::readFile(dovecot->logFile());
        EXPECT_TRUE(state.settings.gMicrosoft365);
        EXPECT_TRUE(state.transport.HaveLoggedon);
        EXPECT_NE(logText().find(c.logged), std::string::npos);
        EXPECT_NE(logText().find("Attempting OAuth for user ann@contoso.example with Microsoft 365"),
                  std::string::npos);
    }
    std::vector<std::string> secrets = checkedTokens(*tokenCheck);
    ASSERT_EQ(secrets.size(), 2u);
    secrets.push_back(longRefreshKey());
    secrets.push_back(kAppSecret);
    expectNoSecretShown(kAnn, secrets);
}

TEST_F(DovecotOAuthTest, MicrosoftBrowserSignInKeepsTheRefreshKeyForTheNextRun) {
    QP_REQUIRE_WORLD(startMicrosoft(true));
    const std::string browserLog = dir.file("browser.log");
    {
        test::ScopedEnv browser("QP_BROWSER", test::signInUserScript());
        test::ScopedEnv as("QP_TEST_SIGNIN_AS", kAnn);
        test::ScopedEnv ca("QP_TEST_CA_FILE", test::testCa().caFile());
        test::ScopedEnv log("QP_TEST_SIGNIN_LOG", browserLog);
        freshState();
        ASSERT_EQ(logon(kAnn, "", "IMAP"), 0) << logText();
        EXPECT_NE(logText().find("Looking in registry for refresh token for ann@contoso.example"), std::string::npos);
        // The browser's token counts as expired at once: the next item
        // renews it through the stored key.
        EXPECT_LE(state.settings.gTokenExpiry, platform::unixSecondsFromTicks(platform::clock().nowTicks()) - 120 + 5);
        freshState();
        ASSERT_EQ(logon(kAnn, "", "IMAP"), 0) << logText();
    }
    EXPECT_EQ(logCount("Looking in registry for refresh token for ann@contoso.example"), 2);
    EXPECT_EQ(logCount("Authentication token expires in"), 1) << "the second run used the stored key";
    const std::string opened = test::readFile(browserLog);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << "one browser sign-in: " << opened;
    std::vector<char> stored(QP_REGISTRY_BUFFER, '\0');
    EXPECT_EQ(com_GetRegValue(HKEY_CURRENT_USER, "Software\\Quorvane Corp.", kAnn, stored.data()), 1);
    EXPECT_EQ(std::string(stored.data()).rfind("M.R3_BAY.rt", 0), 0u) << "the refresh key the browser sign-in got";
    std::vector<std::string> secrets = checkedTokens(*tokenCheck);
    ASSERT_EQ(secrets.size(), 2u);
    expectNoSecretShown(kAnn, secrets);
}

// A made message for the writer.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};
using RecordHolder = std::unique_ptr<MessageRecord, FreeRecord>;
RecordHolder madeRecord(const char *subject) {
    RecordHolder record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    record->Fields.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1900000000));
    std::snprintf(record->Fields.Subject, sizeof record->Fields.Subject, "%s", subject);
    return record;
}

// The clock stands still; the app-only token with /TOKEXP 600 counts as
// expired 480 seconds after the sign-in, when the writer logs on again
// through a new session before its item; every item is stored.
TEST_F(DovecotOAuthTest, WriterRenewsTheTokenThroughANewSession) {
    QP_REQUIRE_WORLD(startMicrosoft(false));
    platform::ManualClock clock(platform::ticksFromUnixSeconds(1900000000));
    platform::setClock(&clock);
    freshState();
    state.settings.gTenant = "contoso.example";
    state.settings.gAppId = kAppId;
    state.settings.gAppSecret = kAppSecret;
    state.settings.gTokenLifetime = 600;
    ASSERT_EQ(logon(kAnn, "", "IMAP"), 0) << logText();
    EXPECT_EQ(state.settings.gTokenExpiry, 1900000000 + 480);
    state.writer.gAppendTarget = "\"INBOX\"";
    const std::uint64_t steps[] = {479, 1, 100};
    int item = 0;
    for (std::uint64_t seconds : steps) {
        clock.advanceMilliseconds(seconds * 1000);
        const std::string subject = "item " + std::to_string(++item);
        EXPECT_EQ(WriteMsg(state, madeRecord(subject.c_str()).get(), "", job.workDir()), 0) << logText();
        EXPECT_EQ(logCount("Reauthenticating to M365 IMAP"), item >= 2 ? 1 : 0) << subject;
    }
    EXPECT_EQ(state.settings.gTokenExpiry, 1900000000 + 480 + 480);
    EXPECT_EQ(checkedTokens(*tokenCheck).size(), 2u);
    EXPECT_EQ(messagesIn("INBOX"), "3");
}

// The reader's items: each moves the clock on by four minutes.
platform::ManualClock *readerClock = nullptr;
std::vector<std::string> *readSubjects = nullptr;
int takeItem(MessageRecord *record, char *, char *, int) {
    readSubjects->push_back(record->Fields.Subject);
    readerClock->advanceMilliseconds(240 * 1000);
    return 0;
}
int ignoreStatus(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

// After the second item the token is due: the reader logs on through a new
// session and selects the folder again, so the third item is read too.
TEST_F(DovecotOAuthTest, ReaderRenewsTheTokenAndSelectsTheFolderAgain) {
    QP_REQUIRE_WORLD(startMicrosoft(false));
    std::vector<std::string> argv = {test::python3(),
                                     test::sourceDir() + "/tests/support/imap_seed.py",
                                     dovecot->host(),
                                     std::to_string(dovecot->port()),
                                     kAnn,
                                     "ann-password",
                                     "INBOX",
                                     dir.path()};
    for (int at = 1; at <= 3; ++at) {
        const std::string file = dir.file("m" + std::to_string(at) + ".eml");
        test::writeFile(file, "From: bob@contoso.example\r\nTo: ann@contoso.example\r\nSubject: item " +
                                  std::to_string(at) + "\r\n\r\ntext\r\n");
        argv.push_back(file + "||");
    }
    const test::CommandResult seeded = test::runCommand(argv);
    ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;

    platform::ManualClock clock(platform::ticksFromUnixSeconds(1900000000));
    platform::setClock(&clock);
    freshState();
    state.settings.gTenant = "contoso.example";
    state.settings.gAppId = kAppId;
    state.settings.gAppSecret = kAppSecret;
    state.settings.gTokenLifetime = 600;
    ASSERT_EQ(logon(kAnn, "", "IMAP"), 0) << logText();
    state.settings.gImapList = "INBOX";
    ASSERT_EQ(GetFolderNames(state, [](char *) {}), 0);
    ASSERT_EQ(state.folders.FolderList.size(), 1u);

    std::vector<std::string> subjects;
    readerClock = &clock;
    readSubjects = &subjects;
    RecordHolder record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    InitRead(state, record.get());
    ConvertRequest request;
    request.record = record.get();
    request.writeMsg = takeItem;
    request.maxDList = 5000;
    request.maxAttachSize = 1 << 30;
    request.workDir = job.workDir();
    request.statusCallback = ignoreStatus;
    const ConvertOutcome outcome = ConvertFolder(state, toolkit::toolkitState().settings, request);
    EXPECT_EQ(outcome.result, 0) << logText();
    EXPECT_EQ(subjects, (std::vector<std::string>{"item 1", "item 2", "item 3"})) << logText();
    EXPECT_EQ(logCount("Reauthenticating to M365 IMAP"), 1);
    EXPECT_EQ(checkedTokens(*tokenCheck).size(), 2u);
}

TEST_F(DovecotOAuthTest, GoogleUserAndServiceAccountLogOnOrFailWithTheirCodes) {
    QP_REQUIRE_WORLD(startGoogle());
    struct Case {
        const char *name;
        const char *tag;
        const char *user;
        const char *password; // GIMAP: the refresh key
        int result;
        int code; // the extended error after a failure
    };
    const Case cases[] = {
        {"UserRefreshKey", "GIMAP", "ann@example.org", kGoogleRefreshKey, 0, 0},
        {"ServiceAccount", "GIMAPSA", "ann@example.org", "", 0, 0},
        {"UserRefused", "GIMAP", "carl@example.org", kGoogleRefreshKeyOfCarl, 1, 317},
        {"ServiceAccountRefused", "GIMAPSA", "carl@example.org", "", 1, 319},
        {"UnknownRefreshKey", "GIMAP", "ann@example.org", "1//0gNotAKey", 1, 316},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        (void)com_SetExtendedError(0, 0, "");
        if (std::string(c.tag) == "GIMAPSA") {
            state.settings.gServiceAccount = test::GoogleTestKeys::kAddress;
            state.settings.gKeyFile = test::googleTestKeys().jsonKey();
        }
        EXPECT_EQ(logon(c.user, c.password, c.tag), c.result) << logText();
        char error[512] = "";
        int detail = 0;
        EXPECT_EQ(com_GetExtendedError(&detail, error), c.code);
        EXPECT_FALSE(state.settings.gMicrosoft365);
    }
    EXPECT_NE(logText().find("QP Error: unable to authenticate with Google (single user)"), std::string::npos);
    EXPECT_NE(logText().find("QP Error: unable to authenticate with Google (service acct)"), std::string::npos);
    std::vector<std::string> secrets = checkedTokens(*tokenCheck);
    ASSERT_EQ(secrets.size(), 4u);
    secrets.push_back(kGoogleRefreshKey);
    secrets.push_back(kGoogleRefreshKeyOfCarl);
    secrets.push_back(kGoogleClientSecret);
    expectNoSecretShown("ann@example.org", secrets);
}

} // namespace
} // namespace qp::imap
