// The daemon's folders (made private, existing ones brought to 0700, a link
// in their place refused), its log line and cut, and the rotation that
// keeps every backup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/system_log.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

// lstat looks at a link itself and not at its target, so a link in a folder's place cannot pass
// with the target's mode. A path that cannot be looked up gives 0, which never equals the expected
// 0700.
unsigned modeOf(const std::string &path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type,
    // so a stray special bit also fails the comparison with 0700.
    return info.st_mode & 07777;
}

// Keeps the reports in memory in place of the real system log, each as "source: message" in the
// order they came.
class RecordingSystemLog : public platform::SystemLog {
public:
    void reportError(const std::string &source, const std::string &message) override {
        reports.push_back(source + ": " + message);
    }
    std::vector<std::string> reports;
};

// A data folder of the test's own, UTC, and a clock at 2026-03-07 04:05:06.007.
class DaemonFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setClock(&clock_);
        platform::setTimeZoneSource(&utc_);
        platform::setSystemLog(&systemLog_);
        // SYSTEMTIME has the day of the week between month and day: the first 6 is Saturday, the 7
        // after it is the day, and the last 7 is milliseconds.
        SYSTEMTIME start{2026, 3, 6, 7, 4, 5, 6, 7};
        FILETIME ticks{};
        ASSERT_TRUE(platform::systemTimeToFileTime(start, &ticks));
        clock_.setTicks(platform::toTicks(ticks));
        // Unlike the configuration tests, SetUp makes no folders, so each test starts without them
        // and calls InitDaemonFolders when it needs them.
        forgetDaemonFolders();
    }
    void TearDown() override {
        // The installed objects are members of this fixture, so the pointers to them are cleared
        // before it goes.
        forgetDaemonFolders();
        platform::setFolders(nullptr);
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
        platform::setSystemLog(nullptr);
    }
    std::string dataFolder() const { return root_.file("share/quorvane/"); }

    test::TempDir root_;
    // The second path is the installation's data folder. It does not exist yet; a test either lets
    // the daemon make it or creates it beforehand with a mode of its choice.
    platform::FixedFolders folders_{"/nowhere/", root_.file("share/quorvane/"), root_.path(), root_.path()};
    platform::ManualClock clock_;
    platform::FixedTimeZoneSource utc_{platform::ZoneRules{}};
    RecordingSystemLog systemLog_;
};

TEST_F(DaemonFoldersTest, MakesEveryFolderForTheOwnerOnly) {
    ASSERT_TRUE(InitDaemonFolders().ok());
    const DaemonFolders &made = daemonFolders();
    EXPECT_EQ(made.data, dataFolder() + "qpcd/");
    EXPECT_EQ(made.temp, dataFolder() + "qpcd/tmp/");
    // The list starts with the installation's data folder: when the daemon has to make that one
    // itself, it gets 0700 too. An existing one keeps its mode, as the next test shows.
    for (const std::string &folder : {dataFolder(), made.data, made.stdJobs, made.hipriJobs, made.jobResults,
                                      made.jobLogs, made.agentLogs, made.duplicates, made.artifacts, made.temp}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(made.stdJobs, made.data + "std_jobs/");
    EXPECT_EQ(made.hipriJobs, made.data + "hipri_jobs/");
    EXPECT_EQ(made.jobResults, made.data + "job_results/");
    EXPECT_EQ(made.jobLogs, made.data + "job_logs/");
    EXPECT_EQ(made.agentLogs, made.data + "agent_logs/");
}

TEST_F(DaemonFoldersTest, BringsOpenFoldersBackToTheOwner) {
    // The modes are set by chmod afterwards, because those given at creation are narrowed by the
    // umask of whoever runs the test.
    std::filesystem::create_directories(dataFolder() + "qpcd/std_jobs");
    ::chmod((dataFolder() + "qpcd/std_jobs").c_str(), 0777);
    ::chmod((dataFolder() + "qpcd").c_str(), 0755);
    ::chmod(dataFolder().c_str(), 0755);
    ASSERT_TRUE(InitDaemonFolders().ok());
    EXPECT_EQ(modeOf(dataFolder() + "qpcd/std_jobs"), 0700u);
    EXPECT_EQ(modeOf(dataFolder() + "qpcd"), 0700u);
    // The installation's data folder is not the daemon's to change.
    EXPECT_EQ(modeOf(dataFolder()), 0755u);
}

TEST_F(DaemonFoldersTest, RefusesALinkInPlaceOfItsTemporaryFolder) {
    std::filesystem::create_directories(dataFolder() + "qpcd");
    std::filesystem::create_directories(root_.file("elsewhere"));
    // The target is a real, usable folder, so an init that followed the link would succeed. It has
    // to notice the link itself.
    std::filesystem::create_directory_symlink(root_.file("elsewhere"), dataFolder() + "qpcd/tmp");
    const Status status = InitDaemonFolders();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(dataFolder() + "qpcd/tmp/ is a symbolic link"), std::string::npos)
        << status.message();
    // After a refusal the folders must not count as ready, although qpcd already existed.
    EXPECT_FALSE(daemonFolders().ready);
}

TEST_F(DaemonFoldersTest, WritesTheLineWithLocalTimeAndCutsLongMessages) {
    ASSERT_TRUE(InitDaemonFolders().ok());
    DaemonLog("QP Console Daemon version %d is starting", 2);
    // 512 characters still fit and are written whole; from the longer ones below 250 characters
    // and "..." remain.
    daemonLogText(std::string(512, 'a'));
    daemonLogText(std::string(600, 'b'));
    // The text has 249 + 2 + 300 = 551 bytes, and a cut at 250 would fall between the two bytes of
    // the accented letter. The cut moves back to 249, so the log never gets half a character.
    DaemonLog("%s", (std::string(249, 'c') + "\xc3\xa9" + std::string(300, 'd')).c_str());
    // Month and day have no leading zero, the time parts do, and the milliseconds follow after a
    // colon.
    EXPECT_EQ(test::readFile(daemonFolders().data + "qpcd.log"),
              "3/7/2026 04:05:06:007: (qpc): QP Console Daemon version 2 is starting\n"
              "3/7/2026 04:05:06:007: (qpc): " +
                  std::string(512, 'a') +
                  "\n"
                  "3/7/2026 04:05:06:007: (qpc): " +
                  std::string(250, 'b') +
                  "...\n"
                  "3/7/2026 04:05:06:007: (qpc): " +
                  std::string(249, 'c') + "...\n");
}

TEST_F(DaemonFoldersTest, LosesLinesUntilTheFoldersAreThere) {
    DaemonLog("before the folders");
    ASSERT_TRUE(InitDaemonFolders().ok());
    // The early line is neither written nor kept for later, so making the folders does not bring a
    // log file into being.
    EXPECT_FALSE(std::filesystem::exists(daemonFolders().data + "qpcd.log"));
}

TEST_F(DaemonFoldersTest, RotationKeepsEveryBackupOfTheSameSecond) {
    ASSERT_TRUE(InitDaemonFolders().ok());
    DaemonLog("first run");
    // Init puts the log of the run before aside. The clock stands still, so the backups all want
    // the same name and the later ones get "-2" and "-3".
    ASSERT_TRUE(InitDaemonFolders().ok());
    DaemonLog("second run");
    ASSERT_TRUE(InitDaemonFolders().ok());
    DaemonLog("third run");
    // A call with no log to put aside changes nothing.
    EXPECT_EQ(rotateDaemonLog(), "qpcd-backup-03072026-04-05-06-3.log");
    // With no log left the call returns an empty name, and it must not make an empty backup.
    EXPECT_EQ(rotateDaemonLog(), "");

    const std::string data = daemonFolders().data;
    // The contents show that the numbers follow the order of the runs and that no backup was
    // written over.
    EXPECT_EQ(test::readFile(data + "qpcd-backup-03072026-04-05-06.log"), "3/7/2026 04:05:06:007: (qpc): first run\n");
    EXPECT_EQ(test::readFile(data + "qpcd-backup-03072026-04-05-06-2.log"),
              "3/7/2026 04:05:06:007: (qpc): second run\n");
    EXPECT_EQ(test::readFile(data + "qpcd-backup-03072026-04-05-06-3.log"),
              "3/7/2026 04:05:06:007: (qpc): third run\n");
    EXPECT_FALSE(std::filesystem::exists(data + "qpcd.log"));
}

TEST_F(DaemonFoldersTest, EventsGoToTheSystemLogAndTheDaemonLog) {
    ASSERT_TRUE(InitDaemonFolders().ok());
    reportDaemonEvent("Another daemon holds the lock");
    // ASSERT, so that the next line does not reach into an empty list.
    ASSERT_EQ(systemLog_.reports.size(), 1u);
    EXPECT_EQ(systemLog_.reports[0], "Quorvane Daemon: Another daemon holds the lock");
    EXPECT_EQ(test::readFile(daemonFolders().data + "qpcd.log"),
              "3/7/2026 04:05:06:007: (qpc): Another daemon holds the lock\n");
}

} // namespace
} // namespace qp::daemon
