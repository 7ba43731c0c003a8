// The plug-in as the engine loads it: rows 18 and 36 (qpimp.so and its copy
// twin qpima.so) load side by side with every entry point, the console's
// dialog comes through com_GetLogonParameters, the probe logon reads the
// job's switches, and the real logon says it is not built yet.
#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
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

TEST(ImapPlugin, BothRowsLoadAndTheRealLogonIsNotBuiltYet) {
    qp::test::EngineJob job("/TO^5^/IMAPSEARCH^UNSEEN");
    ASSERT_EQ(com_LoadLibraries(kImapRow, kImapTwinRow), 0);
    EXPECT_EQ(logon(1, 0, "127.0.0.1;143"), 1);
    EXPECT_EQ(logon(0, 0, "127.0.0.1;143"), 1);
    EXPECT_TRUE(job.logHas("IMAP timeout seconds=5"));
    EXPECT_EQ(logon(1, 1, "127.0.0.1;143"), 3);
    EXPECT_TRUE(job.logHas("QP Error: qpimp: the logon to an IMAP server is not built yet"));
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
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
