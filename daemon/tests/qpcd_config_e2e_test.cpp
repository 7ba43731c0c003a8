// The qpcd program's configuration check against agent simulators on
// 127.0.0.1 and 127.0.0.2 (one port, through QP_PORT_MAP; waits at 10 per
// cent): a newer skip-subjects file reaches every active agent once while
// a host that is down is logged; every slot gets one settings block; and
// SIGKILL while a slot is being changed leaves every slot whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "daemon/tests/daemon_run.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "tests/servers/agent_simulator.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

std::string agentConfigScript() { return sourceDir() + "/tests/servers/agent_config.py"; }

// Overlapping matches count, since each search resumes one character further on.
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// "member NAME SIZE SHA256" lines of a zip as Python's zipfile reads it;
// "" with a failure when it is not a sound zip.
std::vector<std::string> zipMembers(const std::string &path) {
    // Only lines starting with "member " are kept, with those 7 characters cut off, so each entry
    // begins with the member's name. Because size and SHA256 follow it, comparing two entries
    // compares contents as well as names.
    CommandResult run = runCommand({python3(), agentConfigScript(), "zip", path});
    EXPECT_EQ(run.exitCode, 0) << path << ": " << run.output << run.errors;
    std::vector<std::string> members;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("member ", 0) == 0)
            members.push_back(line.substr(7));
    return members;
}

class QpcdConfigTest : public ::testing::Test {
protected:
    // The daemon's folder has to exist before the program starts, because the tests put the ini,
    // and one of them a finished slot, there first. settings.conf lies one level up, in the data
    // folder.
    void SetUp() override {
        std::filesystem::create_directories(daemonFolder());
        writeFile(dataFolder() + "settings.conf", "AgentTimingPercent=10\n");
    }
    std::string dataFolder() const { return root_.file("data/"); }
    std::string daemonFolder() const { return dataFolder() + "qpcd/"; }
    std::string log() const { return readFile(daemonFolder() + "qpcd.log"); }
    // The port map sends connections for 18971 to the given port on every host, so all simulators
    // of a test must share one port number.
    std::vector<std::string> environment(int agentPort) const {
        return {"QP_DATA_DIR=" + dataFolder(), "QP_UNIT_DIR=" + root_.file("units/"),
                "QP_PORT_MAP=18971=" + std::to_string(agentPort)};
    }
    // Waits up to 20 s until `done` holds.
    template <class Done>
    bool waitFor(Done done) {
        // The condition is tested before the first sleep, so one that already holds costs no time.
        // 2000 rounds of 10 ms make the 20 seconds.
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::size_t checks() const { return countOf(log(), "Checking for updated SkipSubs file"); }
    bool waitForChecks(std::size_t more) {
        // Counts from the checks already logged. The tests ask for two more: the check behind the
        // first new line can then run its course before the second is logged, and whatever it
        // would have uploaded is there to be counted.
        const std::size_t target = checks() + more;
        return waitFor([&] { return checks() >= target; });
    }
    static int skipUploads(const AgentSimulator &agent) {
        int count = 0;
        // Counts upload requests by name and leaves out acknowledgements, so one upload is not
        // counted twice.
        for (const AgentRequest &request : agent.requests())
            if (request.command == 2 && !request.acknowledgement && request.name == "skipsubs.txt")
                ++count;
        return count;
    }

    TempDir root_;
};

TEST_F(QpcdConfigTest, ANewerSkipSubjectsFileReachesEveryActiveAgentOnce) {
    AgentSimulator first({.host = "127.0.0.1", .name = "first"});
    ASSERT_TRUE(first.running()) << first.why();
    // Takes the first agent's port on another loopback address, as the single port map entry
    // requires.
    AgentSimulator second({.host = "127.0.0.2", .port = first.port(), .name = "second"});
    ASSERT_TRUE(second.running()) << second.why();
    // 127.0.0.3 has no agent: its connection is refused.
    writeFile(daemonFolder() + "qpcd.ini",
              "CheckConfigFrequency=1\nHost=127.0.0.1\nHost=127.0.0.3\nHost=127.0.0.2\nTimeout=321\n");
    const std::string skip = daemonFolder() + "skipsubs.txt";
    const std::string subjects = "Weekly report\r\nOut of office\r\n";
    writeFile(skip, subjects);

    DaemonRun daemon(environment(first.port()), root_.file("out.txt"));
    ASSERT_TRUE(waitFor([&] { return skipUploads(first) >= 1 && skipUploads(second) >= 1; })) << log();
    // Having seen one upload at each agent, the test lets further checks go by. Only then does an
    // exact count of 1 show that an unchanged file is not sent again.
    ASSERT_TRUE(waitForChecks(2)) << log();
    EXPECT_EQ(skipUploads(first), 1);
    EXPECT_EQ(skipUploads(second), 1);
    EXPECT_EQ(first.received("skipsubs.txt"), subjects);
    EXPECT_EQ(second.received("skipsubs.txt"), subjects);
    EXPECT_NE(log().find("Failed to connect to 127.0.0.3"), std::string::npos) << log();
    EXPECT_NE(log().find("Upload completed of " + skip + " to 127.0.0.2"), std::string::npos) << log();

    // An older file goes nowhere...
    writeFile(skip, "older\n");
    // Writing the file gives it the current time, so its time is set back to well before the first
    // upload. The contents differ, which shows that it is the time that decides.
    ASSERT_TRUE(platform::setFileTimes(skip, platform::ticksFromUnixSeconds(1577836800)).ok());
    ASSERT_TRUE(waitForChecks(2)) << log();
    EXPECT_EQ(skipUploads(first), 1);
    EXPECT_EQ(skipUploads(second), 1);

    // ...a newer one everywhere, once.
    writeFile(skip, "Newer subject\n");
    ASSERT_TRUE(waitFor([&] { return skipUploads(first) >= 2 && skipUploads(second) >= 2; })) << log();
    ASSERT_TRUE(waitForChecks(2)) << log();
    EXPECT_EQ(skipUploads(first), 2);
    EXPECT_EQ(skipUploads(second), 2);
    EXPECT_EQ(second.received("skipsubs.txt"), "Newer subject\n");

    // Every host's slot holds one settings block.
    for (int n = 0; n < 3; ++n) {
        // Slots are numbered by the order of the Host lines, so HostZip1 belongs to the host that
        // is down; it gets its settings block all the same.
        const std::string zip = daemonFolder() + "HostZip" + std::to_string(n) + ".zip";
        const std::vector<std::string> members = zipMembers(zip);
        ASSERT_EQ(members.size(), 1u) << zip;
        // rfind from position 0 is a prefix test. The prefix fixes the block's name and size but
        // not its hash.
        EXPECT_EQ(members[0].rfind("qpcd.cfg 1364 ", 0), 0u) << members[0];
        CommandResult decoded = runCommand({python3(), agentConfigScript(), "zip", zip});
        EXPECT_NE(decoded.output.find("\nTimeout=321\n"), std::string::npos) << decoded.output;
        EXPECT_NE(decoded.output.find("\nCheckConfigFrequency=1\n"), std::string::npos) << decoded.output;
    }
    EXPECT_NE(log().find("Console Daemon monitoring for jobs"), std::string::npos);
    daemon.signal(SIGTERM);
    // wait() gives -1 for a death by signal, so 0 means that the program handled SIGTERM and left
    // by itself.
    EXPECT_EQ(daemon.wait(), 0);
}

TEST_F(QpcdConfigTest, SigkillWhileASlotIsChangedLeavesEverySlotWhole) {
    writeFile(daemonFolder() + "qpcd.ini", "CheckConfigFrequency=1\nHost=127.0.0.1\nHost=127.0.0.2\n");
    // Slot 0 holds jobs and a large member, so that its copy takes a while.
    const std::string slot = daemonFolder() + "HostZip0.zip";
    // Random bytes do not compress, so the 6 MiB member stays that large in the zip and there is
    // time to strike during the copy. The fixed seed gives the same data in every run.
    CommandResult made = runCommand({python3(), "-c",
                                     "import random, sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    z.writestr('5.job', 'jobtype=1\\r\\nfromtag=a\\r\\n')\n"
                                     "    z.writestr('big.dat', random.Random(7).randbytes(6 << 20))\n"
                                     "    z.writestr('6.hipri.job', 'jobtype=2\\r\\n')\n",
                                     slot});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::vector<std::string> before = zipMembers(slot);
    ASSERT_EQ(before.size(), 3u);

    int killedDuringChange = 0;
    for (int round = 0; round < 4; ++round) {
        DaemonRun daemon(environment(1), root_.file("out.txt"));
        ASSERT_GT(daemon.pid(), 0);
        if (round < 3) {
            // Killed as soon as the copy of slot 0 exists.
            const bool seen = waitFor([&] { return std::filesystem::exists(slot + ".new") || daemon.exited(); });
            // Looked at again, because the wait may have ended through the exit, or the copy may
            // be gone by now.
            if (seen && std::filesystem::exists(slot + ".new"))
                ++killedDuringChange;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        daemon.signal(SIGKILL);
        (void)daemon.wait();
        std::vector<std::string> after = zipMembers(slot);
        int configs = 0;
        std::vector<std::string> jobs;
        for (const std::string &member : after) {
            if (member.rfind("qpcd.cfg ", 0) == 0)
                ++configs;
            else
                jobs.push_back(member);
        }
        // None when the kill came before the new zip took the old one's place, one when it came
        // after. Two would mean that a later round had added a block without replacing the earlier
        // one.
        EXPECT_LE(configs, 1) << "round " << round;
        std::vector<std::string> expected = {before[0], before[1], before[2]};
        // Sorted on both sides, since a rewritten zip may hold its members in another order.
        std::sort(jobs.begin(), jobs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(jobs, expected) << "round " << round;
    }
    // If no round had caught a copy in progress, the checks above would have shown nothing about
    // an interrupted change.
    EXPECT_GE(killedDuringChange, 1);

    // A clean run afterwards: one block in each slot, the jobs still there,
    // no copy left.
    DaemonRun daemon(environment(1), root_.file("out.txt"));
    // The log still holds the lines of the killed runs. The search starts at this process's own
    // id, so that an earlier run's "monitoring" line is not taken for this one's.
    const std::string started = "local process " + std::to_string(daemon.pid());
    ASSERT_TRUE(waitFor([&] {
        const std::string text = log();
        const std::size_t at = text.find(started);
        return at != std::string::npos && text.find("Console Daemon monitoring for jobs", at) != std::string::npos;
    })) << log();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    std::vector<std::string> after = zipMembers(slot);
    // The three members from before and one settings block.
    EXPECT_EQ(after.size(), 4u);
    EXPECT_EQ(
        std::count_if(after.begin(), after.end(), [](const std::string &m) { return m.rfind("qpcd.cfg ", 0) == 0; }),
        1);
    EXPECT_EQ(zipMembers(daemonFolder() + "HostZip1.zip").size(), 1u);
    // A kill can leave the copy behind, and the next complete run must not let it stay.
    EXPECT_FALSE(std::filesystem::exists(slot + ".new"));
}

} // namespace
} // namespace qp::test
