// The qpcd program's job queue with agent simulators as its hosts (127.0.0.1
// and 127.0.0.2 on one port, through QP_PORT_MAP): job files dropped into
// its queues go into the upload slots; a SIGKILL at chosen points (a slot's
// copy written, a dupfile half copied, a job placed with its queue file not
// yet renamed) and a restart leave every job in exactly one slot once,
// every slot a sound zip (Python's zipfile) and no queue file lost; SIGTERM
// in the middle of the work ends the daemon at once with its files whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "daemon/tests/daemon_run.h"
#include "tests/servers/agent_simulator.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// Runs qpcd against two simulated agents that turn every upload down, so that placed jobs stay in
// the HostZip files and can be read back. The fixture writes settings and queue files first, then
// a test starts the daemon, waits for a text in its log, and ends it before judging. The verdict
// compares the members of the slots with the queue files, which are named .job while waiting and
// .old once placed. Kill tests start two daemons in turn on one folder, and logOf separates their
// log lines. The agents must be up before the environment is built, because it carries their port.
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    // The search goes on one character after the last match, so overlapping matches count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Every "HostZip<n>.zip" of a folder as Python's zipfile reads it: slot ->
// member names (qpcd.cfg left out). A zip that does not read back whole
// fails the test.
std::map<int, std::vector<std::string>> slotsIn(const std::string &folder) {
    // The script prints the bare slot number before any member, so a slot that holds only qpcd.cfg
    // still shows up. A damaged member ends it through sys.exit with a text, which gives exit code
    // 1 and the text on the error stream.
    CommandResult run = runCommand({python3(), "-c",
                                    "import glob, os, re, sys, zipfile\n"
                                    "for path in sorted(glob.glob(os.path.join(sys.argv[1], 'HostZip*.zip'))):\n"
                                    "    n = re.search(r'HostZip(\\d+)\\.zip$', path).group(1)\n"
                                    "    with zipfile.ZipFile(path) as z:\n"
                                    "        bad = z.testzip()\n"
                                    "        if bad: sys.exit('bad member %s in %s' % (bad, path))\n"
                                    "        print(n)\n"
                                    "        for name in z.namelist():\n"
                                    "            if name != 'qpcd.cfg': print(n, name)\n",
                                    folder});
    // An EXPECT, as googletest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<int, std::vector<std::string>> slots;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // For the lines "0" and "0 1.job", the first has no space and creates slot 0 empty, while
        // the second adds "1.job" to it. The cut is at the first space, so a member name may
        // contain spaces.
        const std::size_t space = line.find(' ');
        const int n = std::stoi(line.substr(0, space));
        if (space == std::string::npos)
            slots[n];
        else
            slots[n].push_back(line.substr(space + 1));
    }
    return slots;
}

class QpcdQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The agents refuse every upload, so the slots stay for the test
        // to read.
        first_ = std::make_unique<AgentSimulator>(
            AgentSimulatorOptions{.host = "127.0.0.1", .name = "first", .faults = {"refuse-file"}});
        ASSERT_TRUE(first_->running()) << first_->why();
        // Takes the port the first agent got, at another loopback address, so the single
        // QP_PORT_MAP entry serves both hosts.
        second_ = std::make_unique<AgentSimulator>(AgentSimulatorOptions{
            .host = "127.0.0.2", .port = first_->port(), .name = "second", .faults = {"refuse-file"}});
        ASSERT_TRUE(second_->running()) << second_->why();
        // Made here because the tests put job files into the queues before any daemon has run.
        std::filesystem::create_directories(daemonFolder() + "std_jobs");
        std::filesystem::create_directories(daemonFolder() + "hipri_jobs");
        writeFile(dataFolder() + "settings.conf", "AgentTimingPercent=10\n");
    }
    std::string dataFolder() const { return root_.file("data/"); }
    std::string daemonFolder() const { return dataFolder() + "qpcd/"; }
    std::string stdJobs() const { return daemonFolder() + "std_jobs/"; }
    std::string hipriJobs() const { return daemonFolder() + "hipri_jobs/"; }
    std::string log() const { return readFile(daemonFolder() + "qpcd.log"); }
    // Reads the port from first_, so it may be called only after SetUp has started the agents.
    // Without a kill point the variable is left out entirely.
    std::vector<std::string> environment(const std::string &killPoint = "") const {
        std::vector<std::string> entries = {"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + root_.file("units/"),
                                            "QP_PORT_MAP=18971=" + std::to_string(first_->port())};
        if (!killPoint.empty())
            entries.push_back("QP_TEST_KILL_POINT=" + killPoint);
        return entries;
    }
    // The caller's lines are added at the end, which lets each test choose its own MaxSimultaneous
    // for the same two hosts.
    void writeIni(const std::string &lines) {
        writeFile(daemonFolder() + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=100000\n"
                                               "Host=127.0.0.1\nHost=127.0.0.2\n" +
                                                   lines);
    }
    template <class Done>
    bool waitFor(Done done, int seconds = 30) {
        // A hundred polls for each second, 3000 by default. The time done() itself takes comes on
        // top, so the limit is a lower bound.
        for (int i = 0; i < seconds * 100; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The log from the start of the daemon of process `pid`.
    std::string logOf(pid_t pid) const {
        const std::string text = log();
        // Gives everything from this process's first mention to the end of the log. Until that
        // line is written the result is empty, so a caller that waits for a text goes on waiting
        // and is not misled by an earlier daemon's lines.
        const std::size_t at = text.find("local process " + std::to_string(pid));
        return at == std::string::npos ? std::string() : text.substr(at);
    }
    // A job file with a dupfile zip of three members of its own.
    void queueJobWithDupfile(int n) {
        const std::string dup = root_.file("dup" + std::to_string(n) + ".zip");
        // The random generator is seeded with the part's letter, so the contents are the same on
        // every run, and 65536 random bytes hardly shrink when deflated. The job number is in the
        // member name, as in "3-a.dup", so each member can be traced to its job.
        CommandResult made = runCommand(
            {python3(), "-c",
             "import random, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for part in 'abc':\n"
             "        z.writestr(sys.argv[2] + '-' + part + '.dup', random.Random(part).randbytes(1 << 16))\n",
             dup, std::to_string(n)});
        // A failure returns before the job file is written, so no job is queued that names a
        // missing dupfile.
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        writeFile(stdJobs() + std::to_string(n) + ".job", "jobtype=2\r\nfromtag=EX\r\ntotag=GMAIL\r\ndupfile=" + dup +
                                                              "\r\nfromp1=user" + std::to_string(n) + "\r\n");
    }

    TempDir root_;
    // Declared after root_ and therefore destroyed before it.
    std::unique_ptr<AgentSimulator> first_, second_;
};

TEST_F(QpcdQueueTest, JobsGoIntoTheSlotsOfTheHostsAndTheRestWait) {
    // One job for each of two hosts makes two places, so of the three standard jobs the third has
    // to stay queued.
    writeIni("MaxSimultaneous=1\n");
    for (int n = 1; n <= 3; ++n)
        writeFile(stdJobs() + std::to_string(n) + ".job", "jobtype=2\r\nfromtag=EX\r\n");
    // This job names a host that is not configured. It takes no slot; the daemon answers it with a
    // result file and renames it. The number before the dash is what counts: 12-now.job becomes
    // 12.old and 12.out.
    writeFile(hipriJobs() + "12-now.job", "jobtype=4\r\nhostname=nowhere\r\n");
    DaemonRun daemon(environment(), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return countOf(logOf(daemon.pid()), "Suspending job search") > 0; })) << log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(hipriJobs() + "12.old"); })) << log();
    // Leaves the daemon time in which it could write the suspend message again; the check below
    // wants it exactly once.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);

    // Read only after the daemon has ended, so no slot changes while Python reads it. at() throws
    // for a slot that does not exist, which fails the test as well.
    const auto slots = slotsIn(daemonFolder());
    EXPECT_EQ(slots.at(0), std::vector<std::string>{"1.job"});
    EXPECT_EQ(slots.at(1), std::vector<std::string>{"2.job"});
    EXPECT_TRUE(std::filesystem::exists(stdJobs() + "3.job"));
    EXPECT_EQ(readFile(daemonFolder() + "job_results/12.out"), "Completed=9\nDaemonBuild=1562\nHost=\n");
    const std::string lines = logOf(daemon.pid());
    EXPECT_EQ(countOf(lines, "Suspending job search until previously found jobs are uploaded"), 1u) << lines;
    EXPECT_NE(lines.find("Console Daemon monitoring for jobs"), std::string::npos);
    EXPECT_NE(lines.find("Stop command received from service manager\n"), std::string::npos);
    EXPECT_NE(lines.find("Stopping service\n"), std::string::npos);
}

// The name becomes part of the test's name; the point goes to the daemon in QP_TEST_KILL_POINT, as
// a place and a number joined by a colon.
struct KillCase {
    const char *name;
    const char *point;
};

// Lets googletest show the kill point in its messages instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const KillCase &row) { return out << row.point; }

class QpcdKillTest : public QpcdQueueTest, public ::testing::WithParamInterface<KillCase> {};

// Two hosts with two jobs each take four of the six jobs, whatever the first daemon had done when
// it was killed. The second daemon has to work from the files alone.
TEST_P(QpcdKillTest, ARestartPlacesEveryJobExactlyOnce) {
    writeIni("MaxSimultaneous=2\n");
    for (int n = 1; n <= 6; ++n)
        queueJobWithDupfile(n);
    {
        DaemonRun killed(environment(GetParam().point), root_.file("out.txt"));
        // The test sends no signal, so this wait ends only when the daemon dies at its kill point;
        // an ordinary exit code here would mean the point was missed.
        EXPECT_EQ(killed.wait(), -1) << "not killed at " << GetParam().point << "\n" << log();
        // That message comes when the slots are full, so finding it would mean the kill did not
        // interrupt the placing.
        EXPECT_EQ(logOf(killed.pid()).find("Suspending job search"), std::string::npos) << "the kill came late";
        EXPECT_TRUE(killed.exited());
    }
    // As the kill left it: every slot sound.
    (void)slotsIn(daemonFolder());

    DaemonRun daemon(environment(), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return countOf(logOf(daemon.pid()), "Suspending job search") > 0; })) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);

    // Counts each member name over all slots, so a job placed again after the restart shows as 2.
    std::map<std::string, int> seen;
    std::map<std::string, int> slotOf;
    const auto slots = slotsIn(daemonFolder());
    for (const auto &[slot, names] : slots) {
        int jobs = 0;
        for (const std::string &name : names) {
            ++seen[name];
            slotOf[name] = slot;
            // Adds 1 for a name ending in ".job". The length test comes first because size() - 4
            // would wrap around for a shorter name.
            jobs += name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0;
        }
        EXPECT_EQ(jobs, 2) << "slot " << slot;
    }
    int placed = 0;
    for (int n = 1; n <= 6; ++n) {
        const std::string job = std::to_string(n) + ".job";
        const bool queued = std::filesystem::exists(stdJobs() + job);
        const bool renamed = std::filesystem::exists(stdJobs() + std::to_string(n) + ".old");
        // Exactly one of the two names may exist: neither means the queue file was lost, both that
        // it was duplicated.
        EXPECT_NE(queued, renamed) << job;
        // A job in no slot must still be waiting under its .job name, and has no dupfile members
        // to check.
        if (seen.count(job) == 0) {
            EXPECT_TRUE(queued) << job;
            continue;
        }
        ++placed;
        EXPECT_TRUE(renamed) << job;
        EXPECT_EQ(seen[job], 1) << job;
        for (const char *part : {"-a.dup", "-b.dup", "-c.dup"}) {
            const std::string dup = std::to_string(n) + part;
            // The lookup creates a missing name with 0, so a lost member fails the comparison. The
            // next check wants the member in the same slot as its job.
            EXPECT_EQ(seen[dup], 1) << dup;
            EXPECT_EQ(slotOf[dup], slotOf[job]) << dup;
        }
    }
    EXPECT_EQ(placed, 4);
    // The unfinished copy that a kill may leave has to be gone after the restarted daemon's run.
    EXPECT_FALSE(std::filesystem::exists(daemonFolder() + "HostZip0.zip.new"));
    EXPECT_FALSE(std::filesystem::exists(daemonFolder() + "HostZip1.zip.new"));
}

// The two hosts' settings blocks are the first two slot changes; the third
// is job 1's.
const KillCase kKillCases[] = {
    {"SlotCopyWrittenNotRenamed", "slot-copied:3"},
    {"DuringUnZipToZip", "unzip-to-zip:2"},
    {"JobPlacedQueueFileNotRenamed", "job-placed:2"},
    {"SecondSlotOfThreeJobs", "slot-copied:5"},
};

// Uses the name field because googletest does not allow the dash and colon of a point in a test
// name.
INSTANTIATE_TEST_SUITE_P(Points, QpcdKillTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

TEST_F(QpcdQueueTest, SigtermDuringThePassesEndsTheLoopAtOnceWithTheFilesWhole) {
    writeIni("MaxSimultaneous=100\n");
    // With 100 jobs for each of two hosts there are 200 places, too many to fill before the
    // signal, which is sent after 20 jobs.
    for (int n = 1; n <= 300; ++n)
        writeFile(stdJobs() + std::to_string(n) + ".job", "jobtype=2\r\nfromp1=user" + std::to_string(n) + "\r\n");
    DaemonRun daemon(environment(), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return countOf(logOf(daemon.pid()), "Added job ") >= 20; })) << log();
    // A steady clock, so a change of the system time cannot distort the measured stop.
    const auto signalled = std::chrono::steady_clock::now();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, std::chrono::seconds(1));
    const std::string lines = logOf(daemon.pid());
    const std::size_t stop = lines.find("Stop command received from service manager\n");
    // An ASSERT, because the position is used as the starting point of the next search: the loop's
    // end must be logged after the stop command.
    ASSERT_NE(stop, std::string::npos) << lines;
    EXPECT_NE(lines.find("Stopping service\n", stop), std::string::npos);

    std::set<std::string> inSlots;
    for (const auto &[slot, names] : slotsIn(daemonFolder()))
        for (const std::string &name : names)
            EXPECT_TRUE(inSlots.insert(name).second) << name;
    EXPECT_GE(inSlots.size(), 20u);
    // Fewer than 200 shows that the signal came while places were still free; otherwise the test
    // would not have interrupted anything.
    EXPECT_LT(inSlots.size(), 200u);
    for (int n = 1; n <= 300; ++n) {
        const std::string job = std::to_string(n) + ".job";
        const bool renamed = std::filesystem::exists(stdJobs() + std::to_string(n) + ".old");
        // Slots and queue must agree for every job: renamed to .old exactly when it is in a slot.
        // A stop between those two steps would show here.
        EXPECT_EQ(renamed, inSlots.count(job) == 1) << job;
        EXPECT_NE(renamed, std::filesystem::exists(stdJobs() + job)) << job;
    }
}

} // namespace
} // namespace qp::test
