// The real logon on a scripted connection (the TCP layer's test double):
// where it connects (cloud names, the port rules), the logons that need no
// server, the token sign-ins that cannot get a token, the Reader side and
// /UNDO, a long password,
// and the delimiter and namespace lines it reads.
#include "connectors/imap/logon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/imap/server_layout.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

// A server that logs anyone on.
ScriptedTcpNetwork::Script goodServer(const std::string &capability = "IMAP4rev1") {
    // One chunk for each answer, in the order the logon asks: greeting, CAPABILITY, LOGIN, LIST
    // for the delimiter, NAMESPACE. A changed order of commands in the logon needs the same change
    // here, and LoginFormsOfTheSwitches inserts by position.
    return {{"* OK ready\r\n", "* CAPABILITY " + capability + "\r\nabcd OK\r\n", "abcd OK\r\n",
             "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n"},
            true};
}

class ImapLogonTest : public ::testing::Test {
protected:
    ImapLogonTest() {
        platform::setTcpNetwork(&network);
        platform::setSettings(&settings);
    }
    ~ImapLogonTest() override {
        // The connection is closed while the scripted network is still installed, and both global
        // pointers are cleared before the members they point to are destroyed.
        CloseConnection(state);
        platform::setTcpNetwork(nullptr);
        platform::setSettings(nullptr);
    }
    int logon(const std::string &database, const std::string &password = "pw", int reader = 1, int adrType = 0,
              const std::string &tag = "IMAP") {
        LogonArguments arguments;
        arguments.server = database;
        arguments.user = "ann";
        arguments.password = password;
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.tag = tag;
        return realLogon(state, toolkit, arguments);
    }

    test::EngineJob job;
    ScriptedTcpNetwork network;
    platform::MemorySettings settings;
    toolkit::ToolkitSettings toolkit;
    ImapState state;
};

TEST_F(ImapLogonTest, CloudNamesAndPortRulesChooseHostPortAndTls) {
    struct Row {
        const char *database;
        int sslBefore;
        const char *host;
        int port;
        int sslAfter;
    };
    // A semicolon or a colon separates the port. An explicit 143 or 110 turns gSSL off and 993
    // turns it on; another port such as 1143 keeps the value from before. Without a port 993 is
    // used, and gSSL changes only for the consumer mail domains. Cloud names match in any case.
    const Row rows[] = {
        {"worldwide", 0, "outlook.office365.com", 993, 0},
        {"GccHigh", 0, "outlook.office365.us", 993, 0},
        {"dod", 0, "outlook.office365.us", 993, 0},
        {"China", 0, "partner.outlook.cn", 993, 0},
        {"worldwide;993", 1, "worldwide", 993, 1}, // the whole text is compared
        {"imap.example;143", 1, "imap.example", 143, 0},
        {"imap.example:110", 1, "imap.example", 110, 0},
        {"imap.example;993", 0, "imap.example", 993, 1},
        {"imap.example:1143", 0, "imap.example", 1143, 0}, // other ports leave it
        {"imap.example:1143", 1, "imap.example", 1143, 1},
        {"imap.gmail.com", 0, "imap.gmail.com", 993, 1}, // a consumer mail domain
        {"imap.mail.YAHOO.com", 0, "imap.mail.YAHOO.com", 993, 1},
        {"imap.example", 0, "imap.example", 993, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.database) + " ssl " + std::to_string(row.sslBefore));
        state = ImapState{};
        state.settings.gSSL = row.sslBefore;
        network.expect(goodServer());
        // The network keeps its connections over all rows, so each row checks that exactly one was
        // added.
        const std::size_t before = network.connections().size();
        (void)logon(row.database);
        // This check stops the test on failure, since back() below would otherwise read an older
        // connection or an empty list.
        ASSERT_EQ(network.connections().size(), before + 1);
        EXPECT_EQ(network.connections().back()->host, row.host);
        EXPECT_EQ(network.connections().back()->port, row.port);
        EXPECT_EQ(state.settings.gSSL, row.sslAfter);
        // The saved server is the host a cloud name stands for, with any port.
        if (std::string(row.database) == "worldwide") {
            EXPECT_EQ(state.saved.gSavedServer, "outlook.office365.com");
        }
        if (std::string(row.database) == "imap.example;143") {
            EXPECT_EQ(state.saved.gSavedServer, "imap.example;143");
        }
        // Closed before the next row overwrites the state the connection belongs to.
        CloseConnection(state);
    }
}

TEST_F(ImapLogonTest, LogonsWithoutAServerAndSignInsWithoutAToken) {
    struct Row {
        const char *name;
        int reader, adrType;
        const char *tag;
        void (*before)(ImapSettings &);
        const char *capability; // of the server ("" none is connected)
        int result;
        const char *logLine;
    };
    // Rows with an empty capability end before any connection, with success or with an error. In
    // the other rows the server answers and the logon fails afterwards: the Microsoft sign-in and
    // a server without IMAP4 give 3, the Google sign-ins 1.
    const Row rows[] = {
        {"DetachRemoteOnTheTarget", 0, 0, "IMAP", [](ImapSettings &s) { s.detachRemote = true; }, "", 4,
         "QP Error: cannot use /DETACHREMOTE with IMAP target"},
        {"LocalDebugReader", 1, 0, "IMAP", [](ImapSettings &s) { s.gLocalDebug = true; }, "", 0, nullptr},
        // A WorldClient file that is not there (nor in a language folder).
        {"WorldClientFile", 1, 99, "WC", [](ImapSettings &) {}, "", 3,
         "Unable to open supplied file, testing for alternate IMAP directory imap.example;143"},
        {"WorldClientTarget", 0, 99, "WC", [](ImapSettings &) {}, "", 0, nullptr},
        {"Microsoft365", 1, 0, "IMAP",
         [](ImapSettings &s) {
             s.gTenant = "contoso.example";
             s.gAppId = "app";
             s.gAppSecret = "secret";
         },
         "IMAP4rev1 Microsoft Exchange", 3, "QP Error: cannot get Microsoft auth code"},
        {"GoogleOAuth", 1, 0, "GIMAP", [](ImapSettings &) {}, "IMAP4rev1", 1,
         "QP Error: unable to generate access token"},
        {"GoogleServiceAccount", 1, 0, "GIMAPSA", [](ImapSettings &) {}, "IMAP4rev1", 1,
         "QP Error: invalid service account"},
        // The scripted server's next lines are no XOAUTH answer.
        {"LegacyXOAuth", 1, 0, "GAPPS", [](ImapSettings &) {}, "IMAP4rev1", 1, "QP Error: XOAUTH failed (2)"},
        {"NoImap4", 1, 0, "IMAP", [](ImapSettings &) {}, "POP3 only", 3, "QP Error: IMAP4 not found"},
    };
    // The engine's token services refuse at once (nothing listens on port 1).
    test::TempDir data;
    test::ScopedEnv dataDir("QP_DATA_DIR", data.path());
    test::writeFile(data.file("settings.conf"), "MicrosoftIdentityHost=127.0.0.1:1\nGoogleAccountsHost=127.0.0.1:1\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        state = ImapState{};
        state.settings.gSSL = 0;
        row.before(state.settings);
        const std::size_t before = network.connections().size();
        // A script is queued only for a row that connects; one left over would still be waiting
        // when the next row's connection opens.
        if (*row.capability)
            network.expect(goodServer(row.capability));
        EXPECT_EQ(logon("imap.example;143", "pw", row.reader, row.adrType, row.tag), row.result);
        EXPECT_EQ(network.connections().size(), before + (*row.capability ? 1 : 0));
        if (row.logLine) {
            EXPECT_TRUE(job.logHas(row.logLine));
        }
        CloseConnection(state);
    }
}

TEST_F(ImapLogonTest, TargetFileUndoAndLocalDebugKeepTheirState) {
    state.settings.gSSL = 0;
    // No script is queued in this test: a WorldClient target takes the database text as its output
    // file, and local debug below logs on without a server.
    EXPECT_EQ(logon("/home/ann/Calendar.mrk", "pw", 0, 99, "WC"), 0);
    EXPECT_EQ(state.logon.gOutputPath, "/home/ann/Calendar.mrk");
    EXPECT_TRUE(state.logon.gFileSource && state.logon.gFileLogon);
    EXPECT_EQ(state.settings.gContactsFolder, "Contacts");

    // /UNDO makes a target logon the reader and deletes migrated items.
    state = ImapState{};
    state.settings.undo = true;
    state.settings.gLocalDebug = true;
    state.settings.gProxyUser2 = "target-admin";
    EXPECT_EQ(logon("imap.example;143", "pw", 0), 0);
    // The logon was called with reader 0, and /UNDO turned it into 1. It therefore counts as the
    // source side, and target-admin does not reach gProxyUser.
    EXPECT_EQ(state.logon.gReaderSide, 1);
    EXPECT_TRUE(state.settings.deleteMsg);
    EXPECT_TRUE(state.transport.HaveLoggedon);
    EXPECT_EQ(state.settings.gProxyUser, ""); // the target side's values stay unused
}

TEST_F(ImapLogonTest, LongPasswordIsKeptAsRefreshKeyAndStillLogsOn) {
    const std::string password(201, 'r');
    state.settings.gSSL = 0;
    network.expect(goodServer());
    // The four trailing blanks and line ends are dropped for LOGIN but stay in the kept refresh
    // key: 201 + 4 = 205 characters there, 201 in the LOGIN line and in the saved password.
    EXPECT_EQ(logon("imap.example;143", password + " \t\r\n"), 0);
    EXPECT_EQ(state.logon.gPasswordRefreshKey.size(), 205u);
    EXPECT_NE(network.connections().at(0)->sent.find("abcd LOGIN \"ann\" \"" + password + "\"\r\n"), std::string::npos);
    EXPECT_EQ(state.saved.gSavedPassword, password);
    EXPECT_TRUE(job.logHas("Primary Namespace=, end imap logon"));
    // Five letters suffice to find the password, also where a log line shows just a piece of it.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("rrrrr"), std::string::npos) << line;
}

// A scrambled password is unscrambled once: a reconnection logs on with the
// same password as the first logon, also when the password itself begins
// with "~" (which marks a scrambled one).
TEST_F(ImapLogonTest, ReconnectionLogsOnWithTheFirstLogonsPassword) {
    for (const char *plain : {"~tilde pw", "plain pw"}) {
        SCOPED_TRACE(plain);
        CloseConnection(state);
        state = ImapState{};
        state.settings.gSSL = 0;
        // Set by hand, because the scripted greeting has no Gmail mark that would allow
        // reconnecting.
        state.settings.gAllowReconnect = true;
        char scrambled[256] = "";
        std::snprintf(scrambled, sizeof scrambled, "%s", plain);
        ASSERT_EQ(encrypt2(1, scrambled), 0);
        // Without the mark the logon would take the text as plain, and the test would say nothing
        // about unscrambling.
        ASSERT_EQ(scrambled[0], '~');
        const std::size_t first = network.connections().size();
        // Two scripts, one for the logon and one for Reconnect, which opens a second connection.
        network.expect(goodServer());
        network.expect(goodServer());
        ASSERT_EQ(logon("imap.example;143", scrambled), 0);
        ASSERT_EQ(Reconnect(state), 0);
        const std::string login = std::string("abcd LOGIN \"ann\" \"") + plain + "\"\r\n";
        // "~tilde pw" is the telling case: on a second unscrambling its first character would make
        // the plain password look like a scrambled one.
        for (std::size_t connection = first; connection < first + 2; ++connection)
            EXPECT_NE(network.connections().at(connection)->sent.find(login), std::string::npos)
                << network.connections().at(connection)->sent;
    }
}

TEST_F(ImapLogonTest, LoginFormsOfTheSwitches) {
    struct Row {
        const char *name;
        void (*set)(ImapSettings &);
        const char *sent; // the LOGIN line (and PROXYAUTH after it)
    };
    const Row rows[] = {
        {"UserAndPassword", [](ImapSettings &) {}, "abcd LOGIN \"ann\" \"pw\"\r\n"},
        {"AuthPlainSkippedForAUserWithAPassword",
         [](ImapSettings &s) {
             // An admin identity is set too, but as the logon has a password of its own, ann logs
             // on as usual.
             s.gAuthPlain = true;
             s.gAdminUser = "admin";
             s.gAdminPassword = "adm-pw";
         },
         "abcd LOGIN \"ann\" \"pw\"\r\n"},
        {"AuthExchange",
         [](ImapSettings &s) {
             // Admin and user are joined by a slash. The backslash is doubled on the wire, as an
             // IMAP quoted string requires, so dom\admin is sent as dom\\admin.
             s.gAuthExchange = true;
             s.gAdminUser = "dom\\admin";
             s.gAdminPassword = "adm pw";
         },
         "abcd LOGIN \"dom\\\\admin/ann\" \"adm pw\"\r\n"},
        {"MasterUserAsGivenBeatsAuthExchange",
         [](ImapSettings &s) {
             s.gAuthExchange = true;
             s.gAdminUser = "admin";
             // The text goes directly behind the user name without quotes and brings its own
             // password: ann and *boss boss-pw make ann*boss boss-pw.
             s.gMasterUser = "*boss boss-pw";
         },
         "abcd LOGIN ann*boss boss-pw\r\n"},
        {"ProxyIdentityThenProxyAuth",
         [](ImapSettings &s) {
             // The proxy user logs on with its own password, and PROXYAUTH then switches to ann.
             s.gProxyUser = "proxy";
             s.gProxyPassword = "proxy-pw";
         },
         "abcd LOGIN \"proxy\" \"proxy-pw\"\r\nabcd PROXYAUTH \"ann\"\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        state = ImapState{};
        state.settings.gSSL = 0;
        row.set(state.settings);
        ScriptedTcpNetwork::Script script = goodServer();
        // Position 3 is right after the LOGIN answer, where the PROXYAUTH row reads its reply. The
        // other rows get the extra line as well and still have to log on with result 0.
        script.chunks.insert(script.chunks.begin() + 3, "abcd OK proxied\r\n");
        network.expect(script);
        EXPECT_EQ(logon("imap.example;143"), 0);
        // Starting the search at CAPABILITY pins the place: LOGIN has to be the very next thing
        // sent, with no other sign-in tried in between.
        EXPECT_NE(network.connections().back()->sent.find(std::string("CAPABILITY\r\n") + row.sent), std::string::npos)
            << network.connections().back()->sent;
        CloseConnection(state);
    }
}

TEST_F(ImapLogonTest, LogonLineShowsNeitherPasswordNorConsumerSecret) {
    LogonArguments arguments;
    arguments.server = "imap.example;143";
    arguments.user = "ann@example.com";
    arguments.password = "consumer-key-s3cret";
    arguments.misc = "consumer-s3cret";
    arguments.tag = "GAPPS";
    state.settings.gSSL = 0;
    network.expect(goodServer());
    EXPECT_EQ(realLogon(state, toolkit, arguments), 1); // the scripted server gives no XOAUTH answer
    // Both values do reach the settings, so their absence from the log below is not for want of
    // being used.
    EXPECT_EQ(state.settings.gXOAuth, "consumer-key-s3cret|consumer-s3cret");
    EXPECT_TRUE(job.logHas("IMAP logon, param=1, Database=imap.example;143, UserId=ann@example.com/*****, "
                           "Misc=*****, AdrType=0, Tag=GAPPS"));
    // Both secrets contain s3cret, so one search covers the two.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(ServerLayout, DelimiterOfAListingLine) {
    // An escaped backslash counts as one character, a NIL delimiter gives no value, and an
    // overlong one is cut to 15 characters.
    const std::pair<const char *, const char *> rows[] = {
        {"* LIST (\\Noselect) \"/\" \"\"", "/"},
        {"* LIST (\\Noselect) \".\" \"\"", "."},
        {"* LIST (\\Noselect) \"\\\\\" \"\"", "\\"},
        {"* LIST (\\Noselect) NIL \"\"", nullptr}, // keeps the delimiter in use
        {"* LIST (\\Noselect) NIL", nullptr},
        {"* LIST () \"0123456789abcdefXYZ\" \"\"", "0123456789abcde"},
    };
    for (const auto &[line, delimiter] : rows) {
        std::optional<std::string> found = delimiterFromListing(line);
        if (delimiter) {
            EXPECT_EQ(found.value_or("(none)"), delimiter) << line;
        } else {
            EXPECT_FALSE(found) << line;
        }
    }
}

TEST(ServerLayout, PersonalNamespaceOfANamespaceLine) {
    struct Row {
        const char *line;
        bool stop;
        const char *prefix;
    };
    // The personal namespace is the first of the three groups. NIL in its place, or a prefix
    // without quotes, sets stop; a line that is no NAMESPACE answer gives false and an empty
    // prefix. The shared and public groups are not used.
    const Row rows[] = {
        {"* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL", false, "INBOX."},
        {"* namespace ((\"\" \"/\")) NIL ((\"Shared/\" \"/\"))", false, ""},
        {"* NAMESPACE NIL NIL ((\"#public/\" \"/\"))", true, ""},
        {"* NAMESPACE ((INBOX \"/\")) NIL NIL", true, ""},
        {"* OK nothing here", false, ""},
    };
    for (const Row &row : rows) {
        NamespaceReading reading = readNamespaceLine(row.line);
        EXPECT_EQ(reading.stop, row.stop) << row.line;
        EXPECT_EQ(reading.prefix, row.prefix) << row.line;
    }
}

} // namespace
} // namespace qp::imap
