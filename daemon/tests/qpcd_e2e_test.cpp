// The qpcd program as systemd and an administrator run it: install (twice,
// in capitals, into a folder it cannot write), the run in the foreground
// until SIGTERM, a second daemon on the same data folder, -remove of a
// running daemon, the log's backups and the folders' modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "daemon/tests/daemon_run.h"
#include "tests/support/test_support.h"

namespace {

using qp::test::DaemonRun;
using qp::test::qpcdProgram;
using qp::test::readFile;

// Runs the built qpcd as a child process on folders below a temporary directory and judges it by
// exit code, printed text, log and files left behind. Commands that end by themselves go through
// the fixture's qpcd(), while runs that last until a signal use a DaemonRun. Both get the same
// data and unit folders through the environment, so a command can act on a daemon the test has
// started. A test waits for the daemon's own "is running" line before it signals it or starts a
// rival. modeOf gives 0 for a path it cannot read, so a missing folder fails a comparison with
// 0700.
unsigned modeOf(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sorted because a directory iterator promises no order. The rfind with position 0 matches only at
// the start of the name, so qpcd.log itself is left out.
std::vector<std::string> backupsIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qpcd-backup-", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Googletest builds a new fixture object for each test, so no test sees the log, pid file or unit
// of another. The folder helpers end in a slash, and file names are appended to them directly.
class QpcdProgramTest : public ::testing::Test {
protected:
    std::string dataFolder() const { return root_.file("data/"); }
    std::string daemonFolder() const { return dataFolder() + "qpcd/"; }
    std::string unitFolder() const { return root_.file("units/"); }
    std::string log() const { return readFile(daemonFolder() + "qpcd.log"); }
    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dataFolder()}, {"QP_UNIT_DIR", unitFolder()}};
    }
    // The same two variables as environment(), in the NAME=value form DaemonRun takes. Keep both
    // lists in step: with different folders, -remove would not find the daemon the test started.
    std::vector<std::string> environmentEntries() const {
        return {"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + unitFolder()};
    }
    qp::test::CommandResult qpcd(const std::vector<std::string> &arguments,
                                 std::map<std::string, std::string> extra = {}) {
        std::vector<std::string> argv = {qpcdProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto env = environment();
        // Assignment replaces a default of the same name, which is how a test can point
        // QP_UNIT_DIR somewhere else for one command.
        for (const auto &[name, value] : extra)
            env[name] = value;
        return qp::test::runCommand(argv, "", env);
    }
    // Waits until the daemon's log says it runs.
    bool waitUntilRunning(DaemonRun &run) {
        // Polls up to 2000 times with 10 ms between, so about 20 seconds at least, but gives up as
        // soon as the process has ended.
        for (int i = 0; i < 2000 && !run.exited(); ++i) {
            // The process number ties the line to this run; a line another daemon wrote in the
            // same data folder does not count.
            if (log().find("QP Console Daemon is running, process " + std::to_string(run.pid())) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A member, so it outlives the DaemonRun objects, which are locals of the test bodies.
    qp::test::TempDir root_;
};

TEST_F(QpcdProgramTest, InstallsOnceInAnyCaseWithTheProgramAsExecStart) {
    std::filesystem::create_directories(unitFolder());
    qp::test::CommandResult first = qpcd({"-install"});
    EXPECT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(first.output, "Installing Quorvane Console Daemon\nQuorvane Daemon is installed.\n");
    const std::string unit = readFile(unitFolder() + "quorvane-daemon.service");
    // The newline on each side makes this a match of the whole line: the quoted program path with
    // no argument after it.
    EXPECT_NE(unit.find("\nExecStart=\"" + qpcdProgram() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("\nDescription=Quorvane Console Daemon v3\n"), std::string::npos);

    qp::test::CommandResult again = qpcd({"-INSTALL"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.output, "Installing Quorvane Console Daemon\nQuorvane Daemon is already installed\n");
    qp::test::CommandResult slash = qpcd({"/Install"});
    EXPECT_EQ(slash.output, "Installing Quorvane Console Daemon\nQuorvane Daemon is already installed\n");
    // Compares the whole text with the first reading, so a repeated install that rewrote the unit
    // differently would fail.
    EXPECT_EQ(readFile(unitFolder() + "quorvane-daemon.service"), unit);
    // Each result is in the log too (the program's later runs put the
    // earlier logs aside).
    std::string logs = log();
    for (const std::string &backup : backupsIn(daemonFolder()))
        logs += readFile(daemonFolder() + backup);
    EXPECT_NE(logs.find(": (qpc): Quorvane Daemon is installed.\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find(": (qpc): Quorvane Daemon is already installed\n"), std::string::npos) << logs;
}

TEST_F(QpcdProgramTest, InstallIntoAFolderItCannotWriteFails) {
    // A regular file in the middle of the path makes the folder's creation fail with "Not a
    // directory" for every user, root included, which permission bits would not do.
    qp::test::writeFile(root_.file("not-a-folder"), "x");
    qp::test::CommandResult run = qpcd({"-install"}, {{"QP_UNIT_DIR", root_.file("not-a-folder/units")}});
    EXPECT_EQ(run.exitCode, 1);
    // The folder was passed without a closing slash, yet the expected message has one before the
    // unit's name, so the program has to add it.
    EXPECT_NE(run.output.find("Unable to install Quorvane Daemon: cannot create " + root_.file("not-a-folder/units/") +
                              "quorvane-daemon.service: Not a directory"),
              std::string::npos)
        << run.output;
}

// QP_MESSAGEBOX_ANSWER supplies the reply, so nobody has to be there to answer. A "no" is still a
// success with exit code 0; only the missing unit file shows it was heeded.
TEST_F(QpcdProgramTest, AskedInstallFollowsTheAnswer) {
    std::filesystem::create_directories(unitFolder());
    qp::test::CommandResult no = qpcd({"-ig"}, {{"QP_MESSAGEBOX_ANSWER", "no"}});
    EXPECT_EQ(no.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(unitFolder() + "quorvane-daemon.service"));
    qp::test::CommandResult yes = qpcd({"-IG"}, {{"QP_MESSAGEBOX_ANSWER", "yes"}});
    EXPECT_EQ(yes.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(unitFolder() + "quorvane-daemon.service"));
    // Both streams are joined because the test does not fix which of them carries the message.
    EXPECT_NE((yes.output + yes.errors).find("Quorvane Daemon is installed."), std::string::npos)
        << yes.output << yes.errors;
}

// An unknown argument gets the usage and exit code 0, not an error code.
TEST_F(QpcdProgramTest, OtherArgumentsPrintTheUsage) {
    qp::test::CommandResult run = qpcd({"-start"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "Usage:\n  -install to install Quorvane Console Daemon\n"
                          "  -remove to remove Quorvane Console Daemon\n\n");
}

TEST_F(QpcdProgramTest, RunsUntilSigtermAndSaysSo) {
    DaemonRun daemon(environmentEntries(), root_.file("daemon.out"));
    ASSERT_TRUE(waitUntilRunning(daemon)) << readFile(root_.file("daemon.out")) << log();
    // The whole file is compared: the process number, one newline and nothing else.
    EXPECT_EQ(readFile(daemonFolder() + "qpcd.pid"), std::to_string(daemon.pid()) + "\n");
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    // Read after wait() has returned, so the lines written while stopping are already there.
    const std::string lines = log();
    EXPECT_NE(lines.find(": (qpc): QP Console Daemon version 2 is starting\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(": (qpc): Stop command received from service manager\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(": (qpc): QP Console Daemon is stopped\n"), std::string::npos) << lines;
    // The empty name stands for the daemon's own folder. The test creates none of these, so the
    // check covers both that the daemon made them and that only the owner may enter.
    for (const char *folder : {"", "std_jobs/", "hipri_jobs/", "job_results/", "job_logs/", "agent_logs/",
                               "duplicates/", "artifacts/", "tmp/"})
        EXPECT_EQ(modeOf(daemonFolder() + folder), 0700u) << folder;
}

// The log line is the same as for SIGTERM, although here no service manager is involved.
TEST_F(QpcdProgramTest, SigintStopsAForegroundRunToo) {
    DaemonRun daemon(environmentEntries(), root_.file("daemon.out"));
    ASSERT_TRUE(waitUntilRunning(daemon)) << readFile(root_.file("daemon.out"));
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_NE(log().find(": (qpc): Stop command received from service manager\n"), std::string::npos);
}

TEST_F(QpcdProgramTest, SecondDaemonOnTheSameDataFolderIsRefused) {
    DaemonRun first(environmentEntries(), root_.file("first.out"));
    ASSERT_TRUE(waitUntilRunning(first)) << readFile(root_.file("first.out"));
    DaemonRun second(environmentEntries(), root_.file("second.out"));
    // No signal is sent to the second daemon; it has to end by itself, with code 1.
    EXPECT_EQ(second.wait(), 1);
    // Built once because the same wording must appear in two places, the refused program's output
    // and the running daemon's log.
    const std::string why = "another daemon (process " + std::to_string(first.pid()) + ") is running on " +
                            daemonFolder() + " and holds " + daemonFolder() + "qpcd.pid";
    EXPECT_NE(readFile(root_.file("second.out")).find(why), std::string::npos) << readFile(root_.file("second.out"));
    // The refusal is in the running daemon's log, which stays where it is.
    EXPECT_NE(log().find(": (qpc): QP Console Daemon cannot start: " + why), std::string::npos) << log();
    // Had the refused start put the log aside, the first daemon's line would now be in a backup
    // and not in qpcd.log.
    EXPECT_NE(log().find("QP Console Daemon is running, process " + std::to_string(first.pid())), std::string::npos);
    EXPECT_FALSE(first.exited());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(QpcdProgramTest, RemoveStopsTheRunningDaemonAndDeletesTheUnit) {
    std::filesystem::create_directories(unitFolder());
    // An ASSERT, since the removal below means nothing without an installed unit.
    ASSERT_EQ(qpcd({"-install"}).exitCode, 0);
    DaemonRun daemon(environmentEntries(), root_.file("daemon.out"));
    ASSERT_TRUE(waitUntilRunning(daemon)) << readFile(root_.file("daemon.out"));
    qp::test::CommandResult removed = qpcd({"-Remove"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    // Only the beginning and, in the next check, the closing lines are fixed; what is printed
    // between them may vary.
    EXPECT_EQ(removed.output.rfind("Stopping Quorvane Daemon.", 0), 0u) << removed.output;
    EXPECT_NE(removed.output.find("\nQuorvane Daemon is stopped.\nQuorvane Daemon is removed.\n"), std::string::npos)
        << removed.output;
    // The test sends no signal here, so the exit code 0 shows that -Remove brought about an
    // orderly stop.
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(unitFolder() + "quorvane-daemon.service"));

    // Nothing left to remove is a failed removal.
    qp::test::CommandResult again = qpcd({"/remove"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("Unable to remove Quorvane Daemon: "), std::string::npos) << again.output;
}

TEST_F(QpcdProgramTest, StartsWithinOneMinuteKeepEveryBackup) {
    // Each run has to end before the next begins, because a second daemon on the folder is
    // refused.
    for (int run = 0; run < 3; ++run) {
        DaemonRun daemon(environmentEntries(), root_.file("daemon.out"));
        ASSERT_TRUE(waitUntilRunning(daemon)) << readFile(root_.file("daemon.out"));
        daemon.signal(SIGTERM);
        ASSERT_EQ(daemon.wait(), 0);
    }
    const std::vector<std::string> backups = backupsIn(daemonFolder());
    // Three starts give two backups: the first finds no log, the second puts aside the log of run
    // 1 and the third that of run 2. A backup name used twice would leave just one.
    ASSERT_EQ(backups.size(), 2u);
    for (const std::string &backup : backups) {
        // Start and stop line in the same backup show that it holds a whole run.
        const std::string text = readFile(daemonFolder() + backup);
        EXPECT_NE(text.find("QP Console Daemon version 2 is starting"), std::string::npos) << backup;
        EXPECT_NE(text.find("QP Console Daemon is stopped"), std::string::npos) << backup;
    }
}

} // namespace
