// Logoff through the engine after a logon that failed (nothing listens at
// the server's address): it ends without a failure, also when called a
// second time.
#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "qp/codes.h"
#include <filesystem>

#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

TEST(EwsPluginLogoff, AfterAFailedLogonAndTwice) {
    qp::test::TempDir data;
    qp::test::writeFile(data.file("settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    qp::test::ScopedEnv dataDir("QP_DATA_DIR", data.path());
    qp::test::ScopedEnv clock("QP_TEST_CLOCK", "manual");
    qp::test::EngineJob job("/D257^" + data.file("ann.sync"));
    ASSERT_EQ(com_LoadLibraries(40, 41), 0);
    char text[12][1024] = {};
    int number = 0;
    (void)qp::copyToBuffer(text[0], "ann@contoso.example");
    (void)qp::copyToBuffer(text[1], "pw");
    (void)qp::copyToBuffer(text[2], "127.0.0.1:1");
    (void)qp::copyToBuffer(text[10], "EWS");
    EXPECT_NE(com_Logon(1, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7], &number, text[8],
                        text[9], 0, 1, 0, text[10], nullptr),
              LogonOk);
    // com_Logoff gives the job's flags (the failed logon's error): the
    // connector's Logoff ran through both times without a failure of its own.
    const int flags = com_Logoff(0);
    EXPECT_EQ(com_Logoff(0), flags);
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("qpews logoff"), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(data.file("ann.sync")));
}

} // namespace
