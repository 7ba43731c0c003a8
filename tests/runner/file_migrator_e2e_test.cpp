// The file-sync program run as a child process: a scripted stand-in
// (tests/runner/fake_rclone.py) plays one scenario per case of a table, and
// Debian's rclone copies local folders, once to the end and once slowed
// down until a terminate request ends it. The runner's clock sleeps for
// the system's: the polls are one second apart as in a job.
#include "runner/file_migrator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runner/folder_tally.h"
#include "runner/runner_state.h"
#include "runner/status_records.h"
#include "tests/support/engine_job.h"

namespace qp::runner {
namespace {

namespace fs = std::filesystem;

// A comparable copy of the tally fields the tests check. In the expected rows total is the sum of
// the other three, as in docs with 4 = 2 copied + 2 skipped + 0 up to date.
struct Tallied {
    std::string name;
    int total, copied, skipped, upToDate;
    bool operator==(const Tallied &) const = default;
};

// gtest finds this overload through the argument's namespace and uses it when a comparison of rows
// fails, so the message shows names and counts and not raw bytes.
void PrintTo(const Tallied &t, std::ostream *out) {
    *out << t.name << "{" << t.total << "," << t.copied << "," << t.skipped << "," << t.upToDate << "}";
}

// RunFileMigrator works on the one RunnerState that runnerState() hands out, so the fixture resets
// it before and after each test; otherwise counts, switches and paths set by one test would reach
// the next in the same process.
class FileMigratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        runnerState().reset();
        state().engineLoggingOn = true;
        // The number shows up again in the JobNumber field of the status records and in the "in
        // job 12 was terminated" log line, so those expectations change with it.
        state().settings.jobNumber = 12;
        state().statusPath = dir() + "12.status";
        // The run ends early when a file appears at this path. TerminateRequestEndsAThrottledCopy
        // creates it while the copy is running.
        state().terminateRequestPath = dir() + "12.terminated";
        state().job.migrating.driveFiles = 1;
        // This is the text the status records carry as SourceText.
        state().job.side(SideSection::FilesFrom).Database = "ann@example.com";
        logPath_ = dir() + "12_rc.log";
    }
    // gtest calls TearDown even when SetUp skipped the test, so this must also work on a state
    // that was not set up.
    void TearDown() override { runnerState().reset(); }

    RunnerState &state() { return runnerState(); }
    std::string dir() const { return job_.systemDir(); }

    // The lines of the job log from "Starting file migration" on.
    std::vector<std::string> runLines() const {
        // Once the starting line is seen, started stays true, so the result begins with that line
        // and keeps the later ones in order, without the empty ones. Callers rely on index 0 being
        // the command line.
        std::vector<std::string> run;
        bool started = false;
        for (const std::string &line : job_.logLines()) {
            started = started || line.rfind("Starting file migration", 0) == 0;
            if (started && !line.empty())
                run.push_back(line);
        }
        return run;
    }
    // Compares whole lines, so a line that merely contains the wanted text does not count.
    bool logged(const std::string &want) const {
        std::vector<std::string> lines = runLines();
        return std::find(lines.begin(), lines.end(), want) != lines.end();
    }
    // Rows keep the order of entries(). The scenario test compares that order too, while the test
    // with the real rclone sorts first.
    std::vector<Tallied> tallies() const {
        std::vector<Tallied> rows;
        for (const FolderTallyEntry &e : runnerState().fileMigrator.folders.entries())
            rows.push_back({e.name, e.total, e.copied, e.skipped, e.upToDate});
        return rows;
    }

    qp::test::EngineJob job_;
    std::string logPath_;
};

// One scenario of the stand-in: what the run must leave.
struct Scenario {
    // Names the scenario file to play as well as the test, so renaming a case means renaming its
    // .txt file under rclone_scenarios.
    const char *name;
    // Error texts to tolerate, joined by '|'. Case is ignored: "quota exceeded" covers the message
    // with "QUOTA EXCEEDED" in the allowed_errors_exit_1 case.
    const char *rcWarnings;
    int exitCode;
    int gFailed;
    std::vector<std::string> lines; // logged, in this order, among others
    // Matched against the beginning of each line, so a prefix is enough to forbid a whole family
    // of messages.
    std::vector<std::string> absent;
    int filesTransferred;
    std::int64_t kilobytes;
    int allowedErrors;
    std::vector<Tallied> tallies;
    // Only the fields listed here are compared; a case can leave out the ones it does not care
    // about.
    std::map<std::string, std::string> lastRecord; // fields of the last status record
};

void PrintTo(const Scenario &s, std::ostream *out) { *out << s.name; }

const std::string kExitLine = "File migrator exit code: ";

// The exit code alone does not settle gFailed. Exit code 1 leaves 0 when the errors are all
// allowed, but 1 when one is not; a fatal error with exit code 0 gives 3 for the source and 4 for
// the target, yet a fatal source error with exit code 1 gives 1. Exit code 2 is logged as a crash
// after a panic and as a syntax error otherwise. A program killed by signal 9 reports 128 + 9 =
// 137. In "folders", docs and Docs are tallied apart, and the copied files add up as 2 + 1 + 1 =
// 4.
const Scenario kScenarios[] = {
    {"exit_0",
     "",
     0,
     0,
     {kExitLine + "0"},
     {"QP Error: file migrator syntax error"},
     2,
     2,
     0,
     {{"root", 1, 1, 0, 0}, {"docs", 1, 1, 0, 0}},
     {{"MessageCount", "2"}, {"MailboxMessageCount", "0"}, {"CompletionCode", "8"}}},
    {"allowed_errors_exit_1",
     "quota exceeded|rate limit",
     1,
     0,
     {"QP Warning: ignoring error 'Failed to copy: googleapi: Error 403: The user's Drive storage QUOTA EXCEEDED' "
      "for file docs/big.bin",
      kExitLine + "1", "QP Warning: 2 allowed errors in file migrator were found"},
     {"QP Error: file migrator errors were found"},
     0,
     0,
     2,
     {{"docs", 1, 0, 1, 0}},
     {{"SkippedCount", "1"}}},
    {"unmatched_error_exit_1",
     "quota exceeded|rate limit",
     1,
     1,
     {"QP Warning: ignoring error 'Failed to copy: rate limit exceeded' for file big.bin",
      "QP Warning: from RC: Failed to copy: permission denied", kExitLine + "1",
      "QP Error: file migrator errors were found"},
     {},
     0,
     0,
     1,
     {{"root", 1, 0, 1, 0}},
     {}},
    {"exit_2", "", 2, 1, {kExitLine + "2", "QP Error: file migrator syntax error"}, {}, 0, 0, 0, {}, {}},
    {"panic_exit_2",
     "",
     2,
     1,
     {"QP Error: file migrator crash detected!", kExitLine + "2", "QP Error: file migrator crashed"},
     {"QP Error: file migrator syntax error", "Unable to parse json from RC log"},
     1,
     0,
     0,
     {{"root", 1, 1, 0, 0}},
     {}},
    {"fatal_source", "", 0, 3, {"QP Error: fatal error in RC", kExitLine + "0"}, {}, 0, 0, 0, {}, {}},
    {"fatal_target", "", 0, 4, {"QP Error: fatal error in RC", kExitLine + "0"}, {}, 0, 0, 0, {}, {}},
    {"fatal_source_exit_1",
     "",
     1,
     1,
     {"QP Error: fatal error in RC", kExitLine + "1", "QP error: job failed due to file migrator exit code"},
     {},
     0,
     0,
     0,
     {},
     {}},
    {"kilobytes", "", 0, 0, {kExitLine + "0"}, {}, 2, 2, 0, {{"root", 2, 2, 0, 0}}, {{"TotalKB", "10001"}}},
    {"size_only", "", 0, 0, {kExitLine + "0"}, {}, 1, 1, 0, {{"root", 1, 1, 0, 0}}, {{"TotalKB", "1"}}},
    {"late_log",
     "",
     0,
     0,
     {kExitLine + "0"},
     {"QP Warning: unable to open RC log file"},
     2,
     0,
     0,
     {{"root", 1, 1, 0, 0}, {"later", 1, 1, 0, 0}},
     {}},
    {"not_json",
     "",
     0,
     0,
     {"Unable to parse json from RC log", "Unable to parse json from RC log", kExitLine + "0"},
     {},
     1,
     0,
     0,
     {{"root", 1, 1, 0, 0}},
     {}},
    {"folders",
     "rate limit",
     0,
     0,
     {"QP Warning: ignoring error 'Failed to copy: rate limit exceeded' for file docs/d.txt", kExitLine + "0"},
     {"Unable to parse json from RC log"},
     4,
     0,
     1,
     {{"docs", 4, 2, 2, 0}, {"Docs", 1, 1, 0, 0}, {"root", 1, 1, 0, 0}, {"old", 1, 0, 0, 1}},
     {{"MessageCount", "4"}, {"MailboxMessageCount", "4"}, {"SkippedCount", "2"}, {"DuplicateCount", "1"}}},
    {"listed_stats",
     "",
     0,
     0,
     {kExitLine + "0"},
     {},
     1,
     4,
     0,
     {{"root", 1, 1, 0, 0}},
     {{"MailboxMessageCount", "10"}, {"DuplicateCount", "0"}, {"MessageCount", "3"}}},
    {"signal",
     "",
     128 + 9,
     1,
     {kExitLine + "137", "QP error: job failed due to file migrator exit code"},
     {},
     1,
     0,
     0,
     {{"root", 1, 1, 0, 0}},
     {}},
};

// FileMigratorTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FakeMigratorScenario : public FileMigratorTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(FakeMigratorScenario, LeavesItsCountsLinesAndResult) {
    const Scenario &s = GetParam();
    std::string scenario = qp::test::sourceDir() + "/tests/runner/rclone_scenarios/" + s.name + ".txt";
    ASSERT_TRUE(fs::exists(scenario)) << scenario;
    // The child process inherits the environment, so both variables have to be in place before
    // RunFileMigrator starts it, and the two objects must live until it returns.
    qp::test::ScopedEnv play("QP_FAKE_RCLONE_SCENARIO", scenario);
    qp::test::ScopedEnv record("QP_FAKE_RCLONE_ARGS", dir() + "args.json");
    state().switches.rcWarnings = s.rcWarnings;

    // The blank in "Source:/a b" and the '|' signs in the user agent would break up or be misread
    // if the arguments went through a shell or were joined and split again. The first element is
    // the program's own name, which appears neither in args.json nor in the logged command line.
    std::vector<std::string> commandLine = {"rclone",
                                            "copy",
                                            "--config",
                                            dir() + "rcconfig.conf",
                                            "--log-file",
                                            logPath_,
                                            "--use-json-log",
                                            "--user-agent",
                                            "ISV|Quorvane Corporation|ZURered/3.0",
                                            "Source:/a b",
                                            "Target:"};
    bool logOpened = false;
    // A value that no case expects, so the comparison below passes only if the run has stored an
    // exit code.
    int exitCode = -99;
    // The result is 1 in every scenario, even those where the program exits with 2 or dies by a
    // signal: it says that the program was started. How the run went is told by exitCode and
    // gFailed.
    ASSERT_EQ(RunFileMigrator(state(), commandLine, qp::test::sourceDir() + "/tests/runner/fake_rclone.py", logPath_,
                              logOpened, exitCode),
              1);
    EXPECT_TRUE(logOpened);
    EXPECT_EQ(exitCode, s.exitCode);
    EXPECT_EQ(state().gFailed, s.gFailed);

    // Each argument reached the program as one.
    EXPECT_EQ(qp::test::readFile(dir() + "args.json"),
              "[\"copy\", \"--config\", \"" + dir() + "rcconfig.conf\", \"--log-file\", \"" + logPath_ +
                  "\", \"--use-json-log\", \"--user-agent\", \"ISV|Quorvane Corporation|ZURered/3.0\", "
                  "\"Source:/a b\", \"Target:\"]");

    std::vector<std::string> lines = runLines();
    ASSERT_GE(lines.size(), 2u);
    // The log joins the arguments with single blanks and no quotes, so this line cannot show where
    // one argument ends; the args.json check above does that.
    EXPECT_EQ(lines[0], "Starting file migration with command line: copy --config " + dir() +
                            "rcconfig.conf --log-file " + logPath_ +
                            " --use-json-log --user-agent ISV|Quorvane Corporation|ZURered/3.0 Source:/a b Target:");
    // Only the beginning is compared, since the process number differs from run to run.
    EXPECT_EQ(lines[1].rfind("Created process ", 0), 0u) << lines[1];
    // Each search starts where the last one ended, so order counts but other lines may stand
    // between. Once a line is not found, the position stays at the end and the later ones are
    // reported as well; the first message is the one to look at.
    auto at = lines.begin();
    for (const std::string &want : s.lines) {
        at = std::find(at, lines.end(), want);
        EXPECT_NE(at, lines.end()) << "missing or out of order: " << want;
    }
    for (const std::string &unwanted : s.absent)
        for (const std::string &line : lines)
            EXPECT_EQ(line.rfind(unwanted, 0), std::string::npos) << line;

    const FileMigratorCounts &c = state().fileMigrator;
    EXPECT_EQ(c.FilesTransferred, s.filesTransferred);
    EXPECT_EQ(c.KBTransferred, s.kilobytes);
    EXPECT_EQ(c.AllowedErrors, s.allowedErrors);
    EXPECT_EQ(tallies(), s.tallies);
    auto records = qp::test::readStatusRecords(state().statusPath);
    ASSERT_FALSE(records.empty()) << "the end of the run writes the record";
    for (const auto &[field, value] : s.lastRecord)
        EXPECT_EQ(records.back().at(field), value) << field;
}

// gtest accepts only letters, digits and underscores in these names and needs them to be unique,
// which limits how a scenario can be called.
INSTANTIATE_TEST_SUITE_P(Scenarios, FakeMigratorScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// While the program runs, the status record says so: CompletionCode 8 with
// ActionCode 4 for drive files, 5 for shared drives.
TEST_F(FileMigratorTest, StatusFileShowsTheProgramRunning) {
    // sharedDrives is 1 in both passes, so only driveFiles changes: with both set the records show
    // ActionCode 4, and with shared drives alone they show 5.
    for (int driveFiles : {1, 0}) {
        SCOPED_TRACE(driveFiles ? "drive files" : "shared drives");
        // Both passes share one fixture. Without this removal and the two resets below, the second
        // pass would find the first one's records in the file and start from its counts, and the
        // check that the first record has MessageCount 0 could fail.
        fs::remove(state().statusPath);
        state().fileMigrator = FileMigratorCounts{};
        resetStatusRecord(state().status.record);
        state().job.migrating.driveFiles = driveFiles;
        state().job.migrating.sharedDrives = 1;
        qp::test::ScopedEnv play("QP_FAKE_RCLONE_SCENARIO",
                                 qp::test::sourceDir() + "/tests/runner/rclone_scenarios/running.txt");
        bool logOpened = false;
        int exitCode = -1;
        ASSERT_EQ(RunFileMigrator(state(), {"rclone", "copy", "--log-file", logPath_},
                                  qp::test::sourceDir() + "/tests/runner/fake_rclone.py", logPath_, logOpened,
                                  exitCode),
                  1);
        auto records = qp::test::readStatusRecords(state().statusPath);
        ASSERT_GE(records.size(), 3u) << "announced, copied, and the end";
        // The last record, written at the end of the run, is left out. Writing the bound as i + 1
        // < size() avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            EXPECT_EQ(records[i].at("CompletionCode"), "8");
            EXPECT_EQ(records[i].at("ActionCode"), driveFiles ? "4" : "5");
            EXPECT_EQ(records[i].at("FolderText"), "docs");
            EXPECT_EQ(records[i].at("SourceText"), "ann@example.com");
            EXPECT_EQ(records[i].at("TotalFolders"), "1");
            EXPECT_EQ(records[i].at("JobNumber"), "12");
        }
        // The file is announced before it is copied: the first record knows of 1 file with 0 done,
        // and the second has it done.
        EXPECT_EQ(records[0].at("MailboxMessageCount"), "1");
        EXPECT_EQ(records[0].at("MessageCount"), "0");
        EXPECT_EQ(records[1].at("MessageCount"), "1");
    }
}

TEST_F(FileMigratorTest, ProgramThatCannotStart) {
    // Starts as true, the opposite of what is expected, so the check below proves that the call
    // clears it.
    bool logOpened = true;
    int exitCode = 5;
    std::string missing = dir() + "bin/no-rclone";
    // A result of 0 is kept for a program that could not be started; compare the 1 that the
    // scenarios get whatever their exit code.
    EXPECT_EQ(RunFileMigrator(state(), {"rclone", "copy"}, missing, logPath_, logOpened, exitCode), 0);
    EXPECT_FALSE(logOpened);
    EXPECT_EQ(state().gFailed, 1);
    // Error 2 is ENOENT on Linux, the system's number for a file that does not exist.
    EXPECT_TRUE(logged("QP Error: Unable to start process " + missing + ", error 2"));
}

// Debian's rclone, linked into the program folder by the build.
class RealRcloneTest : public FileMigratorTest {
protected:
    void SetUp() override {
        // The check comes before the base SetUp because GTEST_SKIP returns at once. It looks at
        // the installed rclone, while the tests run the link in the program folder, whose absence
        // is a failure and not a reason to skip.
        if (!fs::exists("/usr/bin/rclone"))
            GTEST_SKIP() << "Debian's rclone is not installed (scripts/setup installs it); skipping";
        FileMigratorTest::SetUp();
        program_ = qp::test::binDir() + "/rclone";
        ASSERT_TRUE(fs::exists(program_)) << "the build links rclone into the program folder";
        source_ = dir() + "from/";
        target_ = dir() + "to/";
        fs::create_directories(source_);
        fs::create_directories(target_);
        // Both remotes are of type local, so "Source:" and "Target:" followed by a path name
        // folders on this machine. The names in brackets must match the prefixes used in
        // rcloneArguments.
        qp::test::writeFile(dir() + "rcconfig.conf", "[Source]\ntype = local\n\n[Target]\ntype = local\n");
    }
    // The command line a local drive run gives (its paths as arguments of
    // their own), with `extra` options.
    std::vector<std::string> rcloneArguments(const std::vector<std::string> &extra = {}) const {
        // The log file given here must be the logPath_ passed to RunFileMigrator, which reads the
        // program's progress from it. JSON logging is needed as well, since lines that are not
        // JSON are only reported as unparseable.
        std::vector<std::string> args = {"rclone", "copy", "--config", dir() + "rcconfig.conf"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char *arg : {"--log-level", "DEBUG", "--stats", "5s", "--stats-file-name-length", "0",
                                "--stats-one-line-date", "--use-json-log"})
            args.emplace_back(arg);
        // A braced list in a range-for needs elements of one type, so the literals are wrapped in
        // std::string to stand beside the joined paths.
        for (std::string arg : {std::string("--log-file"), logPath_, std::string("--temp-dir"), job_.workDir(),
                                std::string("--user-agent"), std::string("ISV|Quorvane Corporation|ZURered/3.0"),
                                "Source:" + source_, "Target:" + target_})
            args.push_back(arg);
        return args;
    }
    std::string program_, source_, target_;
};

TEST_F(RealRcloneTest, CountsTheFilesCopied) {
    fs::create_directories(source_ + "Reports 2024/Q1");
    qp::test::writeFile(source_ + "top.txt", "top\n");
    qp::test::writeFile(source_ + "Reports 2024/plan b.txt", std::string(3000, 'p'));
    qp::test::writeFile(source_ + "Reports 2024/Q1/\xC3\xA9t\xC3\xA9.txt", "summer\n");
    qp::test::writeFile(source_ + "Reports 2024/Q1/second.txt", "second\n");

    bool logOpened = false;
    int exitCode = -1;
    ASSERT_EQ(RunFileMigrator(state(), rcloneArguments(), program_, logPath_, logOpened, exitCode), 1);
    EXPECT_TRUE(logOpened);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(state().gFailed, 0);
    EXPECT_TRUE(logged("File migrator exit code: 0"));

    const FileMigratorCounts &c = state().fileMigrator;
    EXPECT_EQ(c.FilesTransferred, 4);
    // Whole kilobytes, rounded down: the four files hold 4 + 3000 + 7 + 7 = 3018 bytes, and 3018 /
    // 1024 gives 2.
    EXPECT_EQ(c.KBTransferred, (4 + 3000 + 7 + 7) / 1024);
    EXPECT_FALSE(c.UnexpectedError);
    std::vector<Tallied> rows = tallies();
    // rclone copies several files at once, so the order in which folders are first tallied can
    // vary. Sorting by bytes puts the capital R of "Reports 2024" before the small r of "root".
    std::sort(rows.begin(), rows.end(), [](const Tallied &a, const Tallied &b) { return a.name < b.name; });
    EXPECT_EQ(rows, (std::vector<Tallied>{
                        {"Reports 2024", 1, 1, 0, 0}, {"Reports 2024/Q1", 2, 2, 0, 0}, {"root", 1, 1, 0, 0}}));
    EXPECT_EQ(qp::test::readFile(target_ + "Reports 2024/Q1/\xC3\xA9t\xC3\xA9.txt"), "summer\n");
    auto records = qp::test::readStatusRecords(state().statusPath);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("MessageCount"), "4") << "rclone's own count of transfers";
}

// A throttled copy that would take minutes ends within seconds of the
// request; the request file is taken away and the job is terminated.
TEST_F(RealRcloneTest, TerminateRequestEndsAThrottledCopy) {
    qp::test::writeFile(source_ + "big.bin", std::string(8 * 1024 * 1024, 'b')); // 80 s at 100 KiB/s
    // Written by the requester thread and read here only after join(), which orders the two
    // accesses; reading it earlier would be a data race.
    std::chrono::steady_clock::time_point requested;
    std::thread requester([&] {
        // Waits up to 100 x 100 ms = 10 s for rclone's log file to appear, then 2 s more so that
        // the copy is under way. If the log never appears the request is written all the same, so
        // the thread ends in any case.
        for (int i = 0; i < 100 && !fs::exists(logPath_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        requested = std::chrono::steady_clock::now();
        qp::test::writeFile(state().terminateRequestPath, "");
    });
    bool logOpened = false;
    int exitCode = -1;
    int result =
        RunFileMigrator(state(), rcloneArguments({"--bwlimit", "100k"}), program_, logPath_, logOpened, exitCode);
    // Taken before join(), so that waiting for the thread is not counted in the time the runner
    // needed.
    auto returned = std::chrono::steady_clock::now();
    requester.join();

    EXPECT_EQ(result, 1);
    // Ten seconds leaves room for the one-second polls and for ending the process, yet lies far
    // below the 80 s or so that the whole copy would take.
    EXPECT_LT(returned - requested, std::chrono::seconds(10));
    EXPECT_EQ(exitCode, 0) << "a requested end counts as a clean one";
    // Since exitCode is 0 here as after a full copy, the value 6 is what tells a terminated run
    // from a finished one.
    EXPECT_EQ(state().gFailed, 6);
    EXPECT_FALSE(fs::exists(state().terminateRequestPath));
    EXPECT_TRUE(logged("Termination received from Agent, terminating file migrator"));
    std::vector<std::string> lines = runLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string &line) {
                               // The process number in the middle varies, so the text before and
                               // after it is matched separately.
                               return line.rfind("Process ", 0) == 0 &&
                                      line.find(" in job 12 was terminated") != std::string::npos;
                           }),
              lines.end());
    // big.bin was cut off partway, and an unfinished file must not be counted as transferred.
    EXPECT_EQ(state().fileMigrator.FilesTransferred, 0);
}

} // namespace
} // namespace qp::runner
