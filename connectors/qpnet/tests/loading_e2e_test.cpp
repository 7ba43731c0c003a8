// qpnet.so through the engine's exports: the writer of a job whose reader
// holds qpnet.so comes from its copy, row 37 reads every file of a tree as
// an mbox folder, the console's search and dialog reach the platform's
// boxes and home folder, and the writer's entry points say they are not
// there yet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qp::conformance::logonOnce;

// Row numbers in the engine's table of connectors. The first two both load qpnet.so as reader; the
// third serves as the other side where a test looks only at the reader.
constexpr int kNetscapeRow = 2;
constexpr int kGenericMboxRow = 37;
constexpr int kRecordingWriterRow = 48;

// Gives 0 when the file cannot be examined. Two missing files therefore look alike, and the test
// for different inodes fails instead of passing by accident.
ino_t inode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The dynamic loader treats two paths to the same inode as one library, so a link would make
// reader and writer share their global state. The second file must therefore have the same bytes
// but an inode of its own.
TEST(QpnetLoading, WriterOfTheSameFileComesFromItsCopy) {
    const std::string bin = qp::test::binDir() + "/";
    EXPECT_EQ(qp::test::readFile(bin + "qpnet_writer.so"), qp::test::readFile(bin + "qpnet.so"));
    EXPECT_NE(inode(bin + "qpnet_writer.so"), inode(bin + "qpnet.so"));
    // Both rows take their reader from qpnet.so, so the writer has to come from the copy in either
    // case.
    for (int from : {kGenericMboxRow, kNetscapeRow}) {
        SCOPED_TRACE(from);
        qp::test::EngineJob job;
        ASSERT_EQ(com_LoadLibraries(from, kNetscapeRow), 0);
        EXPECT_FALSE(job.logLineStarting("ConvertFrom=" + std::to_string(from) + ", loading readlib qpnet.so").empty());
        EXPECT_FALSE(job.logLineStarting("ConvertTo=2, loading writelib qpnet_writer.so").empty());
    }
}

// A folder of plain mail files without summaries: a store only for the
// generic mbox row.
TEST(QpnetLoading, Row37ReadsEveryFileAsAFolder) {
    // The folder holds a mail file but no summary beside it, which is what separates the two rows
    // below.
    qp::test::TempDir store;
    qp::test::writeFile(store.file("Inbox"), "From ann Mon Jan  1 10:20:30 2024\nSubject: x\n\nbody\n");
    const qp::conformance::LogonText source{"", "", store.path(), "", "MBOX", 0};
    {
        // The inner block ends this job before the next one starts, so the second logon works with
        // freshly loaded libraries and its own log.
        qp::test::EngineJob job;
        ASSERT_EQ(com_LoadLibraries(kGenericMboxRow, kRecordingWriterRow), 0);
        EXPECT_EQ(logonOnce(true, source, 1), LogonOk);
    }
    qp::test::EngineJob job;
    ASSERT_EQ(com_LoadLibraries(kNetscapeRow, kRecordingWriterRow), 0);
    // The same folder is refused by the profile row, which looks for summaries and reports code
    // 802 when it finds none.
    EXPECT_EQ(logonOnce(true, source, 1), LogonBadDatabase);
    EXPECT_TRUE(job.logHas("QP Error: Unable to locate files (2) at " + store.path()));
    int detail = -1;
    char text[1024] = "";
    EXPECT_EQ(com_GetExtendedError(&detail, text), 802);
}

// The last argument 0 makes the logon a probe. It must answer LogonContinue for reader and writer
// alike, without judging the path or creating it, so the scratch directory stays empty.
TEST(QpnetLoading, ProbeLogonTouchesNothing) {
    qp::test::TempDir scratch;
    qp::test::EngineJob job;
    ASSERT_EQ(com_LoadLibraries(kNetscapeRow, kNetscapeRow), 0);
    const std::string absent = scratch.path() + "absent/";
    EXPECT_EQ(logonOnce(true, {"nobody", "wrong", absent, absent, "NETSCAPE", 0}, 0), LogonContinue);
    EXPECT_EQ(logonOnce(false, {"nobody", "wrong", absent, absent, "NETSCAPE", 0}, 0), LogonContinue);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(QpnetLoading, DiskSearchAsksThroughTheConfiguredBox) {
    // Answers the message box from the environment, so no one has to be there to press a button.
    qp::test::ScopedEnv answer("QP_MESSAGEBOX_ANSWER", "cancel");
    qp::test::EngineJob job;
    ASSERT_EQ(com_LoadLibraries(kNetscapeRow, kRecordingWriterRow), 0);
    char path[] = "/home/ann/.thunderbird/p/Mail/Local Folders/Inbox.msf";
    char dir[512] = "";
    // Cancel gives 2, and the directory is filled in all the same, because it is worked out before
    // the question is asked.
    EXPECT_EQ(com_TestFile(path, dir, 1), 2);
    EXPECT_STREQ(dir, "/home/ann/.thunderbird/p/Mail/Local Folders/");
}

TEST(QpnetLoading, LogonDialogProposesTheHomeProfile) {
    qp::test::TempDir home;
    // HOME is set before the libraries are loaded and restored when the test ends, so the search
    // for a profile looks into the temporary home.
    qp::test::ScopedEnv homeEnv("HOME", home.path());
    fs::create_directories(home.path() + ".thunderbird/x.default/Mail/Local Folders");
    // The path is relative to the directory of profiles.ini, which leads to x.default.
    qp::test::writeFile(home.path() + ".thunderbird/profiles.ini", "[Profile0]\nIsRelative=1\nPath=x.default\n");
    qp::test::writeFile(home.path() + ".thunderbird/x.default/prefs.js",
                        "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
                        "user_pref(\"mail.server.server2.directory\", \"" +
                            home.path() + ".thunderbird/x.default/Mail/Local Folders\");\n");
    qp::test::EngineJob job;
    char tag[] = "NETSCAPE";
    char user[256] = "", password[256] = "", database[256] = "", misc[256] = "", check[256] = "";
    char defaultUser[256] = "", defaultPassword[256] = "", defaultDatabase[256] = "", defaultMisc[256] = "";
    char browse[256] = "", switches[256] = "";
    int browseFlag = 0;
    EXPECT_EQ(com_GetLogonParameters(kNetscapeRow, 0, 0, tag, user, password, database, misc, check, defaultUser,
                                     defaultPassword, defaultDatabase, defaultMisc, browse, &browseFlag, switches),
              0);
    // The label comes back in the parameter named for the value, and the proposed path in the one
    // for the default. The proposed profile directory has no final slash.
    EXPECT_STREQ(database, "Thunderbird Dir:");
    EXPECT_STREQ(defaultDatabase, (home.path() + ".thunderbird/x.default").c_str());
    EXPECT_STREQ(switches, "/MSGDELIM;/UNDELETE;/DE");
}

TEST(QpnetLoading, WriterOpensItsFolderFile) {
    qp::test::TempDir store;
    qp::test::EngineJob job;
    ASSERT_EQ(com_LoadLibraries(kGenericMboxRow, kNetscapeRow), 0);
    ASSERT_EQ(logonOnce(false, {"", "", store.path(), "", "NETSCAPE", 0}, 1), LogonOk);
    // The "^" separates folder levels. The child is not stored in the Inbox file but in the
    // directory Inbox.sbd beside it, which the writer has to create.
    char folder[] = "Inbox^Sub";
    EXPECT_EQ(com_InitWrite(folder, 0, FolderMail), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(store.path() + "Inbox.sbd/Sub"));
}

} // namespace
