// The plug-in as the engine loads it: rows 18 and 36 (qpimp.so and its copy
// twin qpima.so) load side by side with every entry point, the console's
// dialog comes through com_GetLogonParameters, the probe logon reads the
// job's switches, and the real logon logs on to a scripted server with no
// secret in the job log.
#include <gtest/gtest.h>

#include <string>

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
