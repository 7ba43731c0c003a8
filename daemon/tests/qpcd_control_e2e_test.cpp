// The qpcd program's control jobs and cancellations against agent
// simulators on 127.0.0.1, 127.0.0.2 and 127.0.0.3 (one port, through
// QP_PORT_MAP; waits at 10 per cent): kill, upload and host-test jobs as one
// table of cases, each read back from the simulators' request logs and the
// daemon's outcome file; cancel requests taken out of both queues and
// carried in every slot; a kill of a running qpcmd in run mode; and SIGKILL
// of qpcd in the middle of a kill job and of a cancellation scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "daemon/tests/daemon_run.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "tests/servers/agent_simulator.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// The search resumes one character past each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The callers look for whole log phrases, for which this equals the number of
// times the phrase was logged.
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The whole text of a control job's outcome file, compared byte for byte, so an additional or
// reordered line fails a test. In the cases below 7 stands for a job that succeeded, 9 for one
// that failed and 10 for a host of another build. An empty host still leaves a "Host=" line.
std::string outcome(int completed, const std::string &host) {
    return "Completed=" + std::to_string(completed) + "\nDaemonBuild=1562\nHost=" + host + "\n";
}

// The requests of one command (acknowledgements left out).
std::vector<AgentRequest> requestsOf(const AgentSimulator &agent, int command) {
    // The matches are moved out of what requests() returns, which therefore has to be a copy and
    // not the agent's own record: tests call this several times on one agent and compare the
    // counts.
    std::vector<AgentRequest> found;
    for (AgentRequest &request : agent.requests())
        if (request.command == command && !request.acknowledgement)
            found.push_back(std::move(request));
    return found;
}

// The members of a zip as Python's zipfile reads them: name -> bytes. A
// zip that does not read back whole, or holds a name twice, fails the test.
std::map<std::string, std::string> zipContents(const std::string &path) {
    // Each member is printed as its name, a tab and its bytes in hex, so binary data and line ends
    // inside a member cannot break the line-by-line reading below. A failed assert in the script
    // ends Python with a non-zero exit code.
    const CommandResult run = runCommand({python3(), "-c",
                                          "import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                          "    assert z.testzip() is None\n"
                                          "    names = z.namelist()\n"
                                          "    assert len(names) == len(set(names)), names\n"
                                          "    for n in names: print(n + '\\t' + z.read(n).hex())\n",
                                          path});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // map. After a failure the map may lack members, and a caller's at() then throws.
    EXPECT_EQ(run.exitCode, 0) << path << ": " << run.errors;
    std::map<std::string, std::string> members;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string bytes;
        // Two hex digits make one byte, starting after the tab: "31350a" becomes the three
        // characters "15\n". An empty member has nothing after its tab and gets an empty string.
        for (std::size_t i = tab + 1; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        members[line.substr(0, tab)] = bytes;
    }
    return members;
}

// Public, for the table's functions.
class QpcdControlTest : public ::testing::Test {
public:
    // The queue folders have to exist before a test drops job files into them. Creating them also
    // creates the daemon folder above them, where writeIni puts the ini.
    void SetUp() override {
        std::filesystem::create_directories(stdJobs());
        std::filesystem::create_directories(hipriJobs());
        writeFile(dataFolder() + "settings.conf", "AgentTimingPercent=10\n");
    }
    // The folder helpers return paths that end in a slash, so callers append a file name directly.
    std::string dataFolder() const { return root_.file("data/"); }
    std::string daemonFolder() const { return dataFolder() + "qpcd/"; }
    std::string stdJobs() const { return daemonFolder() + "std_jobs/"; }
    std::string hipriJobs() const { return daemonFolder() + "hipri_jobs/"; }
    std::string results() const { return daemonFolder() + "job_results/"; }
    // Slots count from 0 while host addresses count from 1: with three agents the tests read slots
    // 0, 1 and 2.
    std::string slot(int n) const { return daemonFolder() + "HostZip" + std::to_string(n) + ".zip"; }
    std::string log() const { return readFile(daemonFolder() + "qpcd.log"); }
    std::string outcomeOf(int job) const { return readFile(results() + std::to_string(job) + ".out"); }
    bool exists(const std::string &path) const { return std::filesystem::exists(path); }

    // Agents on 127.0.0.1, .2, .3 ... sharing the first one's port.
    void startAgents(std::vector<AgentSimulatorOptions> options) {
        // Agent n gets address 127.0.0.(n+1), so agent(1) is the host that ini and job files call
        // 127.0.0.2. The first agent has to be running before the others start, since they take
        // over its port; one port for all is what lets the single QP_PORT_MAP entry reach every
        // agent.
        for (std::size_t n = 0; n < options.size(); ++n) {
            options[n].host = "127.0.0." + std::to_string(n + 1);
            if (n > 0)
                options[n].port = agents_[0]->port();
            agents_.push_back(std::make_unique<AgentSimulator>(options[n]));
            // A failed ASSERT leaves only this helper; the calling test carries on with the agents
            // started so far, and agent() throws for an index beyond them.
            ASSERT_TRUE(agents_.back()->running()) << agents_.back()->why();
        }
    }
    // The reference stays valid while agents_ grows, because the vector holds pointers and the
    // simulators themselves do not move.
    AgentSimulator &agent(std::size_t n) { return *agents_.at(n); }
    // An ini with a host line per agent; its checks and uploads do not come
    // round unless `extra` says so.
    void writeIni(const std::string &extra = "") {
        // The Host lines are made from agents_, so startAgents has to run first; called earlier,
        // this would write an ini without hosts. The order of the lines is the order in which the
        // kill cases expect the hosts to be asked.
        std::string ini =
            "CheckConfigFrequency=100000\nUploadFrequency=100000\nJobsPerUpload=100\nMaxSimultaneous=2\n" + extra;
        for (std::size_t n = 0; n < agents_.size(); ++n)
            ini += "Host=127.0.0." + std::to_string(n + 1) + "\n";
        writeFile(daemonFolder() + "qpcd.ini", ini);
    }
    std::vector<std::string> environment(const std::string &killPoint = "") const {
        // Needs at least one started agent, as at(0) throws on an empty list. The map sends the
        // daemon's port 18971 to the port the simulators share.
        std::vector<std::string> entries = {"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + root_.file("units/"),
                                            "QP_PORT_MAP=18971=" + std::to_string(agents_.at(0)->port())};
        // Without a kill point the variable is left out altogether, so a restart with plain
        // environment() runs through the place where the first daemon was killed.
        if (!killPoint.empty())
            entries.push_back("QP_TEST_KILL_POINT=" + killPoint);
        return entries;
    }
    template <class Done>
    bool waitFor(Done done, int seconds = 30) {
        // The condition is tried before the first sleep, then about every 10 ms: 30 seconds make
        // 3000 tries. The time the condition itself takes comes on top, so a slow one stretches
        // the limit.
        for (int i = 0; i < seconds * 100; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Whether control job `job` of the queue folder is handled: its file
    // renamed "<job>.old" and its outcome written.
    bool handled(const std::string &queue, int job) const {
        // Both signs are required, so that a test neither reads an outcome that is not there yet
        // nor stops the daemon between the two steps.
        return exists(queue + std::to_string(job) + ".old") && exists(results() + std::to_string(job) + ".out");
    }
    // Runs the daemon until job `job` of `queue` is handled, then stops it.
    void runUntilHandled(const std::string &queue, int job) {
        // The wait is an EXPECT so that after a timeout the daemon still gets its SIGTERM and is
        // waited for. A zero exit code is part of what every caller tests.
        DaemonRun daemon(environment(), root_.file("out.txt"));
        EXPECT_TRUE(waitFor([&] { return handled(queue, job); })) << log();
        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.wait(), 0);
    }

    // Members are destroyed in reverse order of declaration, so the simulators end before the
    // temporary folder goes.
    TempDir root_;
    std::vector<std::unique_ptr<AgentSimulator>> agents_;
};

// One control job against three agents.
struct ControlCase {
    // Used as the name of the generated test, so it may hold only letters, digits and underscores
    // and has to be unique in the table.
    const char *name;
    std::vector<AgentSimulatorOptions> agents;
    // Holds jobs, makes files; returns the job file's text for job 20.
    std::function<std::string(QpcdControlTest &)> prepare;
    // Compared with the complete outcome file, not searched for in it.
    std::string outcome;
    // Runs after the daemon has exited, so the log and the agents' request lists no longer change
    // while it reads them.
    std::function<void(QpcdControlTest &)> check;
};

// Adds the table parameter to the common fixture, so the table's cases and the plain TEST_F tests
// below share the same folders, agents and helpers.
class QpcdControlCaseTest : public QpcdControlTest, public ::testing::WithParamInterface<ControlCase> {};

// The expected Host is the last host the daemon got through to, not the last one listed: a host
// that drops or answers garbage is not named, and the field stays empty when no host was reached
// or asked. With the second host refusing and the third dropping, for example, it is "second".
const std::vector<ControlCase> kControlCases = {
    {"AKillForAJobNoHostKnowsAsksEveryHostAndFails",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &) { return std::string("jobtype=8\r\njobid=77\r\n"); },
     outcome(9, "third"),
     [](QpcdControlTest &t) {
         for (std::size_t n = 0; n < 3; ++n) {
             // The ASSERT on the size guards kills[0]. Exactly one request per host also rules out
             // a repeated kill after a negative answer.
             const auto kills = requestsOf(t.agent(n), 15);
             ASSERT_EQ(kills.size(), 1u) << n;
             EXPECT_EQ(kills[0].fields.at("ProcessOrJob"), "77");
         }
         EXPECT_EQ(countOf(t.log(), "Job 77 was not located on this host"), 3u);
     }},
    {"AKillStopsAtTheFirstHostThatAbortedTheJob",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &t) {
         // Two hosts hold the job on purpose: a daemon that went on after the second host's
         // success would abort it on the third as well, and the checks on the third agent would
         // show it.
         t.agent(1).hold(77);
         t.agent(2).hold(77);
         return std::string("jobtype=8\r\njobid=77\r\n");
     },
     outcome(7, "second"),
     [](QpcdControlTest &t) {
         EXPECT_EQ(requestsOf(t.agent(0), 15).size(), 1u);
         EXPECT_EQ(t.agent(1).lines("killed.txt"), std::vector<std::string>{"77"});
         // The third host is never asked.
         EXPECT_TRUE(t.agent(2).requests().empty());
         EXPECT_TRUE(t.agent(2).lines("killed.txt").empty());
         EXPECT_NE(t.log().find("Job 77 was aborted on this host"), std::string::npos);
     }},
    {"AKillGoesOnPastHostsThatDropOrAnswerGarbage",
     {{.name = "first", .faults = {"cut-kill-reply"}}, {.name = "second", .faults = {"garbage"}}, {.name = "third"}},
     [](QpcdControlTest &t) {
         t.agent(2).hold(77);
         return std::string("jobtype=8\r\njobid=77\r\n");
     },
     outcome(7, "third"),
     [](QpcdControlTest &t) {
         // The first host receives the kill and only its reply is lost, so its log has the request
         // and the daemon reports no answer. The second host fails earlier, at connecting, which
         // is why the two log lines differ.
         EXPECT_EQ(requestsOf(t.agent(0), 15).size(), 1u);
         EXPECT_NE(t.log().find("No answer from host 127.0.0.1 to the request to abort job 77"), std::string::npos)
             << t.log();
         EXPECT_NE(t.log().find("Failed to connect to 127.0.0.2"), std::string::npos);
         EXPECT_EQ(t.agent(2).lines("killed.txt"), std::vector<std::string>{"77"});
     }},
    {"AKillWhoseOnlyAnsweringHostsFailIsFailed",
     {{.name = "first", .faults = {"cut-kill-reply"}}, {.name = "second", .faults = {"drop"}}, {.name = "third"}},
     [](QpcdControlTest &) { return std::string("jobtype=8\r\njobid=77\r\n"); },
     outcome(9, "third"),
     [](QpcdControlTest &t) { EXPECT_EQ(requestsOf(t.agent(2), 15).size(), 1u); }},
    {"AKillWithoutJobidAsksNoHost",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &) { return std::string("jobtype=8\r\nfromtag=x\r\n"); },
     outcome(9, ""),
     [](QpcdControlTest &t) {
         // The job is turned down before any connection, which also explains the empty Host in its
         // outcome.
         for (std::size_t n = 0; n < 3; ++n)
             EXPECT_TRUE(t.agent(n).requests().empty()) << n;
         EXPECT_NE(t.log().find("Kill job 20 names no job to kill"), std::string::npos);
     }},
    {"AnUploadGoesToEveryHostUnderTheLastPartOfRemotefile",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &t) {
         // The bytes run through all values from 0 to 250 and repeat after 251, starting 0, 138,
         // so zero bytes and line ends are among them and a transfer that treats the file as text
         // would show. The largest product, 49999 * 7919, still fits an int.
         std::string bytes;
         for (int i = 0; i < 50000; ++i)
             bytes += static_cast<char>((i * 7919) % 251);
         writeFile(t.root_.file("report-data.bin"), bytes);
         return "jobtype=3\r\nlocalfile=" + t.root_.file("report-data.bin") + "\r\nremotefile=dir/sub/report\r\n";
     },
     outcome(7, "third"),
     [](QpcdControlTest &t) {
         const std::string local = readFile(t.root_.file("report-data.bin"));
         for (std::size_t n = 0; n < 3; ++n) {
             const auto sent = requestsOf(t.agent(n), 2);
             ASSERT_EQ(sent.size(), 1u) << n;
             // Only the last part of "dir/sub/report" names the zip, giving report.zip; the member
             // inside keeps the local file's own name, report-data.bin.
             EXPECT_EQ(sent[0].name, "report.zip");
             const auto members = zipContents(t.agent(n).folder() + "/received/report.zip");
             ASSERT_EQ(members.size(), 1u) << n;
             EXPECT_EQ(members.begin()->first, "report-data.bin");
             // Compared inside EXPECT_TRUE so that a mismatch does not print 50000 binary bytes
             // twice.
             EXPECT_TRUE(members.begin()->second == local) << n;
         }
         EXPECT_EQ(countOf(t.log(), "Upload completed with return 0"), 3u);
         EXPECT_FALSE(t.exists(t.daemonFolder() + "tmp/tempfile.zip"));
     }},
    {"AnUploadAHostRefusesOrCannotTakeIsFailed",
     {{.name = "first"}, {.name = "second", .faults = {"refuse-file"}}, {.name = "third", .faults = {"drop"}}},
     [](QpcdControlTest &t) {
         writeFile(t.root_.file("notes.txt"), "notes\n");
         return "jobtype=3\r\nlocalfile=" + t.root_.file("notes.txt") + "\r\nhostlog=notes\r\n";
     },
     outcome(9, "second"),
     [](QpcdControlTest &t) {
         // One host did get the file, yet the job counts as failed: an upload needs every host to
         // take it.
         EXPECT_EQ(zipContents(t.agent(0).folder() + "/received/notes.zip").at("notes.txt"), "notes\n");
         EXPECT_NE(t.log().find("failed to upload to 127.0.0.2"), std::string::npos);
         EXPECT_NE(t.log().find("Upload completed with return 2"), std::string::npos);
         EXPECT_NE(t.log().find("Failed to connect to 127.0.0.3"), std::string::npos);
     }},
    {"AnUploadOfAMissingFileFailsAtEveryHost",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &t) { return "jobtype=3\r\nlocalfile=" + t.root_.file("gone.bin") + "\r\nremotefile=r\r\n"; },
     outcome(9, "third"),
     [](QpcdControlTest &t) {
         // The hosts are reached, as the expected Host=third shows, but the file request is never
         // sent. The failure is logged once per host, so the daemon does not give up after the
         // first.
         for (std::size_t n = 0; n < 3; ++n)
             EXPECT_TRUE(requestsOf(t.agent(n), 2).empty()) << n;
         EXPECT_EQ(countOf(t.log(), "Upload completed with return 1"), 3u);
     }},
    {"AnUploadOfAFifoIsRefusedWithoutBlockingOrAskingAHost",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &t) {
         // Opening a FIFO for reading normally blocks until someone opens it for writing, and
         // nobody does here. A daemon that tried it would hang, and the case would run into the
         // time limit of waitFor.
         EXPECT_EQ(::mkfifo(t.root_.file("pipe").c_str(), 0600), 0);
         return "jobtype=3\r\nlocalfile=" + t.root_.file("pipe") + "\r\nremotefile=r\r\n";
     },
     outcome(9, ""),
     [](QpcdControlTest &t) {
         for (std::size_t n = 0; n < 3; ++n)
             EXPECT_TRUE(t.agent(n).requests().empty()) << n;
         EXPECT_NE(t.log().find("Not uploading " + t.root_.file("pipe") + ": it is not a regular file"),
                   std::string::npos);
     }},
    {"AnUploadOfAFolderIsRefused",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &t) { return "jobtype=3\r\nlocalfile=" + t.root_.path() + "\r\nremotefile=r\r\n"; },
     outcome(9, ""),
     [](QpcdControlTest &t) {
         for (std::size_t n = 0; n < 3; ++n)
             EXPECT_TRUE(t.agent(n).requests().empty()) << n;
     }},
    {"AHostTestOfTheDaemonsBuildIsDone",
     {{.name = "first"}, {.name = "second"}, {.name = "third"}},
     [](QpcdControlTest &) { return std::string("jobtype=4\r\nhostname=127.0.0.2\r\n"); },
     outcome(7, "second"),
     [](QpcdControlTest &t) {
         // A host test speaks to the named host only: the second agent gets one request of command
         // 11, and the first is left alone.
         EXPECT_EQ(requestsOf(t.agent(1), 11).size(), 1u);
         EXPECT_TRUE(t.agent(0).requests().empty());
         EXPECT_NE(t.log().find("return from qpc_ConnectHost=0"), std::string::npos);
     }},
    {"AHostTestOfAnUnreachableHostFails",
     {{.name = "first"}, {.name = "second", .faults = {"garbage"}}, {.name = "third"}},
     [](QpcdControlTest &) { return std::string("jobtype=4\r\nhostname=127.0.0.2\r\n"); },
     outcome(9, ""),
     [](QpcdControlTest &t) { EXPECT_NE(t.log().find("return from qpc_ConnectHost=6"), std::string::npos); }},
};

TEST_P(QpcdControlCaseTest, HandlesTheJob) {
    const ControlCase &c = GetParam();
    // The order matters: writeIni counts the started agents, prepare calls hold() on them, and the
    // job file has to lie in the queue before the daemon starts.
    startAgents(c.agents);
    writeIni();
    writeFile(stdJobs() + "20.job", c.prepare(*this));
    runUntilHandled(stdJobs(), 20);
    EXPECT_EQ(outcomeOf(20), c.outcome) << log();
    EXPECT_FALSE(exists(stdJobs() + "20.job"));
    // A left-over ".tmp" would mean the outcome had not been moved to its final name.
    EXPECT_FALSE(exists(results() + "20.out.tmp"));
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Jobs, QpcdControlCaseTest, ::testing::ValuesIn(kControlCases),
                         [](const ::testing::TestParamInfo<ControlCase> &info) { return info.param.name; });

// A host that answers another build is disabled: the next upload pass
// passes it over; a changed ini makes it active again.
TEST_F(QpcdControlTest, AHostOfAnotherBuildIsDisabledUntilTheIniChanges) {
    // The simulator's build 1561 differs from the daemon's 1562, the number outcome() expects in
    // every file.
    startAgents({{.name = "first"}, {.name = "second", .build = "1561"}, {.name = "third"}});
    writeFile(
        daemonFolder() + "qpcd.ini",
        "CheckConfigFrequency=1\nUploadFrequency=1\nMaxSimultaneous=2\nHost=127.0.0.1\nHost=127.0.0.2\nHost=127.0.0.3\n");
    const std::string ini = daemonFolder() + "qpcd.ini";
    // An old modification time makes sure that the rewrite further down gets a different one,
    // however coarse the file system's clock is.
    ASSERT_TRUE(platform::setFileTimes(ini, platform::ticksFromUnixSeconds(1577836800)).ok());
    writeFile(hipriJobs() + "21.job", "jobtype=4\r\nhostname=127.0.0.2\r\n");
    // The daemon is started here and not through runUntilHandled, because the same process has to
    // live on through the disabling and the changed ini.
    DaemonRun daemon(environment(), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return handled(hipriJobs(), 21); })) << log();
    EXPECT_EQ(outcomeOf(21), outcome(10, "second"));
    EXPECT_NE(log().find("Host 127.0.0.2 is running a different build that daemon - disabling"), std::string::npos);
    ASSERT_TRUE(waitFor([&] {
        return log().find("Not uploading to host 127.0.0.2 because it is not running") != std::string::npos;
    })) << log();
    // Uploads may have reached this host before it was disabled, so the later check looks for
    // growth over this number and not for a first upload.
    const std::size_t disabledUploads = requestsOf(agent(1), 2).size();

    // A changed ini: every listed host is active again and gets its uploads.
    writeFile(ini, "CheckConfigFrequency=1\nUploadFrequency=1\nMaxSimultaneous=2\nHost=127.0.0.1\nHost=127.0.0.2\n"
                   "Host=127.0.0.3\nTimeout=901\n");
    // The first message comes from reading the ini at the start, so only the second one proves
    // that the change was noticed.
    ASSERT_TRUE(waitFor([&] { return countOf(log(), "Detected new config file") >= 2; })) << log();
    ASSERT_TRUE(waitFor([&] { return requestsOf(agent(1), 2).size() > disabledUploads; })) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
}

// Cancel requests in both queues: the job files go from both queues, every
// slot carries one "canceled.txt" with every number of the pass's scans,
// and a request whose name holds no number is removed and logged.
TEST_F(QpcdControlTest, ACancelRemovesTheJobFromBothQueuesAndEverySlotCarriesTheList) {
    startAgents({{.name = "first"}, {.name = "second"}, {.name = "third"}});
    writeIni();
    // Job 15 stands in both queues but is cancelled in the standard one only; both files have to
    // go.
    writeFile(stdJobs() + "15.job", "jobtype=2\r\n");
    writeFile(hipriJobs() + "15.job", "jobtype=2\r\n");
    writeFile(stdJobs() + "15.canceled", "");
    writeFile(stdJobs() + "abc.canceled", "");
    DaemonRun daemon(environment(), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return log().find("Found 1 canceled jobs") != std::string::npos; })) << log();
    EXPECT_NE(log().find("Found request to cancel standard job 15"), std::string::npos);
    EXPECT_NE(log().find("Cancel request " + stdJobs() + "abc.canceled names no job number; removed"),
              std::string::npos);
    // The request file is the last thing to go, after the slots have received the list, so its
    // absence is the signal that the slots can be read.
    ASSERT_TRUE(waitFor([&] { return !exists(stdJobs() + "15.canceled"); })) << log();
    for (const std::string &gone : {stdJobs() + "15.job", hipriJobs() + "15.job", stdJobs() + "abc.canceled"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(zipContents(slot(n)).at("canceled.txt"), "15\n") << n;

    // A second request before any upload pass: the list grows, one per slot.
    writeFile(hipriJobs() + "16.canceled", "");
    ASSERT_TRUE(waitFor([&] {
        return log().find("Found request to cancel hipri job 16") != std::string::npos &&
               !exists(hipriJobs() + "16.canceled");
    })) << log();
    // With UploadFrequency=100000 no pass comes between the two requests to use up the list, so 16
    // is added after 15 instead of replacing it.
    for (int n = 0; n < 3; ++n) {
        const auto members = zipContents(slot(n));
        EXPECT_EQ(members.at("canceled.txt"), "15\n16\n") << n;
        EXPECT_EQ(members.count("15.job") + members.count("15.hipri.job"), 0u) << n;
    }
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    // The job was in the queues when the daemon started, so this shows that the cancellation scan
    // comes before jobs are picked up.
    EXPECT_EQ(countOf(log(), "Found Job=15"), 0u);
}

// A cancellation lets the next upload pass send to hosts at their job
// limit, that pass only; the list is gone after it.
TEST_F(QpcdControlTest, ACancellationSendsToHostsAtTheirLimitForOnePass) {
    // Two running jobs equal the MaxSimultaneous=2 of the ini, which puts both hosts exactly at
    // their limit.
    startAgents({{.name = "first", .runningJobs = 2}, {.name = "second", .runningJobs = 2}});
    writeFile(daemonFolder() + "qpcd.ini",
              "CheckConfigFrequency=1\nUploadFrequency=2\nMaxSimultaneous=2\nHost=127.0.0.1\nHost=127.0.0.2\n");
    DaemonRun daemon(environment(), root_.file("out.txt"));
    // Once both hosts have reported two jobs, passes leave them out.
    ASSERT_TRUE(waitFor([&] { return countOf(log(), "because it is running 2 jobs") >= 2; })) << log();
    // Counted while passes leave the hosts out, so any growth from here on comes from the
    // cancellation. Earlier uploads, from before the daemon knew the running jobs, are included.
    const std::size_t before0 = requestsOf(agent(0), 2).size(), before1 = requestsOf(agent(1), 2).size();
    writeFile(stdJobs() + "31.canceled", "");
    ASSERT_TRUE(waitFor([&] {
        return requestsOf(agent(0), 2).size() > before0 && requestsOf(agent(1), 2).size() > before1;
    })) << log();
    for (std::size_t n = 0; n < 2; ++n) {
        const std::string name = requestsOf(agent(n), 2).back().name;
        EXPECT_EQ(zipContents(agent(n).folder() + "/received/" + name).at("canceled.txt"), "31\n") << n;
    }
    // Two further passes have to begin before the daemon is stopped; otherwise the exact counts
    // below could hold merely because no later pass had its chance to send.
    const std::size_t passes = countOf(log(), "Checking for agent uploads");
    ASSERT_TRUE(waitFor([&] { return countOf(log(), "Checking for agent uploads") >= passes + 2; })) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    // That pass only: the passes after it leave the hosts out again.
    EXPECT_EQ(requestsOf(agent(0), 2).size(), before0 + 1) << log();
    EXPECT_EQ(requestsOf(agent(1), 2).size(), before1 + 1);
    EXPECT_FALSE(exists(daemonFolder() + "tmp/canceled.txt"));
}

// In run mode a kill request ends the job's running qpcmd: what it
// reported up to then, its outcome and its log still come back, and the
// host's other job goes on to its end.
TEST_F(QpcdControlTest, AKillEndsTheRunningQpcmdAndItsResultsStillComeBack) {
    // The test expects three records per unit of these counts: 3 * 400 = 1200 for the job to be
    // killed, long enough to be caught part way, and 3 * 10 = 30 for the one that has to finish.
    constexpr int kBigPerFolder = 400, kSmallPerFolder = 10;
    const std::string big = root_.file("big/"), small = root_.file("small/");
    for (const auto &[folder, count] : {std::pair{big, kBigPerFolder}, std::pair{small, kSmallPerFolder}}) {
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", folder, std::to_string(count)});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // With runBinDir set the simulator runs the real qpcmd from the build folder instead of only
    // recording the job.
    startAgents({{.name = "runner", .runBinDir = binDir()}});
    writeFile(daemonFolder() + "qpcd.ini",
              "CheckConfigFrequency=100000\nUploadFrequency=1\nMaxSimultaneous=2\nJobsPerUpload=2\nHost=127.0.0.1\n");
    for (const auto &[job, mailbox] : {std::pair{1, big}, std::pair{2, small}})
        writeFile(stdJobs() + std::to_string(job) + ".job",
                  "jobtype=2\r\ndatatypes=1 0 0 0\r\nswitches=/LTEXT\r\nfromtag=EML\r\nfromp1=" + mailbox +
                      "\r\nfromp2=ann\r\ntotag=TF\r\ntop1=" + root_.file("out" + std::to_string(job) + ".trf") +
                      "\r\ntop2=ann\r\ntop3=run-password\r\n");
    DaemonRun daemon(environment(), root_.file("out.txt"));

    // Job 1 is killed once it has reported a few records of progress.
    const std::string run = agent(0).folder() + "/run/1/";
    ASSERT_TRUE(waitFor(
        [&] {
            // The run folder appears only once the agent has started the job. Passing an error
            // code makes opening a missing folder yield an empty walk instead of an exception, and
            // the next poll tries again.
            std::error_code error;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(run, error))
                if (entry.path().filename() == "1.status" && entry.file_size(error) >= 6 * 660)
                    return true;
            return false;
        },
        120))
        << log();
    writeFile(hipriJobs() + "10.job", "jobtype=8\r\njobid=1\r\n");
    // A job is back when both its log and its outcome have arrived; an outcome file that exists
    // but is still empty does not count.
    auto back = [&](int job) {
        const std::string number = std::to_string(job);
        const std::string out = results() + number + ".out";
        return exists(daemonFolder() + "job_logs/" + number + ".log") && exists(out) &&
               std::filesystem::file_size(out) > 0;
    };
    ASSERT_TRUE(waitFor([&] { return handled(hipriJobs(), 10) && back(1) && back(2); }, 180)) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_EQ(outcomeOf(10), outcome(7, "runner"));
    EXPECT_EQ(agent(0).lines("killed.txt"), std::vector<std::string>{"1"});
    // The agent reports the job as ended on request.
    EXPECT_EQ(outcomeOf(1), "Completed=6\n");
    EXPECT_NE(readFile(daemonFolder() + "job_logs/1.log").find("qpcmd"), std::string::npos);
    // The pipe's last record of each job: job 1 stopped part way, job 2 whole.
    const CommandResult last = runCommand({python3(), "-c",
                                           "import struct, sys\n"
                                           "data = open(sys.argv[1], 'rb').read()\n"
                                           "last = {}\n"
                                           "for at in range(0, len(data) - len(data) % 1604, 1604):\n"
                                           "    job, = struct.unpack_from('<i', data, at + 1024)\n"
                                           "    last[job] = struct.unpack_from('<i', data, at + 1048)[0]\n"
                                           "print(' '.join('%d=%d' % item for item in sorted(last.items())))\n",
                                           daemonFolder() + "pipe.dat"});
    // The script reads pipe.dat in records of 1604 bytes, with the job number at 1024 and the
    // count at 1048, and ignores an incomplete last record: 4000 bytes give two records, at 0 and
    // 1604. Later records overwrite earlier ones, so each job's last count remains, printed like
    // "1=57 2=30".
    int first = -1, second = -1;
    // Both jobs have to be present, in this order; if either is missing, sscanf fills fewer than
    // two values.
    ASSERT_EQ(std::sscanf(last.output.c_str(), "1=%d 2=%d", &first, &second), 2) << last.output;
    EXPECT_GT(first, 0);
    // At least one record but fewer than 1200: the kill came neither before any work nor after the
    // end.
    EXPECT_LT(first, 3 * kBigPerFolder);
    EXPECT_EQ(second, 3 * kSmallPerFolder);
}

// SIGKILL in the middle of a kill job, then a restart: the job is handled
// once more at most, its outcome file whole.
TEST_F(QpcdControlTest, SigkillDuringAKillJobAndARestartHandleItOnceMore) {
    startAgents({{.name = "first"}, {.name = "second"}});
    writeIni();
    agent(0).hold(77);
    writeFile(hipriJobs() + "22.job", "jobtype=8\r\njobid=77\r\n");
    {
        // The kill point ends the daemon by itself, so the test waits for the exit and sends no
        // signal. The inner scope closes this run before the restart, so two daemons never share
        // the folder.
        DaemonRun killed(environment("kill-answered"), root_.file("out.txt"));
        ASSERT_TRUE(waitFor([&] { return killed.exited(); })) << log();
    }
    // The job file keeps its name and no outcome exists, which is what makes the restarted daemon
    // take up the job again.
    EXPECT_TRUE(exists(hipriJobs() + "22.job"));
    EXPECT_FALSE(exists(results() + "22.out"));
    runUntilHandled(hipriJobs(), 22);
    // The agent aborted it before the kill; asked again, no host has it.
    EXPECT_EQ(outcomeOf(22), outcome(9, "second"));
    // One line after two requests: the repeated kill found nothing left to abort, so handling the
    // job twice did no further harm to the agent's jobs.
    EXPECT_EQ(agent(0).lines("killed.txt"), std::vector<std::string>{"77"});
    EXPECT_EQ(requestsOf(agent(0), 15).size(), 2u);
    EXPECT_FALSE(exists(hipriJobs() + "22.job"));
}

// SIGKILL in the middle of a cancellation scan, then a restart: the
// cancelled job is never placed nor sent, and the slots carry the list.
TEST_F(QpcdControlTest, SigkillDuringACancellationScanPlacesAndSendsNoCancelledJob) {
    startAgents({{.name = "first"}, {.name = "second"}});
    // Uploads do come round here, every 2, because the test has to see what is actually sent and
    // not only what lies in the slots.
    writeFile(daemonFolder() + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=2\nJobsPerUpload=100\n"
                                           "MaxSimultaneous=2\nHost=127.0.0.1\nHost=127.0.0.2\n");
    writeFile(stdJobs() + "15.job", "jobtype=2\r\n");
    writeFile(hipriJobs() + "15.job", "jobtype=2\r\n");
    writeFile(stdJobs() + "15.canceled", "");
    // Job 16 is not cancelled and acts as the control: once it has arrived, the absence of job 15
    // means something.
    writeFile(stdJobs() + "16.job", "jobtype=2\r\n");
    {
        DaemonRun killed(environment("cancel-listed"), root_.file("out.txt"));
        ASSERT_TRUE(waitFor([&] { return killed.exited(); })) << log();
    }
    // The kill point lies after the job files are removed and before the request is. That order
    // lets a restart find the request again and rebuild the list, so a kill in between loses no
    // cancellation.
    EXPECT_FALSE(exists(stdJobs() + "15.job"));
    EXPECT_FALSE(exists(hipriJobs() + "15.job"));
    EXPECT_TRUE(exists(stdJobs() + "15.canceled"));
    DaemonRun daemon(environment(), root_.file("out.txt"));
    // Job 16 goes out with the list.
    auto sentJobs = [&] {
        // Lists the members of every slot zip the agents received, leaving out qpcd.cfg and
        // uploads of other names. The cancel list is entered with its text, as
        // "canceled.txt=15\n", so one search checks both its presence and its content.
        std::vector<std::string> jobs;
        for (std::size_t n = 0; n < 2; ++n)
            for (const AgentRequest &sent : requestsOf(agent(n), 2))
                if (sent.name.rfind("HostZip", 0) == 0)
                    for (const auto &[name, bytes] : zipContents(agent(n).folder() + "/received/" + sent.name))
                        if (name != "qpcd.cfg")
                            jobs.push_back(name + (name == "canceled.txt" ? "=" + bytes : ""));
        return jobs;
    };
    ASSERT_TRUE(waitFor([&] {
        const auto jobs = sentJobs();
        return std::find(jobs.begin(), jobs.end(), "16.job") != jobs.end();
    })) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    // Collected again after the daemon's exit, so zips sent between the last poll and the stop are
    // checked too.
    const auto jobs = sentJobs();
    // A job has two possible member names, "15.job" from the standard queue and "15.hipri.job"
    // from the other, and neither may have been sent.
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "15.job"), 0);
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "15.hipri.job"), 0);
    // At least once and not exactly once, since each of the two hosts can receive the list.
    EXPECT_GE(std::count(jobs.begin(), jobs.end(), "canceled.txt=15\n"), 1);
    EXPECT_FALSE(exists(stdJobs() + "15.canceled"));
    EXPECT_EQ(countOf(log(), "Found Job=15"), 0u);
}

} // namespace
} // namespace qp::test
