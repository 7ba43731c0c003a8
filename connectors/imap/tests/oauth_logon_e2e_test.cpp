// The token exchanges on a scripted connection (the TCP layer's test
// double): the answers of the legacy XOAUTH exchange and the request it
// sends; and, with tokens from the fake identity platform and the fake
// Google service, a Microsoft "A002 OK" that also holds "Error=", and
// Google answers that are no tagged OK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/imap/logon.h"
#include "connectors/imap/transport.h"
#include "platform/tcp_connection.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "tests/servers/fake_google_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

// The scripted answers carry the tags the connector uses for its own commands (abcd, A002, A006),
// so a changed tag in the logon means a change here too. Each test queues them in the order
// greeting, CAPABILITY, answer to AUTHENTICATE, then LIST and NAMESPACE.
const char *const kGreeting = "* OK ready\r\n";
const char *const kCapability = "* CAPABILITY IMAP4rev1 AUTH=XOAUTH2\r\nabcd OK\r\n";
// Two answers travel in one chunk: the LIST one under tag abcd and the NAMESPACE one under A006.
const char *const kListAndNamespace = "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n"
                                      "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n";

// The decoder works in place on a NUL-terminated line, so the text is first copied to a writable
// buffer and closed with a NUL. The result is cut by the returned length, which keeps control
// bytes such as the \x01 separators.
std::string decoded(const std::string &base64) {
    std::vector<char> buffer(base64.begin(), base64.end());
    buffer.push_back('\0');
    const int length = com_Decode_MimeLine(buffer.data());
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

class OAuthLogonTest : public ::testing::Test {
protected:
    OAuthLogonTest() {
        platform::setTcpNetwork(&network);
        setting("QP_CA_FILE", test::testCa().caFile());
    }
    // The connection is closed while the scripted network is still installed. The global pointer
    // is then cleared, because the network is a member and dies with the fixture.
    ~OAuthLogonTest() override {
        CloseConnection(state);
        platform::setTcpNetwork(nullptr);
    }
    // An installation setting, for the engine's sign-ins and the connector
    // alike (the data folder's settings.conf; the last line wins).
    void setting(const std::string &name, const std::string &value) {
        // The text accumulates and the whole file is rewritten on each call, so earlier settings
        // survive a later one.
        settingsText += name + "=" + value + "\n";
        test::writeFile(data.file("settings.conf"), settingsText);
    }
    int logon(const std::string &user, const std::string &password, const std::string &tag,
              const std::string &misc = "") {
        // The tag steers the logon: in these tests GAPPS leads to AUTHENTICATE XOAUTH, while IMAP
        // with a Microsoft key and GIMAP lead to XOAUTH2. For GAPPS the password is the consumer
        // key and misc its secret; for the other two the password is a refresh token.
        LogonArguments arguments;
        arguments.server = "imap.example;143";
        arguments.user = user;
        arguments.password = password;
        arguments.misc = misc;
        arguments.tag = tag;
        return realLogon(state, toolkit, arguments);
    }
    // Called at the start of each row. The old connection must be closed before the state that
    // holds it is overwritten, and the extended error is reset so that a row expecting 0 doesn't
    // see the code of the row before it. The log and the network's list of connections carry on
    // across rows.
    void freshState() {
        CloseConnection(state);
        state = ImapState{};
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 1;
        state.settings.gTcpDump = true;
        state.settings.gTcpDumpPath = dir.file("tcpdump");
        state.settings.gDebug = true;
        (void)com_SetExtendedError(0, 0, "");
    }
    // Only the returned code matters to the tests; the detail and the text are dropped.
    int extendedError() {
        char text[512] = "";
        int detail = 0;
        return com_GetExtendedError(&detail, text);
    }
    // The SASL text the last connection sent after "A002 AUTHENTICATE
    // <mechanism> ".
    std::string sentSasl(const std::string &mechanism) const {
        const std::string &sent = network.connections().back()->sent;
        // The trailing blank keeps the mechanisms apart: a search for XOAUTH doesn't match a line
        // that says XOAUTH2.
        const std::string head = "A002 AUTHENTICATE " + mechanism + " ";
        const std::size_t at = sent.find(head);
        if (at == std::string::npos)
            return "";
        // From "A002 AUTHENTICATE XOAUTH abc\r\n" this returns "abc". Without a line end, the
        // count stays huge and substr runs to the end of what was sent.
        const std::size_t start = at + head.size();
        return sent.substr(start, sent.find("\r\n", start) - start);
    }

    test::TempDir data;
    // Declaration order matters here: the variable needs the path of the folder above it, and it
    // must be set before the engine job below is constructed.
    test::ScopedEnv dataDir{"QP_DATA_DIR", data.path()};
    std::string settingsText;
    test::EngineJob job;
    test::TempDir dir;
    ScriptedTcpNetwork network;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
};

TEST_F(OAuthLogonTest, LegacyXOAuthAnswersAndRequest) {
    struct Row {
        const char *name;
        std::vector<std::string> answer; // to AUTHENTICATE XOAUTH
        int result, code;
    };
    // The same NO gives 314 when it is the first line of the answer, but 315 when an untagged
    // CAPABILITY line precedes it. A BAD gives 315 as well.
    const Row rows[] = {
        {"CapabilityThenOk", {"* CAPABILITY IMAP4rev1\r\n", "A002 OK Success\r\n"}, 0, 0},
        {"TaggedOkAlone", {"A002 OK Success\r\n"}, 0, 0},
        {"No", {"A002 NO Invalid credentials\r\n"}, 1, 314},
        {"CapabilityThenNo", {"* CAPABILITY IMAP4rev1\r\n", "A002 NO Invalid credentials\r\n"}, 1, 315},
        {"Bad", {"A002 BAD Unknown mechanism\r\n"}, 1, 315},
    };
    setting("GoogleMailHost", "mail.example.test");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshState();
        std::vector<std::string> chunks = {kGreeting, kCapability};
        chunks.insert(chunks.end(), row.answer.begin(), row.answer.end());
        chunks.push_back(kListAndNamespace);
        network.expect({chunks, true});
        EXPECT_EQ(logon("ann@example.org", "example.org", "GAPPS", "consumer-s3cret"), row.result);
        EXPECT_EQ(extendedError(), row.code);
        const std::string request = decoded(sentSasl("XOAUTH"));
        // A prefix check that stops where the random nonce begins. The user's "@" stays as it is
        // in the path but becomes %40 in the query parameter.
        EXPECT_EQ(request.rfind("GET https://mail.example.test/mail/b/ann@example.org/imap/"
                                "?xoauth_requestor_id=ann%40example.org oauth_consumer_key=\"example.org\","
                                "oauth_nonce=\"",
                                0),
                  0u)
            << request;
        EXPECT_NE(request.find("\",oauth_signature_method=\"HMAC-SHA1\",oauth_timestamp=\""), std::string::npos);
        const std::string end = "\",oauth_version=\"1.0\"\n";
        // Guards the subtraction below, which would wrap around for a request shorter than the
        // expected ending.
        ASSERT_GT(request.size(), end.size());
        EXPECT_EQ(request.substr(request.size() - end.size()), end);
    }
    // Read once after the loop, since all rows name the same dump file. The SASL text must appear
    // there as asterisks.
    const std::string dump = test::readFile(dir.file("tcpdump"));
    EXPECT_NE(dump.find("A002 AUTHENTICATE XOAUTH *****"), std::string::npos) << dump;
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(OAuthLogonTest, MicrosoftOkWithErrorFailsTheLogon) {
    // 9 + 230 = 239 characters. The same string is the password of the logon and a key in the
    // identity server's table, which maps it to Ann.
    const std::string refreshKey = "M.R3_BAY." + std::string(230, 'r');
    test::FakeIdentityServer identity(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
        "secrets": {"common": "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G", "consumers": "x"},
        "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                   "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
        "refresh_tokens": {")" + refreshKey +
                                          R"(": "ann@contoso.example"}})",
                                      "");
    if (!identity.running())
        GTEST_SKIP() << "peer not available: " << identity.why();
    // The host and the redirect address come from the running server, so these settings can't be
    // written before it has started.
    setting("MicrosoftIdentityHost", identity.host());
    setting("SignInRedirectUrl", identity.redirectUrl());
    struct Row {
        const char *name;
        const char *answer;
        int result;
    };
    // Failure is 3 here, not the 1 of the Google logons, and an OK that carries "Error=" must end
    // exactly like a NO.
    const Row rows[] = {
        {"Ok", "A002 OK AUTHENTICATE completed.\r\n", 0},
        {"OkWithError", "A002 OK AUTHENTICATE completed. Error=AuthFailed\r\n", 3},
        {"No", "A002 NO AUTHENTICATE failed.\r\n", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshState();
        network.expect(
            {{kGreeting, "* CAPABILITY IMAP4rev1 Microsoft Exchange\r\nabcd OK\r\n", row.answer, kListAndNamespace},
             true});
        EXPECT_EQ(logon("ann@contoso.example", refreshKey, "IMAP"), row.result)
            << test::readFile(job.systemDir() + "qplog.txt");
        // The literal is split after \x01 because a hex escape takes in every hex digit that
        // follows: "\x01auth" would swallow the "a". The access token itself isn't compared, only
        // what stands before it.
        EXPECT_EQ(decoded(sentSasl("XOAUTH2"))
                      .rfind("user=ann@contoso.example\x01"
                             "auth=Bearer ",
                             0),
                  0u);
        if (row.result != 0) {
            // The log holds the server's line without its line end, so the last two characters
            // (\r\n) are taken off before comparing.
            EXPECT_TRUE(job.logHas(std::string("QP Error: unable to perform IMAP Logon, response=") +
                                   std::string(row.answer).substr(0, std::string(row.answer).size() - 2)));
            EXPECT_TRUE(job.logHas("QP Error: cannot connect with Microsoft IMAP"));
        }
    }
}

TEST_F(OAuthLogonTest, GoogleLogsOnOnlyOnTheTaggedOk) {
    if (!test::googleTestKeys().ready())
        GTEST_SKIP() << test::googleTestKeys().why();
    test::FakeGoogleServer google(
        R"({"client_id": "5873402916728-h7wq2mz9rv4cx6bn1ty8lk3dp5sfga0e.apps.googleusercontent.com",
        "client_secret": "GOVLKL-Oc3eZx8TtKe6JvH7vDo0NhYk7FoW",
        "refresh_tokens": {"1//0gKeyOfAnn": "ann@example.org"}})",
        "");
    if (!google.running())
        GTEST_SKIP() << "peer not available: " << google.why();
    setting("GoogleAccountsHost", google.host());
    struct Row {
        const char *name;
        std::vector<std::string> answer;
        bool closes; // the connection is lost while the answer is awaited
        int result;
    };
    // The "+" line is a continuation request that carries the failure report in base64; the client
    // has to answer it before the server sends the tagged NO. The last row has no answer at all,
    // so nothing follows CAPABILITY.
    const Row rows[] = {
        {"Ok", {"* CAPABILITY IMAP4rev1\r\nA002 OK Success\r\n"}, false, 0},
        {"FailureReportThenNo", {"+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "A002 NO Invalid credentials\r\n"}, false, 1},
        {"Bad", {"A002 BAD Invalid SASL argument\r\n"}, false, 1},
        {"ConnectionLost", {}, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshState();
        std::vector<std::string> chunks = {kGreeting, kCapability};
        chunks.insert(chunks.end(), row.answer.begin(), row.answer.end());
        if (!row.closes)
            chunks.push_back(kListAndNamespace);
        network.expect({chunks, true});
        EXPECT_EQ(logon("ann@example.org", "1//0gKeyOfAnn", "GIMAP"), row.result);
        // Every failure here gives 317, whether NO, BAD or a lost connection, unlike the 314 and
        // 315 of the legacy exchange.
        EXPECT_EQ(extendedError(), row.result == 0 ? 0 : 317);
        EXPECT_EQ(decoded(sentSasl("XOAUTH2"))
                      .rfind("user=ann@example.org\x01"
                             "auth=Bearer ",
                             0),
                  0u);
    }
    // The failure report was answered by an empty line, and logged decoded.
    EXPECT_TRUE(job.logHas("debug: auth failure={\"status\":\"400\"}"));
    // Each row opens one connection, so index 1 belongs to FailureReportThenNo and must follow if
    // the rows are reordered. Two line ends in a row are the end of the AUTHENTICATE line and then
    // the empty answer.
    const std::string &sent = network.connections().at(1)->sent;
    EXPECT_NE(sent.find("\r\n\r\n"), std::string::npos) << sent;
}

// The consumer secret given as a job switch, with /DEBUG on, reaches
// neither the job log nor the TCP dump.
TEST(OAuthJobSwitches, ConsumerSecretStaysOutOfTheLogAndTheDump) {
    test::TempDir dir;
    test::EngineJob job("/DEBUG^/XOAUTH^example.org|consumer-s3cret");
    ScriptedTcpNetwork network;
    platform::setTcpNetwork(&network);
    ImapState state;
    toolkit::ToolkitSettings toolkit;
    // The probe logon moves the job's switches into the state; the real logon below relies on
    // gXOAuth having been filled here.
    EXPECT_EQ(probeLogon(state, toolkit, "IMAP", 1), LogonContinue);
    EXPECT_EQ(state.settings.gXOAuth, "example.org|consumer-s3cret");
    EXPECT_TRUE(state.settings.gDebug);
    state.settings.gSSL = 0;
    state.settings.gTimeoutSeconds = 1;
    state.settings.gTcpDump = true;
    state.settings.gTcpDumpPath = dir.file("tcpdump");
    network.expect({{kGreeting, kCapability, "A002 OK Success\r\n", kListAndNamespace}, true});
    // Password and misc stay unset: the consumer key and secret can only come from the switch,
    // which selects XOAUTH even under the plain IMAP tag.
    LogonArguments arguments;
    arguments.server = "imap.example;143";
    arguments.user = "ann@example.org";
    arguments.tag = "IMAP";
    EXPECT_EQ(realLogon(state, toolkit, arguments), 0);
    CloseConnection(state);
    platform::setTcpNetwork(nullptr);
    const std::string dump = test::readFile(dir.file("tcpdump"));
    EXPECT_NE(dump.find("A002 AUTHENTICATE XOAUTH *****"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("s3cret"), std::string::npos);
    // With no log lines the loop below would pass without having checked anything.
    ASSERT_FALSE(job.logLines().empty());
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

} // namespace
} // namespace qp::imap
