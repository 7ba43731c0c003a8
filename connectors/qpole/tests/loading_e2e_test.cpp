// qpole.so through the engine's exports: the writer of a job whose reader
// holds qpole.so comes from its copy qpvcs.so; the probe; the store
// stand-in's absence; a web source's password in no line of the job log;
// and the entry points of later parts saying they are not built yet.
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

using qp::conformance::logonOnce;

constexpr int kOleRow = 16;
constexpr int kRecordingWriterRow = 48;

ino_t inode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A job whose data folder (and so the default store folder) is its own.
struct OleJob {
    explicit OleJob(const std::string &parameters = "") : dataEnv("QP_DATA_DIR", data.path()), job(parameters) {}
    qp::test::TempDir data;
    qp::test::ScopedEnv dataEnv;
    qp::test::EngineJob job;
};

TEST(QpoleLoading, WriterOfTheSameFileComesFromQpvcs) {
    const std::string bin = qp::test::binDir() + "/";
    EXPECT_EQ(qp::test::readFile(bin + "qpvcs.so"), qp::test::readFile(bin + "qpole.so"));
    EXPECT_NE(inode(bin + "qpvcs.so"), inode(bin + "qpole.so"));
    OleJob ole;
    ASSERT_EQ(com_LoadLibraries(kOleRow, kOleRow), 0);
    EXPECT_FALSE(ole.job.logLineStarting("ConvertFrom=16, loading readlib qpole.so").empty());
    EXPECT_FALSE(ole.job.logLineStarting("ConvertTo=55, loading writelib qpvcs.so").empty());
}

TEST(QpoleLoading, ProbeAndRealLogonOfTheStore) {
    OleJob ole;
    ASSERT_EQ(com_LoadLibraries(kOleRow, kRecordingWriterRow), 0);
    const qp::conformance::LogonText source{"", "", "Default user only", "", "", 0};
    EXPECT_EQ(logonOnce(true, source, 0), LogonContinue);
    EXPECT_EQ(logonOnce(true, source, 1), LogonOk);
    EXPECT_FALSE(ole.job.logLineStarting("Running qpole.so, compile time ").empty());
    EXPECT_TRUE(ole.job.logHas("Outlook Express logon, Param=1, AdrType=0, DB=Default user only, Checkvalue=0, Tag="));
}

TEST(QpoleLoading, AbsentStoreLibrary) {
    OleJob ole;
    std::filesystem::create_directories(ole.data.path() + "oestore");
    qp::test::writeFile(ole.data.path() + "oestore/oestore.control", "absent\n");
    ASSERT_EQ(com_LoadLibraries(kOleRow, kRecordingWriterRow), 0);
    EXPECT_EQ(logonOnce(true, {"", "", "Default user only", "", "", 0}, 1), LogonNoConnection);
    EXPECT_TRUE(ole.job.logHas("QP Error: Error CoCreateInstance"));
    EXPECT_TRUE(ole.job.logHas("QP Error: OEAPI libraries are not present"));
}

TEST(QpoleLoading, WebSourcePasswordInNoLine) {
    OleJob ole("/DEBUG");
    ASSERT_EQ(com_LoadLibraries(kOleRow, kRecordingWriterRow), 0);
    const qp::conformance::LogonText source{"", "", "http://127.0.0.1:9/calendar.ics|ann|S3cretPw", "", "VCS", 99};
    EXPECT_EQ(logonOnce(true, source, 0), LogonContinue);
    EXPECT_EQ(logonOnce(true, source, 1), LogonBadDatabase);
    EXPECT_FALSE(ole.job.logLineStarting("DST Offset=").empty());
    for (const std::string &line : ole.job.logLines())
        EXPECT_EQ(line.find("S3cretPw"), std::string::npos) << line;
    EXPECT_TRUE(ole.job.logHas(
        "Outlook Express logon, Param=1, AdrType=99, DB=http://127.0.0.1:9/calendar.ics|*****, Checkvalue=0, Tag=VCS"));
}

TEST(QpoleLoading, FolderListOfAnEmptyStoreThroughTheEngine) {
    OleJob ole;
    ASSERT_EQ(com_LoadLibraries(kOleRow, kRecordingWriterRow), 0);
    EXPECT_EQ(logonOnce(true, {"", "", "Default user only", "", "", 0}, 1), LogonOk);
    char database[] = "Default user only";
    EXPECT_EQ(com_GetFolderNames(database, [](char *) { ADD_FAILURE() << "an empty store lists no folder"; }), 0);
    EXPECT_FALSE(ole.job.logHas("QP Error: GetFolderNames is not built yet"));
}

// The console's dialog texts: the engine loads the plug-in on its own for
// the one call.
TEST(QpoleLoading, DialogTextsThroughTheEngine) {
    qp::test::TempDir home;
    qp::test::ScopedEnv homeEnv("HOME", home.path());
    OleJob ole;
    char tag[] = "VCSG";
    char user[256] = "", password[256] = "", database[256] = "", misc[256] = "", check[256] = "", defaultUser[256] = "",
         defaultPassword[256] = "", defaultDatabase[256] = "", defaultMisc[256] = "", filter[256] = "",
         switches[256] = "";
    int browseFlag = 0;
    EXPECT_EQ(com_GetLogonParameters(kOleRow, 3, 99, tag, user, password, database, misc, check, defaultUser,
                                     defaultPassword, defaultDatabase, defaultMisc, filter, &browseFlag, switches),
              0);
    EXPECT_STREQ(database, "GoDaddy URL:");
    EXPECT_STREQ(defaultDatabase, "http://example.com/pub/<variable>/calendar.ics");
    EXPECT_STREQ(check, "Upcoming events only");
}

} // namespace
