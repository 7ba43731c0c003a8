// The real logon against Dovecot: LOGIN with a password that needs quoting
// and a literal, over plain TCP (the job's port 143 mapped to Dovecot's),
// TLS (993) and libcurl; a wrong password; the master user by LOGIN and by
// SASL PLAIN; the hierarchy delimiter and the personal namespace of two
// layouts; and, under /DEBUG and /DT, no password in the log, the dump or
// the extended error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/imap/logon.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "tests/servers/test_ca.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// Only the slash server gets this user, and the master-user test logs on as a different one, so
// the two tests' logins stay apart in that server's log.
const char *const kQuoter = "quoter";
// A double quote, a backslash and an 8-bit character (a literal).
const char *const kQuoterPassword = "pa\"ss\\w\xC3\xA9rd";

// The two servers are static and live for the whole suite, while googletest builds a new fixture
// for each test, so job, settings, toolkit and state start afresh every time.
class DovecotLogonTest : public ::testing::Test {
protected:
    // The slash server carries TLS, the quoting user and the master user. The dotted one keeps the
    // default user and sets only a separator and a prefix, so the layout test connects to it
    // without TLS.
    static void SetUpTestSuite() {
        DovecotOptions slash;
        slash.tls = test::DovecotTls::Local;
        slash.users = {{kQuoter, kQuoterPassword}};
        slash.masterUser = true;
        slash.separator = "/";
        slashServer = new DovecotServer(slash);
        DovecotOptions dotted;
        dotted.separator = ".";
        dotted.prefix = "INBOX.";
        dottedServer = new DovecotServer(dotted);
    }
    static void TearDownTestSuite() {
        delete slashServer;
        delete dottedServer;
    }

    // The platform is given the address of a member, so the destructor has to take it back before
    // that member goes.
    DovecotLogonTest() {
        platform::setSettings(&settings);
        settings.set("QP_CA_FILE", test::testCa().caFile());
    }
    // The connection is closed first, while the settings are still installed; resetting them
    // afterwards leaves no pointer to a destroyed object for the next test.
    ~DovecotLogonTest() override {
        CloseConnection(state);
        platform::setSettings(nullptr);
    }

    // The database text is passed on unchanged, as "host;port", "host:port" or a bare host. The
    // session stays in state, so a caller closes it before logging on again.
    int logon(const std::string &database, const std::string &user, const std::string &password) {
        LogonArguments arguments;
        arguments.server = database;
        arguments.user = user;
        arguments.password = password;
        arguments.tag = "IMAP";
        return realLogon(state, toolkit, arguments);
    }
    // The code is the return value of com_GetExtendedError; the detail and the text are dropped
    // here.
    int extendedError() {
        char text[512] = "";
        int detail = 0;
        return com_GetExtendedError(&detail, text);
    }
    // The port map that stands the server's ports in for 143 and 993.
    static std::string portMap(const DovecotServer &server) {
        // With the server on ports 40143 and 40993 this gives "143=40143,993=40993".
        return "143=" + std::to_string(server.port()) + ",993=" + std::to_string(server.tlsPort());
    }

    static DovecotServer *slashServer;
    static DovecotServer *dottedServer;
    test::EngineJob job;
    platform::MemorySettings settings;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
};

DovecotServer *DovecotLogonTest::slashServer = nullptr;
DovecotServer *DovecotLogonTest::dottedServer = nullptr;

TEST_F(DovecotLogonTest, LoginOverEveryTransportAndNoPasswordInLogDumpOrError) {
    QP_REQUIRE_DOVECOT(*slashServer);
    test::ScopedEnv map("QP_PORT_MAP", portMap(*slashServer));
    test::TempDir dir;
    struct Case {
        const char *name;
        const char *database;
        bool curl;
        bool tls;
    };
    // The curl column is copied into the settings, but tls only feeds an expectation: what selects
    // TLS is the database text, either port 993 or no port at all.
    const Case cases[] = {
        {"Plain143", "127.0.0.1;143", false, false},
        {"TlsWithoutPort", "127.0.0.1", false, true},
        {"CurlPlain", "127.0.0.1:143", true, false},
        {"CurlTls", "127.0.0.1;993", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dump = dir.file(std::string(c.name) + ".dump");
        // The close comes before the assignment, which would otherwise overwrite a live session,
        // and the settings come after it because it resets them. Both logons of a case share one
        // dump path.
        auto fresh = [&] {
            CloseConnection(state);
            state = ImapState{};
            state.settings.gUseCurl = c.curl;
            state.settings.gDebug = true;
            state.settings.gTcpDump = true;
            state.settings.gTcpDumpPath = dump;
        };
        fresh();
        ASSERT_EQ(logon(c.database, kQuoter, kQuoterPassword), 0);
        // For the curl cases both sides are true whatever SSLOn holds, so SSLOn is compared with
        // tls only for Plain143 (false) and TlsWithoutPort (true).
        EXPECT_EQ(state.transport.SSLOn || c.curl, c.tls || c.curl);
        EXPECT_TRUE(state.transport.HaveLoggedon);
        EXPECT_EQ(state.settings.gDelimiter, "/");
        EXPECT_EQ(state.settings.gPrimaryNamespace, "");

        fresh();
        (void)com_SetExtendedError(0, 0, "");
        EXPECT_EQ(logon(c.database, kQuoter, "wrong-password"), 1);
        // The extended error was cleared just before the logon, so 323 can only come from this
        // refusal.
        EXPECT_EQ(extendedError(), 323);
        EXPECT_FALSE(state.transport.HaveLoggedon);

        const std::string dumped = test::readFile(dump);
        // Finding the masked command also proves that the dump was written, without which the
        // searches for secrets below would pass on an empty file.
        EXPECT_NE(dumped.find("abcd LOGIN *****"), std::string::npos) << dumped;
        char text[512] = "";
        int detail = 0;
        (void)com_GetExtendedError(&detail, text);
        // The last two pieces catch a quoted password: escaping turns pa"ss into pa\"ss, which a
        // search for the raw password would miss, while the tail after the backslash reads the
        // same in either form.
        for (const std::string &secret : {std::string(kQuoterPassword), std::string("wrong-password"),
                                          std::string("w\xC3\xA9rd"), std::string("pa\\\"ss")}) {
            EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
            EXPECT_EQ(std::string(text).find(secret), std::string::npos) << secret;
            for (const std::string &line : job.logLines())
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(job.logHas("Logon result: abcd NO [AUTHENTICATIONFAILED] Authentication failed."));
}

TEST_F(DovecotLogonTest, MasterUserByLoginAndByAuthPlain) {
    QP_REQUIRE_DOVECOT(*slashServer);
    test::ScopedEnv map("QP_PORT_MAP", portMap(*slashServer));
    const std::string master = slashServer->masterUser(), secret = slashServer->masterPassword();
    struct Case {
        const char *name;
        std::string masterUser;  // /MASTERUSER
        std::string plainAdmin;  // /AUTHPLAIN administrator
        std::string plainSecret; // and password
        int result;
        int code;
    };
    // The first two rows put master name and secret in one "*name secret" string and leave
    // plainAdmin empty, which keeps gAuthPlain off. A wrong secret gives 323 by LOGIN but 320 by
    // PLAIN.
    const Case cases[] = {
        {"MasterUserLogin", "*" + master + " " + secret, "", "", 0, 0},
        {"MasterUserWrongSecret", "*" + master + " not-it", "", "", 1, 323},
        {"AuthPlain", "", master, secret, 0, 0},
        {"AuthPlainRefused", "", master, "not-it", 1, 320},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseConnection(state);
        state = ImapState{};
        state.settings.gMasterUser = c.masterUser;
        state.settings.gAdminUser = c.plainAdmin;
        state.settings.gAdminPassword = c.plainSecret;
        state.settings.gAuthPlain = !c.plainAdmin.empty();
        (void)com_SetExtendedError(0, 0, "");
        // The user's own password is empty, so a success has to come from the master's secret.
        EXPECT_EQ(logon("127.0.0.1;143", slashServer->user(), ""), c.result);
        EXPECT_EQ(extendedError(), c.code);
    }
    // Both forms log on as the user, not as the master.
    const std::string log = test::readFile(slashServer->logFile());
    int logins = 0;
    for (std::size_t at = log.find("Login: user=<tester>"); at != std::string::npos;
         at = log.find("Login: user=<tester>", at + 1))
        ++logins;
    // Two of the four cases succeed, one by each form, and the refused ones must add no login
    // line.
    EXPECT_EQ(logins, 2) << log;
    EXPECT_EQ(log.find("Login: user=<master>"), std::string::npos) << log;
}

TEST_F(DovecotLogonTest, DelimiterAndNamespaceOfEachLayout) {
    QP_REQUIRE_DOVECOT(*dottedServer);
    // This test sets no port map; it names the server's real port in the database text, with SSL
    // turned off.
    state.settings.gSSL = 0;
    ASSERT_EQ(
        logon("127.0.0.1:" + std::to_string(dottedServer->port()), dottedServer->user(), dottedServer->password()), 0);
    EXPECT_EQ(state.settings.gDelimiter, ".");
    EXPECT_EQ(state.settings.gPrimaryNamespace, "INBOX.");
    EXPECT_TRUE(job.logHas("Primary Namespace=INBOX., end imap logon"));
    EXPECT_NE(job.logLineStarting("Namespace response: * NAMESPACE ((\"INBOX.\" \".\"))"), "");
    // The reply to a LIST with an empty mailbox name carries the delimiter before the name. The
    // closing bar pins gDelimiter to exactly one dot.
    EXPECT_NE(job.logLineStarting("Return from get delimter: * LIST (\\Noselect) \".\" \"\", gDelimiter=.|"), "");
}

} // namespace
} // namespace qp::imap
