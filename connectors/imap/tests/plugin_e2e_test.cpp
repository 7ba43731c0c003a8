// The plug-in as the engine loads it: rows 18 and 36 (qpimp.so and its copy
// twin qpima.so) load side by side with every entry point, the console's
// dialog comes through com_GetLogonParameters, the probe logon reads the
// job's switches, the real logon logs on to a scripted server with no
// secret in the job log, and the folder list comes back through
// com_GetFolderNames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/scripted_imap_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kImapRow = 18;
constexpr int kImapTwinRow = 36;

struct Buffers {
    char text[12][1024] = {};
    int number = 0;
};

int logon(int reader, int param, const char *server) {
    Buffers b;
    (void)qp::copyToBuffer(b.text[0], "ann");
    (void)qp::copyToBuffer(b.text[1], "secret");
    (void)qp::copyToBuffer(b.text[2], server);
    (void)qp::copyToBuffer(b.text[10], "IMAP");
    return com_Logon(reader, b.text[0], b.text[1], b.text[2], b.text[3], b.text[4], b.text[5], b.text[6], b.text[7],
                     &b.number, b.text[8], b.text[9], 0, param, 0, b.text[10], nullptr);
}

TEST(ImapPlugin, BothRowsLoadAndTheRealLogonLogsOnWithoutShowingASecret) {
    qp::test::ScriptedImapServer server(
        R"({"connections": [{"steps": [{"send": "* OK ready\r\n"}, {"read_line": true},)"
        R"( {"send": "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n"}, {"read_line": true}, {"send": "abcd OK\r\n"},)"
        R"( {"read_line": true}, {"send": "* LIST () \".\" \"\"\r\nabcd OK\r\n"}, {"read_line": true},)"
        R"( {"send": "A006 OK\r\n"}]}]})");
    QP_REQUIRE_PEER(server);
    qp::test::EngineJob job("/TO^5^/IMAPSEARCH^UNSEEN^/MASTERUSER^*boss boss-s3cret");
    ASSERT_EQ(com_LoadLibraries(kImapRow, kImapTwinRow), 0);
    EXPECT_EQ(logon(1, 0, "127.0.0.1;143"), 1);
    EXPECT_EQ(logon(0, 0, "127.0.0.1;143"), 1);
    EXPECT_TRUE(job.logHas("IMAP timeout seconds=5"));
    // The job's plain port 143 is the scripted server's.
    qp::test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server.port()));
    EXPECT_EQ(logon(1, 1, "127.0.0.1;143"), 0);
    EXPECT_NE(job.logLineStarting("Running qpimp.so, compile time "), "");
    EXPECT_NE(job.logLineStarting("Return from get delimter: * LIST () \".\" \"\", gDelimiter=.|"), "");
    // The master user's form goes out as given.
    const std::vector<std::string> lines = server.clientLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "abcd LOGIN ann*boss boss-s3cret");
    for (const std::string &line : job.logLines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

std::vector<std::string> *listed = nullptr;
void collectFolder(char *text) { listed->push_back(text); }

// Loads the plug-in as the reader of the job, logs on to the scripted
// server and lists its folders: the folder texts, and GetFolderNames's
// result in `result`.
std::vector<std::string> listFolders(const qp::test::ScriptedImapServer &server, int &result) {
    EXPECT_EQ(com_LoadLibraries(kImapRow, kImapTwinRow), 0);
    EXPECT_EQ(logon(1, 0, "127.0.0.1;143"), 1);
    qp::test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server.port()));
    EXPECT_EQ(logon(1, 1, "127.0.0.1;143"), 0);
    std::vector<std::string> folders;
    listed = &folders;
    char database[] = "";
    result = com_GetFolderNames(database, collectFolder);
    listed = nullptr;
    return folders;
}

// The steps of one logon: greeting, CAPABILITY, LOGIN, the delimiter's
// LIST and NAMESPACE.
std::string logonSteps(const std::string &greeting) {
    using qp::test::jsonText;
    return R"({"send": )" + jsonText(greeting + "\r\n") +
           R"(}, {"read_line": true}, {"send": "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n"}, {"read_line": true},)"
           R"( {"send": "abcd OK\r\n"}, {"read_line": true}, {"send": "* LIST () \"/\" \"\"\r\nabcd OK\r\n"},)"
           R"( {"read_line": true}, {"send": "A006 OK\r\n"})";
}

// A client line read, then `answer` sent.
std::string answerStep(const std::string &answer) {
    return R"(, {"read_line": true}, {"send": )" + qp::test::jsonText(answer) + "}";
}

// The list of servers of several kinds, each played by the scripted
// server through the loaded plug-in: literal names, search folders, a name
// holding a double quote (selected as a literal), Gmail's views, the
// folder classes of the groupware dialects, and a session the server ends
// during the inventory, with and without reconnection.
TEST(ImapPlugin, FolderListThroughTheEngine) {
    struct Row {
        const char *name;
        const char *parameters;
        std::string script;
        int result;
        std::vector<std::string> folders;
        std::vector<std::string> clientLines; // sent in this order (others may come between)
        const char *logLine;
    };
    const std::string list = "abcd OK LIST completed\r\n";
    const std::string logout = answerStep("* BYE logging out\r\nabcd OK LOGOUT completed\r\n");
    const Row rows[] = {
        {"LiteralNamesSearchFoldersAndAQuotedSelect",
         "",
         "[{\"steps\": [" + logonSteps("* OK ready") +
             answerStep("* LIST (\\HasNoChildren) \"/\" {3}\r\nq\"x\r\n* LIST () \"/\" \"Search1\"\r\n"
                        "* LIST () \"/\" \"Search2\"\r\n* LIST () \"/\" INBOX\r\n" +
                        list) +
             answerStep("* 4 EXISTS\r\nA101-00000 OK\r\n") + answerStep("+ go ahead\r\n") +
             answerStep("* 2 EXISTS\r\nA101-00001 OK\r\n") +
             answerStep("A101-00002 NO [CANNOT] Select not supported on search folders\r\n") +
             answerStep("A101-00003 NO Select not supported on search folders\r\n") + logout + "]}]",
         0,
         {"INBOX {QP:4:FCLASS:0}", "q\"x {QP:2:FCLASS:0}"},
         {"abcd LIST \"\" *", "A101-00000 SELECT INBOX", "A101-00001 SELECT {3}", "q\"x",
          "A101-00002 SELECT \"Search1\"", "A101-00003 SELECT \"Search2\""},
         nullptr},
        {"GmailViews",
         "",
         "[{\"steps\": [" + logonSteps("* OK Gimap ready") +
             answerStep("* LIST () \"/\" \"[Gmail]/All Mail\"\r\n* LIST () \"/\" \"[Gmail]/Sent Mail\"\r\n" + list) +
             answerStep("* 7 EXISTS\r\nA101-00000 OK\r\n") + logout + "]}]",
         0,
         {"[Gmail]/Sent Mail {QP:7:FCLASS:0}"},
         {"A101-00000 SELECT \"[Gmail]/Sent Mail\""},
         nullptr},
        {"GroupWiseClasses",
         "",
         "[{\"steps\": [" + logonSteps("* OK XGWEXT ready") +
             answerStep("* LIST () \"/\" \"Calendar\"\r\n* LIST () \"/\" \"tasklist\"\r\n" + list) +
             answerStep("* 1 EXISTS\r\nA101-00000 OK\r\n") + answerStep("* 2 EXISTS\r\nA101-00001 OK\r\n") + logout +
             "]}]",
         0,
         {"Calendar {QP:1:FCLASS:2}", "tasklist {QP:2:FCLASS:3}"},
         {"A101-00000 SELECT \"Calendar\""},
         nullptr},
        {"ScalixClasses",
         "",
         "[{\"steps\": [" + logonSteps("* OK Scalix IMAP server ready") +
             answerStep("* LIST (FolderClass=IPF.Contact) \"/\" \"Kontakte\"\r\n"
                        "* LIST (FolderClass=IPF.Appointment) \"/\" \"Kalender\"\r\n" +
                        list) +
             answerStep("* 1 EXISTS\r\nA101-00000 OK\r\n") + answerStep("* 3 EXISTS\r\nA101-00001 OK\r\n") + logout +
             "]}]",
         0,
         {"Kalender {QP:1:FCLASS:2}", "Kontakte {QP:3:FCLASS:1}"},
         {},
         nullptr},
        {"CommuniGateClasses",
         "",
         "[{\"steps\": [" + logonSteps("* OK CommuniGate Pro IMAP Server ready") +
             answerStep("* LIST () \"/\" \"Calendar\"\r\n* LIST () \"/\" \"Contacts\"\r\n"
                        "* LIST () \"/\" \"Tasks\"\r\n" +
                        list) +
             answerStep("* 1 EXISTS\r\nA101-00000 OK\r\n") + answerStep("* 2 EXISTS\r\nA101-00001 OK\r\n") +
             answerStep("* 3 EXISTS\r\nA101-00002 OK\r\n") + logout + "]}]",
         0,
         {"Calendar {QP:1:FCLASS:2}", "Contacts {QP:2:FCLASS:1}", "Tasks {QP:3:FCLASS:3}"},
         {},
         nullptr},
        {"ByeDuringTheInventory",
         "",
         "[{\"steps\": [" + logonSteps("* OK ready") +
             answerStep("* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\n" + list) +
             answerStep("* BYE going down\r\n") + ", {\"close\": true}]}]",
         0, // the engine answers 0 whatever the reader returned; nothing is listed
         {},
         {"A101-00000 SELECT \"a\""},
         "QP Error: unable to get message counts"},
        {"ByeDuringTheInventoryWithReconnection",
         "/D197^3",
         "[{\"steps\": [" + logonSteps("* OK ready") +
             answerStep("* LIST () \"/\" \"a\"\r\n* LIST () \"/\" \"b\"\r\n" + list) +
             answerStep("* BYE going down\r\n") + ", {\"close\": true}]}, {\"steps\": [" + logonSteps("* OK ready") +
             answerStep("* 5 EXISTS\r\nA101-00001 OK\r\n") + logout + "]}]",
         0,
         {"a {QP:0:FCLASS:0}", "b {QP:5:FCLASS:0}"},
         {"A101-00000 SELECT \"a\"", "A101-00001 SELECT \"b\""},
         "QP Info: connection failed on inventory for folder a, attempting re-connect..."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        qp::test::ScriptedImapServer server("{\"connections\": " + row.script + "}");
        QP_REQUIRE_PEER(server);
        qp::test::EngineJob job(std::string("/TO^5^") + row.parameters);
        int result = -1;
        EXPECT_EQ(listFolders(server, result), row.folders);
        EXPECT_EQ(result, row.result);
        const std::vector<std::string> lines = server.clientLines();
        auto at = lines.begin();
        for (const std::string &expected : row.clientLines) {
            at = std::find(at, lines.end(), expected);
            EXPECT_NE(at, lines.end()) << expected;
        }
        if (row.logLine) {
            EXPECT_TRUE(job.logHas(row.logLine));
        }
        (void)com_Logoff(1);
    }
}

// A folder path longer than the engine's path buffer comes back through
// com_GetTrueFolder cut to that buffer (never inside a letter), and nothing
// past the buffer is written.
TEST(ImapPlugin, LongFolderPathFitsTheEnginesBuffer) {
    std::string name;
    for (int level = 0; level < 40; ++level)
        name += std::string(level ? "/" : "") + "Projekt&APw-bersicht"; // "Projektübersicht"
    const std::string script = "[{\"steps\": [" + logonSteps("* OK ready") +
                               answerStep("* LIST () \"/\" \"" + name + "\"\r\nabcd OK LIST completed\r\n") +
                               answerStep("* 1 EXISTS\r\nA101-00000 OK\r\n") +
                               answerStep("* BYE logging out\r\nabcd OK LOGOUT completed\r\n") + "]}]";
    qp::test::ScriptedImapServer server("{\"connections\": " + script + "}");
    QP_REQUIRE_PEER(server);
    qp::test::EngineJob job("/TO^5");
    int result = -1;
    const std::vector<std::string> folders = listFolders(server, result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_GT(folders[0].size(), std::size_t{FlowFolderPathSize}) << folders[0];

    std::vector<char> path(FlowFolderPathSize + 512, 'X');
    (void)com_GetTrueFolder(0, path.data());
    const std::size_t length = strnlen(path.data(), path.size());
    EXPECT_LT(length, std::size_t{FlowFolderPathSize});
    EXPECT_GE(length, std::size_t{FlowFolderPathSize} - 2) << "cut at the buffer's end, not before";
    EXPECT_EQ(std::string(path.data(), length), folders[0].substr(0, length));
    EXPECT_TRUE(std::all_of(path.begin() + FlowFolderPathSize, path.end(), [](char c) { return c == 'X'; }))
        << "written past the engine's buffer";
    (void)com_Logoff(1);
}

TEST(ImapPlugin, LogonDialogThroughTheEngine) {
    qp::test::EngineJob job;
    Buffers b;
    (void)qp::copyToBuffer(b.text[10], "GIMAP");
    ASSERT_EQ(com_GetLogonParameters(kImapRow, 0, 0, b.text[10], b.text[0], b.text[1], b.text[2], b.text[3], b.text[4],
                                     b.text[5], b.text[6], b.text[7], b.text[8], b.text[9], &b.number, b.text[11]),
              0);
    EXPECT_STREQ(b.text[0], "Google Email Address:");
    EXPECT_STREQ(b.text[2], "Gmail IMAP Server:");
    EXPECT_STREQ(b.text[7], "imap.gmail.com;993");
    EXPECT_STREQ(b.text[11], "/XOAUTH;/XOAUTHSA;/TO;/MAXIMAP;/SHOWVIEWS");
}

} // namespace
