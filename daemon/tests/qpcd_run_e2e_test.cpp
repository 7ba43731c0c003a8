// Real jobs in parallel: five queued EML-to-Transport-File jobs of a
// mailbox the test makes go through qpcd and one agent simulator in run
// mode (tests/servers/agent_simulator.py --run), which runs each with the
// real qpcmd, at most MaxSimultaneous at once, and returns its status,
// report data and log in results.zip.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/tests/daemon_run.h"
#include "tests/servers/agent_simulator.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// Sends real mail jobs through qpcd to an agent simulator that runs them, and follows each result
// back to the daemon's folders. A test makes a mailbox, starts the agent, writes the queue and
// settings, and only then starts the daemon, whose environment needs the agent's port. It then
// polls the result and log files, stops the daemon, and makes its checks on files that no longer
// change. Three records are compared: the agent's list of jobs taken, the daemon's job_results and
// job_logs, and the last record of each job in pipe.dat. The later tests kill a running job, or
// the daemon itself, and expect the same records to add up.
constexpr int kJobs = 5;
// With three folders a job has 30 messages, the total the checks expect in the Transport File and
// in pipe.dat.
constexpr int kMessagesPerFolder = 10; // three folders
// Written into every job as top3 and handed to the script that checks the finished file, so both
// have to use this one value.
const std::string kPassword = "run-password";

class QpcdRunTest : public ::testing::Test {
protected:
    std::string dataFolder() const { return root_.file("data/"); }
    std::string daemonFolder() const { return dataFolder() + "qpcd/"; }
    std::string mailbox() const { return root_.file("mailbox/"); }
    // One file for each job number, so jobs that run side by side do not write to the same target.
    std::string transportFile(int n) const { return root_.file("out" + std::to_string(n) + ".trf"); }

    void makeMailbox() {
        const CommandResult made = runCommand(
            {python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox(), std::to_string(kMessagesPerFolder)});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // Creates the queue folders itself, as no daemon has run yet. Every job reads the same mailbox
    // and differs from the others only in its number and its target file.
    void queueJobs(int count) {
        std::filesystem::create_directories(daemonFolder() + "std_jobs");
        std::filesystem::create_directories(daemonFolder() + "hipri_jobs");
        writeFile(dataFolder() + "settings.conf", "AgentTimingPercent=10\n");
        // One host with MaxSimultaneous=3 is what limits the jobs to three at a time.
        writeFile(daemonFolder() + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=1\nMaxSimultaneous=3\n"
                                               "JobsPerUpload=3\nHost=127.0.0.1\n");
        for (int n = 1; n <= count; ++n)
            writeFile(daemonFolder() + "std_jobs/" + std::to_string(n) + ".job",
                      "jobtype=2\r\ndatatypes=1 0 0 0\r\nswitches=/LTEXT\r\nfromtag=EML\r\nfromp1=" + mailbox() +
                          "\r\nfromp2=ann\r\ntotag=TF\r\ntop1=" + transportFile(n) +
                          "\r\ntop2=ann\r\ntop3=" + kPassword + "\r\n");
    }
    // The agent has to be running already, because its port is written into the map. A kill point
    // is added only when one is given.
    std::vector<std::string> environment(const AgentSimulator &agent, const std::string &killPoint = "") const {
        std::vector<std::string> entries = {"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + root_.file("units/"),
                                            "QP_PORT_MAP=18971=" + std::to_string(agent.port())};
        if (!killPoint.empty())
            entries.push_back("QP_TEST_KILL_POINT=" + killPoint);
        return entries;
    }
    // Whether every job's report and log are back.
    bool allBack(int count) const {
        for (int n = 1; n <= count; ++n) {
            const std::string out = daemonFolder() + "job_results/" + std::to_string(n) + ".out";
            // The order matters: file_size throws for a missing file, so existence is tested
            // first. An empty .out file counts as not yet back, which keeps the callers waiting
            // until there is report data.
            if (!std::filesystem::exists(daemonFolder() + "job_logs/" + std::to_string(n) + ".log") ||
                !std::filesystem::exists(out) || std::filesystem::file_size(out) == 0)
                return false;
        }
        return true;
    }
    // The job numbers the agent took, with how often.
    std::map<std::string, int> taken(const AgentSimulator &agent) const {
        std::istringstream lines(readFile(agent.folder() + "/taken.txt"));
        std::map<std::string, int> numbers;
        // One job number to a line; "1", "2", "1" would give 1 twice and 2 once. A job run twice
        // therefore shows as a count above 1, and one never taken is absent.
        for (std::string line; std::getline(lines, line);)
            ++numbers[line];
        return numbers;
    }

    TempDir root_;
};

// Sets up its mailbox, queue and settings in its own body, so a change to makeMailbox or queueJobs
// does not reach this test.
TEST_F(QpcdRunTest, FiveJobsRunAtMostThreeAtOnceAndEveryResultComesBackOnce) {
    const CommandResult made = runCommand(
        {python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox(), std::to_string(kMessagesPerFolder)});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    AgentSimulator agent(AgentSimulatorOptions{.host = "127.0.0.1", .name = "runner", .runBinDir = binDir()});
    ASSERT_TRUE(agent.running()) << agent.why();
    std::filesystem::create_directories(daemonFolder() + "std_jobs");
    std::filesystem::create_directories(daemonFolder() + "hipri_jobs");
    writeFile(dataFolder() + "settings.conf", "AgentTimingPercent=10\n");
    writeFile(daemonFolder() + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=1\nMaxSimultaneous=3\n"
                                           "JobsPerUpload=3\nHost=127.0.0.1\n");
    for (int n = 1; n <= kJobs; ++n)
        writeFile(daemonFolder() + "std_jobs/" + std::to_string(n) + ".job",
                  "jobtype=2\r\ndatatypes=1 0 0 0\r\nswitches=/LTEXT\r\nfromtag=EML\r\nfromp1=" + mailbox() +
                      "\r\nfromp2=ann\r\ntotag=TF\r\ntop1=" + transportFile(n) + "\r\ntop2=ann\r\ntop3=" + kPassword +
                      "\r\n");
    DaemonRun daemon({"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + root_.file("units/"),
                      "QP_PORT_MAP=18971=" + std::to_string(agent.port())},
                     root_.file("out.txt"));
    // Hides the fixture's method of the same name and applies the same conditions to all kJobs
    // jobs.
    auto allBack = [&] {
        for (int n = 1; n <= kJobs; ++n) {
            const std::string out = daemonFolder() + "job_results/" + std::to_string(n) + ".out";
            if (!std::filesystem::exists(daemonFolder() + "job_logs/" + std::to_string(n) + ".log") ||
                !std::filesystem::exists(out) || std::filesystem::file_size(out) == 0)
                return false;
        }
        return true;
    };
    bool done = false;
    // Up to 1800 polls of 100 ms, so about three minutes for all five jobs.
    for (int i = 0; i < 1800 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = allBack();
    }
    // The daemon is stopped before the result of the wait is asserted, so it ends in an orderly
    // way even when jobs are missing.
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    ASSERT_TRUE(done) << agent.output() << readFile(agent.folder() + "/run/1/qpcmd.out")
                      << runCommand({"ls", "-R", agent.folder(), daemonFolder()}).output;

    // The agent's own record of how many jobs ran at the same time. stoi throws when the file is
    // missing or empty, which fails the test too.
    const int peak = std::stoi(readFile(agent.folder() + "/peak"));
    // The upper limit is MaxSimultaneous from qpcd.ini. The lower one shows that the agent did
    // record a job.
    EXPECT_LE(peak, 3);
    EXPECT_GE(peak, 1);
    // Each job ran once.
    std::istringstream taken(readFile(agent.folder() + "/taken.txt"));
    // Keeps repeated numbers. A total of five together with one entry for each of 1 to 5 rules out
    // repeated, lost and foreign jobs.
    std::multiset<std::string> numbers;
    for (std::string line; std::getline(taken, line);)
        numbers.insert(line);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kJobs));
    for (int n = 1; n <= kJobs; ++n) {
        EXPECT_EQ(numbers.count(std::to_string(n)), 1u) << n;
        EXPECT_TRUE(std::filesystem::exists(transportFile(n))) << n;
        EXPECT_NE(readFile(daemonFolder() + "job_logs/" + std::to_string(n) + ".log").find("qpcmd"), std::string::npos);
        // The file is sound and holds every message of the mailbox.
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", transportFile(n)}, kPassword);
        EXPECT_EQ(checked.exitCode, 0) << n << ": " << checked.errors;
        std::size_t items = 0;
        // Counts "item" followed by a tab only at the start of a line: in "item\tA\nan item\tB\n"
        // both places match but one counts. The test for position 0 comes first, so the character
        // before the text's start is never read.
        for (std::size_t at = checked.output.find("item\t"); at != std::string::npos;
             at = checked.output.find("item\t", at + 1))
            items += at == 0 || checked.output[at - 1] == '\n';
        // 3 folders of 10 messages make 30 items in each file.
        EXPECT_EQ(items, static_cast<std::size_t>(3 * kMessagesPerFolder)) << n;
    }
    // Every job's last pipe record carries the runner's totals.
    const CommandResult last = runCommand({python3(), "-c",
                                           "import struct, sys\n"
                                           "data = open(sys.argv[1], 'rb').read()\n"
                                           "assert len(data) % 1604 == 0\n"
                                           "last = {}\n"
                                           "for at in range(0, len(data), 1604):\n"
                                           "    job, = struct.unpack_from('<i', data, at + 1024)\n"
                                           "    last[job] = struct.unpack_from('<i', data, at + 1048)[0]\n"
                                           "print(' '.join('%d=%d' % item for item in sorted(last.items())))\n",
                                           daemonFolder() + "pipe.dat"});
    // Records are 1604 bytes long, with the job number at offset 1024 and its count at 1048. Later
    // records overwrite earlier ones in the script's table, so the last one of each job remains.
    // Sorting makes the line independent of the order in which the jobs finished.
    EXPECT_EQ(last.output, "1=30 2=30 3=30 4=30 5=30\n") << last.errors;
}

// A qpcmd killed (SIGKILL) in the middle of its job: what it reported up to then and
// its log still come back, and the other jobs of the host go on.
TEST_F(QpcdRunTest, AKilledJobsLastStatusAndLogComeBackAndTheOthersGoOn) {
    constexpr int kRunJobs = 3;
    // Job 1 gets 3 * 400 = 1200 messages against 30 for the others, so that it is still at work
    // when the kill comes.
    constexpr int kBigPerFolder = 400;
    makeMailbox();
    const std::string big = root_.file("big/");
    const CommandResult made =
        runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", big, std::to_string(kBigPerFolder)});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    AgentSimulator agent(AgentSimulatorOptions{.host = "127.0.0.1", .name = "runner", .runBinDir = binDir()});
    ASSERT_TRUE(agent.running()) << agent.why();
    // Queues three equal jobs first; the next statement then replaces 1.job with one that reads
    // the big mailbox. Both have to happen before the daemon starts and picks the files up.
    queueJobs(kRunJobs);
    writeFile(daemonFolder() + "std_jobs/1.job", "jobtype=2\r\ndatatypes=1 0 0 0\r\nswitches=/LTEXT\r\nfromtag=EML\r\n"
                                                 "fromp1=" +
                                                     big + "\r\nfromp2=ann\r\ntotag=TF\r\ntop1=" + transportFile(1) +
                                                     "\r\ntop2=ann\r\ntop3=" + kPassword + "\r\n");
    DaemonRun daemon(environment(agent), root_.file("out.txt"));

    // Job 1 is killed once it has reported a few records of progress.
    const std::string run = agent.folder() + "/run/1/";
    bool killed = false;
    // 1200 polls of 50 ms, about a minute, for the job to start and make some progress.
    for (int i = 0; i < 1200 && !killed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code error;
        // The job's folder may not exist yet. With the error_code form the iterator is then empty
        // instead of throwing, and the next poll tries again.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(run, error)) {
            // Waits for 6 * 660 = 3960 bytes of status, so the job has something to report when it
            // is killed.
            if (entry.path().filename() != "1.status" || entry.file_size(error) < 6 * 660)
                continue;
            const std::string pid = readFile(run + "pid");
            // Only a signal that was really delivered counts. If the pid file is still empty or
            // kill fails, the outer loop comes round again.
            if (!pid.empty() && ::kill(std::stoi(pid), SIGKILL) == 0)
                killed = true;
            // The status file has been found, so the rest of the folder need not be searched in
            // this poll.
            break;
        }
    }
    ASSERT_TRUE(killed) << "job 1 was not seen running";

    // Looser than allBack: all three jobs need a log and an .out file, but the file of the killed
    // job 1 may be empty, while jobs 2 and 3 must have report data. The loop proves that the files
    // exist before file_size is called on them.
    auto back = [&] {
        for (int n = 1; n <= kRunJobs; ++n) {
            const std::string number = std::to_string(n);
            if (!std::filesystem::exists(daemonFolder() + "job_logs/" + number + ".log") ||
                !std::filesystem::exists(daemonFolder() + "job_results/" + number + ".out"))
                return false;
        }
        return allBack(kRunJobs) || (std::filesystem::file_size(daemonFolder() + "job_results/2.out") > 0 &&
                                     std::filesystem::file_size(daemonFolder() + "job_results/3.out") > 0);
    };
    bool done = false;
    for (int i = 0; i < 1800 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = back();
    }
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    // The log is cut to its first 20000 characters to keep the failure message readable.
    ASSERT_TRUE(done) << readFile(daemonFolder() + "qpcd.log").substr(0, 20000);
    // The killed job's log has to contain text from qpcmd; an empty file would not be enough.
    EXPECT_NE(readFile(daemonFolder() + "job_logs/1.log").find("qpcmd"), std::string::npos);
    // The pipe's last record of each job: job 1 stopped part way, the others whole.
    const CommandResult last = runCommand({python3(), "-c",
                                           "import struct, sys\n"
                                           "data = open(sys.argv[1], 'rb').read()\n"
                                           "last = {}\n"
                                           "for at in range(0, len(data) - len(data) % 1604, 1604):\n"
                                           "    job, = struct.unpack_from('<i', data, at + 1024)\n"
                                           "    last[job] = struct.unpack_from('<i', data, at + 1048)[0]\n"
                                           "print(' '.join('%d=%d' % item for item in sorted(last.items())))\n",
                                           daemonFolder() + "pipe.dat"});
    // The format expects the jobs in sorted order, each with a count. Fewer than three numbers
    // read means a job left no record in the pipe. The script ignores an incomplete record at the
    // end of the file.
    int first = -1, second = -1, third = -1;
    ASSERT_EQ(std::sscanf(last.output.c_str(), "1=%d 2=%d 3=%d", &first, &second, &third), 3) << last.output;
    EXPECT_GT(first, 0);
    // Below 1200 shows that the job was cut off before its end, and above 0 that its progress was
    // passed on. Jobs 2 and 3 must reach their full 30.
    EXPECT_LT(first, 3 * kBigPerFolder);
    EXPECT_EQ(second, 3 * kMessagesPerFolder);
    EXPECT_EQ(third, 3 * kMessagesPerFolder);
    // The size is the number of different jobs the agent took, so all three reached it.
    EXPECT_EQ(taken(agent).size(), static_cast<std::size_t>(kRunJobs));
}

// A kill of qpcd at each point of the upload and the filing, then a
// restart: every job runs once and every result is filed.
class QpcdRunKillTest : public QpcdRunTest, public ::testing::WithParamInterface<const char *> {};

// The first daemon is given a kill point and the second is not, both on the same folder and with
// the same agent. The agent keeps running in between, so its list covers both daemons, and a job
// uploaded again after the restart would show as taken twice.
TEST_P(QpcdRunKillTest, ARestartLosesNoResultAndRunsNoJobTwice) {
    constexpr int kKillJobs = 2;
    makeMailbox();
    AgentSimulator agent(AgentSimulatorOptions{.host = "127.0.0.1", .name = "runner", .runBinDir = binDir()});
    ASSERT_TRUE(agent.running()) << agent.why();
    queueJobs(kKillJobs);
    {
        DaemonRun killed(environment(agent, GetParam()), root_.file("out.txt"));
        bool ended = false;
        // Polls exited() for up to two minutes instead of calling wait(), so that a kill point
        // never reached fails the test rather than blocking it.
        for (int i = 0; i < 1200 && !ended; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = killed.exited();
        }
        // Reaching the end of the wait would mean the daemon survived, and the restart below would
        // then test nothing.
        ASSERT_TRUE(ended) << "not killed at " << GetParam();
    }
    DaemonRun daemon(environment(agent), root_.file("out.txt"));
    // Results filed before the kill may satisfy allBack at once, so the loop also waits for the
    // kept zip to disappear.
    bool done = false;
    for (int i = 0; i < 1800 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A zip kept before the kill is filed by the restarted daemon.
        done = allBack(kKillJobs) && !std::filesystem::exists(daemonFolder() + "results-1.zip");
    }
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    ASSERT_TRUE(done) << readFile(daemonFolder() + "qpcd.log").substr(0, 20000);
    // Taken from the agent and not from the daemon's files, because only the agent knows how often
    // a job really arrived.
    const auto numbers = taken(agent);
    for (int n = 1; n <= kKillJobs; ++n)
        EXPECT_EQ(numbers.count(std::to_string(n)) ? numbers.at(std::to_string(n)) : 0, 1) << n;
    // With a count of 1 for each expected job, this rules out any further number in the list.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kKillJobs));
    // An upload that was interrupted must not leave a file with the extension .sending behind once
    // the restarted daemon has finished.
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolder()))
        EXPECT_NE(entry.path().extension(), ".sending") << "left on its way: " << entry.path();
    EXPECT_FALSE(std::filesystem::exists(daemonFolder() + "results-1.zip"));
}

// The points cover three stages in turn: a slot sent to the agent, the results kept as a zip, and
// the results filed.
INSTANTIATE_TEST_SUITE_P(Points, QpcdRunKillTest, ::testing::Values("slot-sent:1", "results-kept:1", "results-filed:1"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name;
                             // Copies up to the colon and turns dashes into underscores, as
                             // googletest names allow only letters, digits and underscores:
                             // "slot-sent:1" becomes "slot_sent". The number is dropped, so two
                             // points that differ only in it would get the same name.
                             for (const char *c = info.param; *c && *c != ':'; ++c)
                                 name += *c == '-' ? '_' : *c;
                             return name;
                         });

} // namespace
} // namespace qp::test
