// The real logon against the scripted IMAP server, one connection per row
// of each table: the answers to LOGIN and the codes they give, the exact
// commands sent (quoted strings, literals), X-MASTERAUTH with X-SETUSER,
// AUTHENTICATE EXTERNAL and its fallback, SASL PLAIN, the trusted
// application's token (key file, long password, again after Reconnect),
// PROXYAUTH, and LIST answered BAD or BYE. Every row runs under /DEBUG and
// /DT, and no secret of its method may reach the job log, the dump or the
// extended error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/imap/logon.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/trusted_app.h"
#include "platform/settings.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/scripted_imap_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::jsonText;
using test::ScriptedImapServer;

// Script steps.
std::string send(const std::string &text) { return R"({"send": )" + jsonText(text) + "}"; }
// Makes the server take one client line. Used without a send after it, as in the DigestLost and
// PlainLost rows, it leaves the client's command unanswered before the connection ends.
const std::string kRead = R"({"read_line": true})";
const std::string kClose = R"({"close": true})";
// Two steps joined by a comma, ready to stand in a step array. The read comes first, so the answer
// cannot overtake the command it belongs to.
std::string reply(const std::string &text) { return kRead + ", " + send(text); }

std::string opening(const std::string &capabilities = "IMAP4rev1 AUTH=PLAIN") {
    return send("* OK scripted server ready\r\n") + ", " +
           reply("* CAPABILITY " + capabilities + "\r\nabcd OK CAPABILITY completed\r\n");
}
// LIST "" "" and NAMESPACE after a good logon.
std::string listAndNamespace() {
    // A tagged answer must repeat the tag of its command: the client sends LIST under abcd and
    // NAMESPACE under A006.
    return reply("* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK List completed\r\n") + ", " +
           reply("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK Namespace completed\r\n");
}

// A script of one connection per row.
std::string scriptOf(const std::vector<std::string> &connections) {
    // For the two entries A and B this gives {"connections": [{"steps": [A]}, {"steps": [B]}]}.
    // The order matters: the tests use a row's index as the connection number when they look up
    // its lines.
    std::string script = R"({"connections": [)";
    for (std::size_t i = 0; i < connections.size(); ++i)
        script += (i ? ", " : "") + std::string(R"({"steps": [)") + connections[i] + "]}";
    return script + "]}";
}

std::string base64Of(const std::string &bytes) {
    // Base64 turns 3 bytes into 4 characters, so twice the size plus 8 leaves room for the text
    // and its closing zero. For "ann" that is 14 bytes, of which "YW5u" and the zero take 5. The
    // result is then read as a C string up to that zero.
    std::vector<char> out(bytes.size() * 2 + 8, '\0');
    (void)com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                           out.data(), 0);
    return out.data();
}

const char *const kUser = "ann";
const char *const kPassword = "s3cret-pw";

// One job and one temporary directory serve a whole test, while freshState replaces the connection
// state for each row. The job log therefore grows from row to row, and a check on it after the
// loop can be met by whichever row wrote the line.
class LogonE2eTest : public ::testing::Test {
protected:
    LogonE2eTest() { platform::setSettings(&settings); }
    ~LogonE2eTest() override {
        // Closed while the settings are still registered. The global pointer is then taken back,
        // because it refers to a member that is about to be destroyed.
        CloseConnection(state);
        platform::setSettings(nullptr);
    }

    // A fresh state for the next row: plain, /DEBUG and /DT into its own
    // dump, a short time-out.
    void freshState(const std::string &row) {
        // The old connection must be closed before the state is overwritten, as the state is what
        // leads to it. The extended error lives outside the state and is cleared too; otherwise a
        // row expecting 0, such as ExternalNotOfferedFallsBackToLogin, would see the 313 of the
        // row before it.
        CloseConnection(state);
        state = ImapState{};
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 5;
        state.settings.gDebug = true;
        state.settings.gTcpDump = true;
        // The row's name becomes the file name, so names must differ within a test. expectNoSecret
        // finds the dumps by the extension given here.
        state.settings.gTcpDumpPath = dir.file(row + ".dump");
        (void)com_SetExtendedError(0, 0, "");
    }
    // Opens one new connection, which takes the next entry of the server's script. Calling it
    // twice for a row would shift the rows after it onto the wrong answers.
    int logon(const ScriptedImapServer &server, const std::string &user = kUser,
              const std::string &password = kPassword) {
        LogonArguments arguments;
        arguments.server = "127.0.0.1:" + std::to_string(server.port());
        arguments.user = user;
        arguments.password = password;
        arguments.tag = "IMAP";
        return realLogon(state, toolkit, arguments);
    }
    int extendedError(std::string *text = nullptr) {
        char buffer[512] = "";
        int detail = 0;
        int code = com_GetExtendedError(&detail, buffer);
        if (text)
            *text = buffer;
        return code;
    }
    // The client lines of one connection.
    static std::vector<std::string> linesOf(const ScriptedImapServer &server, int connection) {
        std::vector<std::string> lines;
        // A server also records things that are not client lines, such as byte counts and TLS
        // details. Those are left out, so the indexes in the result count command and literal
        // lines alone.
        for (const test::ImapClientRecord &record : server.records())
            if (record.connection == connection && record.bytes < 0 && record.tls.empty())
                lines.push_back(record.line);
        return lines;
    }
    // No secret in the job log, any dump or the extended error.
    void expectNoSecret(const std::vector<std::string> &secrets) {
        std::string text;
        (void)extendedError(&text);
        std::string dumps;
        // The filter by extension matters, because the same directory may hold the key file, which
        // contains the secret by design.
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".dump")
                dumps += test::readFile(entry.path().string());
        for (const std::string &secret : secrets) {
            EXPECT_EQ(dumps.find(secret), std::string::npos) << secret;
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
            for (const std::string &line : job.logLines())
                EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
        }
    }

    test::EngineJob job;
    test::TempDir dir;
    platform::MemorySettings settings;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
};

TEST_F(LogonE2eTest, LoginAnswersAndTheirCodes) {
    struct Row {
        const char *name;
        std::string answer; // the server's lines after the LOGIN line
        int result;
        int code; // extended error (0: none)
    };
    // Several texts fit more than one code, so the rows also fix the order in which the client
    // tests them. "[AUTHENTICATIONFAILED] Invalid credentials" gives 323 and not 325, and "NO Bad
    // password" gives 322, the code of a BAD answer. Result 2 goes with 324 and 325; the other
    // refusals return 1. In the first row the word password in an alert does no harm, since the
    // tagged answer is OK.
    const Row rows[] = {
        {"AlertAboutThePasswordThenOk", "* OK [ALERT] Your password expires soon\r\nabcd OK Logged in\r\n", 0, 0},
        {"Unknown", "abcd NO Unknown user\r\n", 1, 321},
        {"Bad", "abcd BAD Missing argument\r\n", 1, 322},
        {"FailedBeforeInvalid", "abcd NO [AUTHENTICATIONFAILED] Invalid credentials\r\n", 1, 323},
        {"BadBeforePassword", "abcd NO Bad password\r\n", 1, 322},
        {"UntaggedInvalidPasswordFirst", "* NO [ALERT] Invalid password\r\nabcd NO denied\r\n", 2, 324},
        {"Invalid", "abcd NO Invalid credentials\r\n", 2, 325},
        {"TaggedNoInAnyCase", "abcd no go away\r\n", 1, 326},
        {"NoTaggedAnswer", "* OK still thinking\r\n", 1, 327},
    };
    std::vector<std::string> connections;
    // An accepted logon goes on to LIST and NAMESPACE, so the script must answer those as well.
    // After a refusal the server just closes.
    for (const Row &row : rows)
        connections.push_back(opening() + ", " + reply(row.answer) +
                              (row.result == 0 ? ", " + listAndNamespace() : ", " + kClose));
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        freshState(row.name);
        EXPECT_EQ(logon(server), row.result);
        EXPECT_EQ(extendedError(), row.code);
        EXPECT_EQ(state.transport.HaveLoggedon, row.result == 0);
        const std::vector<std::string> lines = linesOf(server, static_cast<int>(i));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "abcd LOGIN \"ann\" \"s3cret-pw\"");
    }
    // Of the two refusing lines in that row it is the untagged one, the first to arrive, that is
    // logged and decides the code, not the tagged "NO denied" after it.
    EXPECT_TRUE(job.logHas("Logon result: * NO [ALERT] Invalid password"));
    EXPECT_NE(job.logLineStarting("Running qpimp.so, compile time "), "");
    EXPECT_TRUE(job.logHas("IMAP logon, param=1, Database=127.0.0.1:" + std::to_string(server.port()) +
                           ", UserId=ann/*****, Misc=, AdrType=0, Tag=IMAP"));
    expectNoSecret({kPassword});
}

TEST_F(LogonE2eTest, LoginSendsIMAPStringsAndLiterals) {
    struct Row {
        const char *name;
        std::string user, password;
        std::vector<std::string> sent; // the client lines after CAPABILITY, up to LIST
        std::string steps;             // the server's steps after CAPABILITY, up to LIST
    };
    // A quote or backslash is escaped inside a quoted string, and an empty password is left out
    // together with its argument. Text with 8-bit characters goes as a literal: its byte length in
    // braces, then the bytes once the server has answered "+". The a with umlaut takes two bytes
    // in UTF-8, so the password counts 5 and the user name 4. After the user's literal the command
    // continues on the same line, hence the {5} right behind the name.
    const Row rows[] = {
        {"QuoteAndBackslash", "a\"b", "p\\w\"", {"abcd LOGIN \"a\\\"b\" \"p\\\\w\\\"\""}, reply("abcd OK\r\n")},
        {"EmptyPassword", kUser, "", {"abcd LOGIN \"ann\""}, reply("abcd OK\r\n")},
        {"EightBitPasswordAsLiteral",
         kUser,
         "p\xC3\xA4ss",
         {"abcd LOGIN \"ann\" {5}", "p\xC3\xA4ss"},
         reply("+ Ready for literal\r\n") + ", " + reply("abcd OK\r\n")},
        {"EightBitUserAndPassword",
         "\xC3\xA9ve",
         "p\xC3\xA4ss",
         {"abcd LOGIN {4}", "\xC3\xA9ve {5}", "p\xC3\xA4ss"},
         reply("+ go on\r\n") + ", " + reply("+ go on\r\n") + ", " + reply("abcd OK\r\n")},
        {"LiteralRefused",
         kUser,
         "p\xC3\xA4ss",
         {"abcd LOGIN \"ann\" {5}"},
         reply("abcd BAD no literals\r\n") + ", " + kClose},
    };
    std::vector<std::string> connections;
    // The closing steps are appended to the refused row as well. There the server has closed
    // before it gets to them, so they have no effect.
    for (const Row &row : rows)
        connections.push_back(opening() + ", " + row.steps + ", " + listAndNamespace());
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        freshState(row.name);
        const bool refused = std::string(row.name) == "LiteralRefused";
        EXPECT_EQ(logon(server, row.user, row.password), refused ? 1 : 0);
        std::vector<std::string> lines = linesOf(server, static_cast<int>(i));
        // At least this many lines, not exactly: an accepted row goes on with LIST and NAMESPACE.
        // The comparison below skips CAPABILITY and takes just as many lines as the row lists.
        ASSERT_GE(lines.size(), 1 + row.sent.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(row.sent.size())),
                  row.sent);
        if (refused) {
            EXPECT_EQ(extendedError(), 322);
        }
    }
    // A line break in a password is refused before anything is sent.
    freshState("LineBreak");
    // This server has no answer ready for a LOGIN. The one recorded line shows that the client
    // gave up by itself after CAPABILITY, with the same code as for a missing tagged answer.
    ScriptedImapServer quiet(scriptOf({opening()}));
    QP_REQUIRE_PEER(quiet);
    EXPECT_EQ(logon(quiet, kUser, "pa\rss"), 1);
    EXPECT_EQ(extendedError(), 327);
    EXPECT_EQ(quiet.clientLines(), std::vector<std::string>{"abcd CAPABILITY"});
    // The first entry is the password in its escaped form, with two backslashes, as it stood in
    // the command sent to the server.
    expectNoSecret({"p\\\\w", "p\xC3\xA4ss", "pa\rss"});
}

TEST_F(LogonE2eTest, MasterAuthenticationAndSetUser) {
    const std::string challenge = "<1896.697170952@scripted>";
    struct Row {
        const char *name;
        std::string steps; // after CAPABILITY
        int result;
        int code;
    };
    // Each stage has its own code: 312 when no challenge comes, 310 when the digest is refused or
    // the connection ends without an answer to it, 311 when the user cannot be set. The result is
    // 3 in these cases, and there is no fallback to LOGIN.
    const Row rows[] = {
        {"LoggedOn",
         reply("+ " + challenge + "\r\n") + ", " + reply("A002 OK\r\n") + ", " + reply("A003 OK user set\r\n") + ", " +
             listAndNamespace(),
         0, 0},
        {"NoChallenge", reply("A002 NO not offered\r\n") + ", " + kClose, 3, 312},
        {"DigestRefused", reply("+ " + challenge + "\r\n") + ", " + reply("A002 NO wrong\r\n") + ", " + kClose, 3, 310},
        {"DigestLost", reply("+ " + challenge + "\r\n") + ", " + kRead + ", " + kClose, 3, 310},
        {"SetUserRefused",
         reply("+ " + challenge + "\r\n") + ", " + reply("A002 OK\r\n") + ", " + reply("A003 NO no such user\r\n") +
             ", " + kClose,
         3, 311},
    };
    std::vector<std::string> connections;
    for (const Row &row : rows)
        connections.push_back(opening() + ", " + row.steps);
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    // The expected answer is the hash text of the challenge directly followed by the secret.
    // Swapping the two would give another digest.
    char digest[HashTextSize] = "";
    (void)com_GetHashString((challenge + "master-s3cret").c_str(), digest);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        freshState(row.name);
        // Must follow freshState, which resets the settings. With this secret set the client sends
        // X-MASTERAUTH where LOGIN would stand, and the password passed by logon() is not used.
        state.settings.gMasterSecret = "master-s3cret";
        EXPECT_EQ(logon(server), row.result);
        EXPECT_EQ(extendedError(), row.code);
    }
    // Connection 0 is the LoggedOn row, the one that goes through the whole exchange.
    const std::vector<std::string> lines = linesOf(server, 0);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "A002 X-MASTERAUTH");
    EXPECT_EQ(lines[2], digest);
    EXPECT_EQ(lines[3], "A003 X-SETUSER \"ann\"");
    EXPECT_TRUE(job.logHas("QP Error: X-MASTERAUTH failed (2)"));
    EXPECT_TRUE(job.logHas("QP Error: X-SETUSER failed"));
    // The digest is treated as a secret too, although it is derived, and so is the X-SETUSER
    // command with the user's name.
    expectNoSecret({"master-s3cret", digest, "X-SETUSER \"ann\""});
}

TEST_F(LogonE2eTest, ExternalPlainAndProxyAuthentication) {
    struct Row {
        const char *name;
        int method;        // 0 EXTERNAL, 1 PLAIN on behalf of the user, 2 PROXYAUTH
        std::string steps; // after CAPABILITY, up to LIST
        std::vector<std::string> sent;
        int result;
        int code;
    };
    // SASL PLAIN joins the user to act for, the user who logs on and that user's password with
    // zero bytes: 3 + 1 + 5 + 1 + 10 = 20. The length must be given, since a string built from the
    // bare literal would end at the first zero, after "ann".
    const std::string plainLine = base64Of(std::string("ann\0admin\0adm-s3cret", 20));
    // "YW5u" is "ann" in Base64, sent once the server has answered "+". If EXTERNAL is refused
    // after that, the logon falls back to LOGIN and succeeds, but 313 stays behind as the extended
    // error; if it is refused at once, the name is not sent and the code stays 0. A refused
    // PROXYAUTH shows in the result 4 alone, with code 0.
    const Row rows[] = {
        {"ExternalAccepted",
         0,
         reply("+ \r\n") + ", " + reply("A002 OK\r\n"),
         {"A002 AUTHENTICATE EXTERNAL", "YW5u"},
         0,
         0},
        {"ExternalRefusedFallsBackToLogin",
         0,
         reply("+ \r\n") + ", " + reply("A002 NO not you\r\n") + ", " + reply("abcd OK\r\n"),
         {"A002 AUTHENTICATE EXTERNAL", "YW5u", "abcd LOGIN \"ann\" \"s3cret-pw\""},
         0,
         313},
        {"ExternalNotOfferedFallsBackToLogin",
         0,
         reply("A002 BAD unknown mechanism\r\n") + ", " + reply("abcd OK\r\n"),
         {"A002 AUTHENTICATE EXTERNAL", "abcd LOGIN \"ann\" \"s3cret-pw\""},
         0,
         0},
        {"PlainAccepted",
         1,
         reply("+ \r\n") + ", " + reply("* OK noted\r\nA002 OK\r\n"),
         {"A002 AUTHENTICATE PLAIN", plainLine},
         0,
         0},
        {"PlainRefused",
         1,
         reply("+ \r\n") + ", " + reply("A002 NO [AUTHORIZATIONFAILED] no\r\n") + ", " + kClose,
         {"A002 AUTHENTICATE PLAIN", plainLine},
         1,
         320},
        {"PlainLost",
         1,
         reply("+ \r\n") + ", " + kRead + ", " + kClose,
         {"A002 AUTHENTICATE PLAIN", plainLine},
         1,
         320},
        {"ProxyAccepted",
         2,
         reply("abcd OK\r\n") + ", " + reply("abcd OK proxied\r\n"),
         {"abcd LOGIN \"admin\" \"adm-s3cret\"", "abcd PROXYAUTH \"ann\""},
         0,
         0},
        {"ProxyBad",
         2,
         reply("abcd OK\r\n") + ", " + reply("abcd BAD not allowed\r\n") + ", " + kClose,
         {"abcd LOGIN \"admin\" \"adm-s3cret\"", "abcd PROXYAUTH \"ann\""},
         4,
         0},
        {"ProxyNo",
         2,
         reply("abcd OK\r\n") + ", " + reply("abcd NO not allowed\r\n") + ", " + kClose,
         {"abcd LOGIN \"admin\" \"adm-s3cret\"", "abcd PROXYAUTH \"ann\""},
         4,
         0},
    };
    std::vector<std::string> connections;
    for (const Row &row : rows)
        connections.push_back(opening() + ", " + row.steps + ", " + listAndNamespace());
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        freshState(row.name);
        ImapSettings &s = state.settings;
        s.gAuthExternal = row.method == 0;
        if (row.method == 1) {
            s.gAuthPlain = true;
            s.gAdminUser = "admin";
            s.gAdminPassword = "adm-s3cret";
        }
        if (row.method == 2) {
            s.gProxyUser = "admin";
            s.gProxyPassword = "adm-s3cret";
        }
        // With PLAIN the administrator's password does the work, so the user's own is passed
        // empty. PROXYAUTH also logs on as the administrator, and the password given here does not
        // appear in its commands.
        EXPECT_EQ(logon(server, kUser, row.method == 1 ? "" : kPassword), row.result);
        EXPECT_EQ(extendedError(), row.code);
        std::vector<std::string> lines = linesOf(server, static_cast<int>(i));
        ASSERT_GE(lines.size(), 1 + row.sent.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(row.sent.size())),
                  row.sent);
    }
    EXPECT_TRUE(job.logHas("QP Info: AUTH EXTERNAL failed, using PLAIN"));
    EXPECT_TRUE(job.logHas("QP Error: AUTH PLAIN failed"));
    EXPECT_TRUE(job.logHas("QP Error: PROXYAUTH command failed"));
    // The PLAIN line counts as a secret like the password itself, because Base64 can be decoded by
    // anyone who reads it.
    expectNoSecret({kPassword, "adm-s3cret", plainLine, "PROXYAUTH \"ann\""});
}

TEST_F(LogonE2eTest, ListAnsweredBadOrByeFailsTheLogon) {
    struct Row {
        const char *name;
        std::string listAnswer;
        int code;
    };
    const Row rows[] = {{"Bad", "abcd BAD not now\r\n", 328}, {"Bye", "* BYE going away\r\n", 329}};
    std::vector<std::string> connections;
    for (const Row &row : rows)
        connections.push_back(opening() + ", " + reply("abcd OK\r\n") + ", " + reply(row.listAnswer) + ", " + kClose);
    ScriptedImapServer server(scriptOf(connections));
    QP_REQUIRE_PEER(server);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshState(row.name);
        EXPECT_EQ(logon(server), 1);
        EXPECT_EQ(extendedError(), row.code);
        // LOGIN has succeeded in both rows. After BAD the session still stands and the flag stays
        // set although the logon returns 1; BYE means the server is ending the session, so the
        // flag is cleared.
        EXPECT_EQ(state.transport.HaveLoggedon, row.code == 328);
    }
}

// The token has 4 * (n / 3 + 1) characters for n bytes, with zero bits, and so the letter A, where
// standard Base64 puts "=". "abc" fills one group and still gets a second: "YWJj" and "AAAA". "a"
// gives "YQAA", where the usual form is "YQ==".
TEST(TrustedAppToken, IsBase64WithAlwaysOneMoreGroupAndNoPadding) {
    const std::pair<std::string, const char *> rows[] = {{"", "AAAA"},         {"a", "YQAA"},
                                                         {"ab", "YWIA"},       {"abc", "YWJjAAAA"},
                                                         {"abcd", "YWJjZAAA"}, {std::string("n\0k", 3), "bgBrAAAA"}};
    for (const auto &[bytes, token] : rows) {
        // Starts with a character of its own to show that the function appends and does not
        // replace what the buffer holds.
        std::string out = "x";
        Base64AppendToSessionBuffer(out, bytes);
        EXPECT_EQ(out, std::string("x") + token) << bytes;
    }
}

TEST(TrustedAppToken, LongPasswordCarriesNameAndKey) {
    const std::string key(100, 'k');
    // The decoded password is a name line and a key line; what follows the second line end is not
    // part of the key.
    const std::string password = base64Of("GwApp\r\n" + key + "\r\ntrailing");
    TrustedApplication application = trustedApplicationFromPassword(password);
    EXPECT_EQ(application.name, "GwApp");
    EXPECT_EQ(application.key, key);
}

TEST_F(LogonE2eTest, TrustedApplicationTokenFromKeyFileAndLongPasswordAlsoAfterReconnect) {
    const std::string key = "Key-s3cret-0123456789";
    const std::string keyFile = dir.file("gwappkey.dat");
    // The key file's lines may end in CR LF or LF; a missing last line end
    // loses no character.
    test::writeFile(keyFile, "KeyFileApp\r\n" + key);
    const std::string longPassword = base64Of("LongApp\r\n" + key + "-long-enough-to-carry-the-application\r\n");
    // Guards the test's own data. The decoded text has 9 + 21 + 37 + 2 = 69 bytes, which gives 92
    // characters.
    ASSERT_GT(longPassword.size(), 80u);
    std::string fromFile, fromPassword;
    // The token covers the name, a zero byte and the key, without line ends. The lengths 11 and 8
    // include that zero, which a plain C string would lose.
    Base64AppendToSessionBuffer(fromFile, std::string("KeyFileApp\0", 11) + key);
    Base64AppendToSessionBuffer(fromPassword,
                                std::string("LongApp\0", 8) + key + "-long-enough-to-carry-the-application");
    const std::string trusted = opening("IMAP4rev1 XGWEXT GWTRUSTED") + ", " + reply("+ \r\n") + ", " +
                                reply("A001 OK trusted\r\n") + ", " + reply("abcd OK\r\n") + ", " + listAndNamespace();
    // Connections: key file; long password; the long password again after
    // Reconnect.
    ScriptedImapServer server(scriptOf({trusted, trusted, trusted}));
    QP_REQUIRE_PEER(server);

    freshState("KeyFile");
    state.settings.gTrustedApp = true;
    state.settings.gAppKeyPath = keyFile;
    ASSERT_EQ(logon(server), 0);
    // Compares the complete list, so an extra or missing command fails here too. The token goes
    // out before LOGIN, and the key file leaves the user's own password in use.
    EXPECT_EQ(linesOf(server, 0), (std::vector<std::string>{
                                      "abcd CAPABILITY", "A001 AUTHENTICATE XGWTRUSTEDAPP", "XGWTRUSTEDAPP " + fromFile,
                                      "abcd LOGIN \"ann\" \"s3cret-pw\"", "abcd LIST \"\" \"\"", "A006 NAMESPACE"}));

    freshState("LongPassword");
    state.settings.gTrustedApp = true;
    state.settings.gAllowReconnect = true;
    ASSERT_EQ(logon(server, kUser, longPassword), 0);
    // Reconnect gets nothing but the state, so the application's name and key must have been kept
    // from the first logon. Connection 1 is that logon and connection 2 the renewed one; both must
    // send the same token.
    ASSERT_EQ(Reconnect(state), 0);
    for (int connection : {1, 2}) {
        std::vector<std::string> lines = linesOf(server, connection);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "XGWTRUSTEDAPP " + fromPassword);
        // The password carried the application: LOGIN goes without one.
        EXPECT_EQ(lines[3], "abcd LOGIN \"ann\"");
    }
    EXPECT_TRUE(job.logHas("GWTrustedApp=LongApp, GWAppKey=*****"));
    EXPECT_TRUE(job.logHas("Reconnect OK"));
    // The encoded forms are checked beside the key, as the tokens and the long password would give
    // it away just as well.
    expectNoSecret({key, fromFile, fromPassword, longPassword});

    // A server without the capability, and a key file that is missing.
    freshState("NoCapability");
    // The request is dropped because the server does not list the capability, so the missing key
    // file does not make the logon fail. The setting is switched off in the state, and the plain
    // LOGIN goes on as usual.
    state.settings.gTrustedApp = true;
    state.settings.gAppKeyPath = dir.file("missing.dat");
    ScriptedImapServer plain(scriptOf({opening() + ", " + reply("abcd OK\r\n") + ", " + listAndNamespace()}));
    QP_REQUIRE_PEER(plain);
    EXPECT_EQ(logon(plain), 0);
    EXPECT_TRUE(job.logHas("QP Warning: GW Trusted capability not found, request ignored"));
    EXPECT_FALSE(state.settings.gTrustedApp);
}

} // namespace
} // namespace qp::imap
