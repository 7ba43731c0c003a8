// The daemon's main loop on a state object of the test's own, pass by
// pass, on a manual clock (an idle pass's wait moves it): the queue's edge
// cases as one table of cases, each a data folder with its ini and job
// files, the passes run, and what the slots, queues, outcome files and log
// then hold. The slots are read back with Python's zipfile.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_main_loop.h"
#include "daemon/host_zip.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// in "aaa" gives 2. The cases use the count where a message must appear an exact number of times,
// which a plain find cannot show.
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A loopback port nothing listens on.
int closedPort() {
    // Binding with port 0 (the zeroed address) lets the kernel pick a free port, and getsockname
    // then reads back which one. The socket never listens and is closed before the return, so a
    // connection to that port is refused at once and does not hang until a timeout.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

// Holds all that one case needs: a temporary data folder, the manual clock, the loop and its
// state. The platform hooks it sets are process-wide, so only one fixture may live at a time. A
// case writes its ini first, then calls start(), then passes(); before start() there is no loop,
// and passes() would dereference a null pointer.
class LoopFixture {
public:
    // The hooks go in before InitDaemonFolders, so that the folders are set up under the temporary
    // root and not at the machine's real places. The clock starts at a fixed instant, which makes
    // every run see the same times.
    LoopFixture() {
        platform::setFolders(&folders_);
        platform::setClock(&clock_);
        platform::setTimeZoneSource(&utc_);
        clock_.setTicks(platform::ticksFromUnixSeconds(1772856306));
        forgetDaemonFolders();
        EXPECT_TRUE(InitDaemonFolders(false).ok());
    }
    // The hooks point at members of this object, so they are reset here, while those members still
    // exist; the next case installs its own.
    ~LoopFixture() {
        forgetDaemonFolders();
        platform::setFolders(nullptr);
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
    }

    std::string data() const { return daemonFolders().data; }
    std::string stdJobs() const { return daemonFolders().stdJobs; }
    std::string hipriJobs() const { return daemonFolders().hipriJobs; }
    std::string log() const { return test::readFile(data() + "qpcd.log"); }
    std::uint64_t now() const { return clock_.monotonicMilliseconds(); }
    bool exists(const std::string &path) const { return std::filesystem::exists(path); }

    // An ini whose checks and uploads do not come round during a test.
    void writeIni(const std::string &lines) {
        // The two long frequencies come first and the case's lines after them. A case that needs
        // its own UploadFrequency writes the whole file itself, as the upload case does.
        test::writeFile(data() + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=100000\n" + lines);
    }
    void start() {
        // The loop calls this where the program would sleep. The clock moves instead, so hundreds
        // of idle seconds pass in no time. It moves before the stop test, so the wait that reports
        // the stop signal's number, 15, counts as elapsed time as well. waits_ grows only once
        // stopAfterWaits() has been called, because the left side of the && is false until then;
        // with 5, five waits return nothing and the sixth returns 15.
        loop_ = std::make_unique<DaemonLoop>(state, [this](int milliseconds) -> std::optional<int> {
            clock_.advanceMilliseconds(static_cast<std::uint64_t>(milliseconds));
            if (stopAfterWaits_ >= 0 && waits_++ >= stopAfterWaits_)
                return 15;
            return std::nullopt;
        });
        loop_->start();
    }
    // Runs up to `count` passes; the loop's end when it ended.
    std::optional<LoopEnd> passes(int count) {
        // An empty result means the loop was still running after `count` passes, which is what
        // EXPECT_FALSE(f.passes(n)) asserts in the cases. passesRun_ is set before the pass, so
        // the pass that ends the loop is counted; it starts again at 1 with each call.
        for (int n = 0; n < count; ++n) {
            passesRun_ = n + 1;
            if (auto end = loop_->pass())
                return end;
        }
        return std::nullopt;
    }
    int passesRun() const { return passesRun_; }
    void stopAfterWaits(int waits) { stopAfterWaits_ = waits; }

    // The members of slot n as Python's zipfile reads them, sorted.
    std::vector<std::string> slot(int n) const {
        // A slot without a zip and a slot whose zip holds only qpcd.cfg both give an empty list,
        // so an empty result means "no jobs", not "no file". testzip checks every member's CRC,
        // and a damaged zip shows up as a nonzero exit code. The sort makes the result independent
        // of the order in which members were added.
        const std::string zip = hostZipPath(static_cast<std::size_t>(n));
        if (!exists(zip))
            return {};
        test::CommandResult run =
            test::runCommand({test::python3(), "-c",
                              "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                              "print('\\n'.join(sorted(n for n in z.namelist() if n != 'qpcd.cfg')))",
                              zip});
        EXPECT_EQ(run.exitCode, 0) << zip << ": " << run.errors;
        std::vector<std::string> names;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                names.push_back(line);
        return names;
    }
    // The bytes of a member of slot n.
    std::string member(int n, const std::string &name) const {
        // Python writes through sys.stdout.buffer so that the bytes, CR LF included, arrive
        // unchanged. A missing member makes the script fail before it writes, which leaves "" for
        // the caller's comparison.
        test::CommandResult run = test::runCommand(
            {test::python3(), "-c",
             "import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
             hostZipPath(static_cast<std::size_t>(n)), name});
        return run.output;
    }
    // A zip of the test's own at `path` with the members given.
    void makeZip(const std::string &path, const std::vector<std::string> &names) {
        // With -c, Python's sys.argv[1] is the first argument after the script, so the path is
        // argv[1] and the names start at argv[2]. Each member holds "data of " and its own name,
        // by which a case can tell whose bytes reached a slot.
        std::vector<std::string> argv = {test::python3(), "-c",
                                         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                         "    for name in sys.argv[2:]:\n"
                                         "        z.writestr(name, 'data of ' + name)\n",
                                         path};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(test::runCommand(argv).exitCode, 0);
    }

    // Public because cases read the counters and deadlines from it and change the host table under
    // a running loop. It is declared before loop_ and so is destroyed after it.
    DaemonLoopState state;

private:
    test::TempDir root_;
    // Built from root_, so root_ must stay declared above it.
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    platform::ManualClock clock_;
    platform::FixedTimeZoneSource utc_{platform::ZoneRules{}};
    // Declared after state, the folders and the clock: members are destroyed in reverse order, so
    // the loop goes before the things it works on.
    std::unique_ptr<DaemonLoop> loop_;
    // Negative means that no stop is ever reported.
    int stopAfterWaits_ = -1;
    int waits_ = 0;
    int passesRun_ = 0;
};

// One row of the table. The name becomes part of the gtest test name, so it must be unique and
// made of letters, digits and underscores only.
struct LoopCase {
    const char *name;
    std::function<void(LoopFixture &)> run;
};

// Lets gtest print a failing row by its name; without it the parameter would be shown as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const LoopCase &row) { return out << row.name; }

const LoopCase kLoopCases[] = {
    {"TwoHostsOneSlotEachTheThirdJobWaits",
     [](LoopFixture &f) {
         // One job per host and two hosts make room for two of the three jobs, so 3.job must stay
         // in the queue under its own name.
         f.writeIni("MaxSimultaneous=1\nHost=host-a\nHost=host-b\n");
         for (int n = 1; n <= 3; ++n)
             test::writeFile(f.stdJobs() + std::to_string(n) + ".job", "jobtype=2\r\nfromtag=EX\r\ntotag=GMAIL\r\n");
         f.start();
         // More passes than the two placements need. The extra ones run with the queue suspended,
         // and the count of 1 below shows that the suspension is logged once and not on every
         // pass.
         EXPECT_FALSE(f.passes(10));
         EXPECT_EQ(f.slot(0), std::vector<std::string>{"1.job"});
         EXPECT_EQ(f.slot(1), std::vector<std::string>{"2.job"});
         EXPECT_EQ(f.member(0, "1.job"), "jobtype=2\r\nfromtag=EX\r\ntotag=GMAIL\r\n");
         EXPECT_TRUE(f.exists(f.stdJobs() + "3.job"));
         EXPECT_TRUE(f.exists(f.stdJobs() + "1.old"));
         EXPECT_TRUE(f.exists(f.stdJobs() + "2.old"));
         EXPECT_EQ(countOf(f.log(), "Suspending job search until previously found jobs are uploaded"), 1u) << f.log();
         EXPECT_NE(f.log().find("Found Job=1, Type=2, FromTag=EX, ToTag=GMAIL, ArtifactFile=\n"), std::string::npos);
         EXPECT_NE(f.log().find("Renamed " + f.stdJobs() + "2.job to 2.old\n"), std::string::npos);
         EXPECT_EQ(f.state.queuedJobs[0], 1);
         EXPECT_EQ(f.state.queuedJobs[1], 1);
     }},
    {"AnInactiveHostsSlotIsSkippedForTheNext",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=host-a\nHost=host-b\n");
         test::writeFile(f.stdJobs() + "5.job", "jobtype=2\r\n");
         f.start();
         // Changed after start(), since the host table is filled from the ini there. Slot 0 is
         // empty and would be the first choice, so the job can reach slot 1 only by the loop
         // passing over the inactive host.
         f.state.config.hosts[0].active = 0;
         EXPECT_FALSE(f.passes(3));
         EXPECT_NE(f.log().find("host host-a is not running, skipping"), std::string::npos) << f.log();
         EXPECT_EQ(f.slot(0), std::vector<std::string>{});
         EXPECT_EQ(f.slot(1), std::vector<std::string>{"5.job"});
         EXPECT_TRUE(f.exists(f.stdJobs() + "5.old"));
     }},
    {"AJobFileEmptyThroughEveryRetryStaysQueuedAndIsReadLater",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=host-a\n");
         test::writeFile(f.stdJobs() + "7.job", "");
         f.start();
         const std::uint64_t before = f.now();
         EXPECT_FALSE(f.passes(1));
         // All three retries happen inside this single pass, and together they move the manual
         // clock by at least 9000 ms.
         EXPECT_GE(f.now() - before, 9000u);
         EXPECT_EQ(countOf(f.log(), "zero len job file found, retrying"), 3u) << f.log();
         EXPECT_NE(f.log().find("Job file is zero length"), std::string::npos);
         EXPECT_TRUE(f.exists(f.stdJobs() + "7.job"));
         test::writeFile(f.stdJobs() + "7.job", "jobtype=2\r\n");
         // Forty idle passes of 250 ms are about ten seconds, time enough for the loop to come
         // back to a file it has already given up on once.
         EXPECT_FALSE(f.passes(40));
         EXPECT_EQ(f.slot(0), std::vector<std::string>{"7.job"});
         EXPECT_TRUE(f.exists(f.stdJobs() + "7.old"));
     }},
    {"AHostTestOfAnUnlistedHostFailsWithNine",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=host-a\n");
         test::writeFile(f.stdJobs() + "4.job", "jobtype=4\r\nhostname=nowhere\r\n");
         f.start();
         EXPECT_FALSE(f.passes(2));
         // The whole file is compared. Host= is empty because no agent ever took the job.
         EXPECT_EQ(test::readFile(daemonFolders().jobResults + "4.out"), "Completed=9\nDaemonBuild=1562\nHost=\n");
         EXPECT_TRUE(f.exists(f.stdJobs() + "4.old"));
         EXPECT_NE(f.log().find("host nowhere not found in host list"), std::string::npos);
         EXPECT_NE(f.log().find("Failed job 4 because there are no agents available"), std::string::npos);
         // No temporary file may remain beside the finished outcome, or a later look at the
         // results folder would find both.
         EXPECT_FALSE(f.exists(daemonFolders().jobResults + "4.out.tmp"));
     }},
    {"ShutdownAfterZeroNeverStops",
     [](LoopFixture &f) {
         f.writeIni("ShutdownAfter=0\nMaxSimultaneous=1\nHost=host-a\n");
         f.start();
         EXPECT_FALSE(f.passes(2000)); // 500 idle seconds
         // Zero must switch the idle limit off; read as a plain limit of 0 seconds it would end
         // the loop on the first idle pass.
         EXPECT_EQ(f.log().find("There has been no activity"), std::string::npos);
     }},
    {"ShutdownAfterTwoStopsAfterTwoIdleSeconds",
     [](LoopFixture &f) {
         f.writeIni("ShutdownAfter=2\nMaxSimultaneous=1\nHost=host-a\n");
         f.start();
         const std::uint64_t before = f.now();
         EXPECT_EQ(f.passes(100), LoopEnd::Idle);
         // Idle passes move the clock in steps of 250 ms, so the end falls on the step that
         // reaches 2000 or soon after. The upper bound leaves room for two steps more, 2250 and
         // 2500. A hundred passes would be about 25 seconds, so the loop ends well before they run
         // out.
         EXPECT_GE(f.now() - before, 2000u);
         EXPECT_LT(f.now() - before, 2600u);
         EXPECT_NE(f.log().find("There has been no activity for 2 seconds, Console is shutting down"),
                   std::string::npos);
     }},
    {"AHighPriorityJobTravelsUnderItsNumberWhateverItsName",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=host-a\n");
         test::writeFile(f.hipriJobs() + "12-urgent.job", "jobtype=2\r\n");
         f.start();
         EXPECT_FALSE(f.passes(2));
         // Both the member and the renamed queue file are built from the number 12, not from
         // "12-urgent". The .hipri part keeps the member apart from a standard job of the same
         // number.
         EXPECT_EQ(f.slot(0), std::vector<std::string>{"12.hipri.job"});
         EXPECT_TRUE(f.exists(f.hipriJobs() + "12.old"));
     }},
    {"ADupfilesMembersTravelWithTheJobExceptForTypesZeroOneAndFive",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=h0\nHost=h1\nHost=h2\nHost=h3\n");
         const std::string dup = f.data() + "dup.zip";
         // One member is named by a Windows path with drive and backslashes; it must travel under
         // exactly that name, not be split or changed into a local path.
         f.makeZip(dup, {"C:\\dups\\20.dup", "20.syn"});
         int number = 20;
         // Pairs the numbers with the types in turn: 20 has type 2, 21 has type 0, 22 has type 1
         // and 23 has type 5. All four name the same zip, so only the type can explain why its
         // members go along with job 20 alone.
         for (int type : {2, 0, 1, 5})
             test::writeFile(f.stdJobs() + std::to_string(number++) + ".job",
                             "jobtype=" + std::to_string(type) + "\r\nartifactfile=" + dup + "\r\n");
         f.start();
         EXPECT_FALSE(f.passes(5));
         // The sort is by character code, so the digits come before "C:".
         EXPECT_EQ(f.slot(0), (std::vector<std::string>{"20.job", "20.syn", "C:\\dups\\20.dup"}));
         EXPECT_EQ(f.member(0, "20.syn"), "data of 20.syn");
         EXPECT_EQ(f.slot(1), std::vector<std::string>{"21.job"});
         EXPECT_EQ(f.slot(2), std::vector<std::string>{"22.job"});
         EXPECT_EQ(f.slot(3), std::vector<std::string>{"23.job"});
         EXPECT_NE(f.log().find("Added 20.syn to " + hostZipPath(0)), std::string::npos) << f.log();
     }},
    {"ADupfileThatIsNoZipIsLoggedAndTheJobPlaced",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=h0\n");
         test::writeFile(f.data() + "dup.zip", "not a zip");
         // The path is given under dupfile here and under artifactfile in the case before; both
         // keys lead to the zip being opened.
         test::writeFile(f.stdJobs() + "8.job", "jobtype=2\r\ndupfile=" + f.data() + "dup.zip\r\n");
         f.start();
         EXPECT_FALSE(f.passes(2));
         EXPECT_NE(f.log().find("Cannot open zip file " + f.data() + "dup.zip in UnZipToZip"), std::string::npos);
         EXPECT_EQ(f.slot(0), std::vector<std::string>{"8.job"});
     }},
    {"ARetransmitReachesEverySlot",
     [](LoopFixture &f) {
         // With a limit of one job per host, a retransmit that counted as a job would fill every
         // slot. The counter checked at the end stays 0, so it takes up no job's place.
         f.writeIni("MaxSimultaneous=1\nHost=h0\nHost=h1\nHost=h2\n");
         test::writeFile(f.stdJobs() + "30.job", "jobtype=9\r\n");
         f.start();
         EXPECT_FALSE(f.passes(2));
         for (int n = 0; n < 3; ++n)
             EXPECT_EQ(f.slot(n), std::vector<std::string>{"30.retransmit"}) << n;
         EXPECT_NE(f.log().find("at Do_Retrans for job 30"), std::string::npos);
         EXPECT_NE(f.log().find("Queuing retransmit command to host h2"), std::string::npos);
         EXPECT_TRUE(f.exists(f.stdJobs() + "30.old"));
         EXPECT_EQ(f.state.queuedJobs[0], 0);
     }},
    {"ControlJobsWithTheirOnlyHostDownFailAndTheQueueGoesOn",
     [](LoopFixture &f) {
         // The one host refuses every connection.
         test::ScopedEnv portMap("QP_PORT_MAP", "18971=" + std::to_string(closedPort()));
         // The host is in the list, so the host test gets past the lookup that fails for an
         // unlisted host and fails at the connection instead.
         f.writeIni("MaxSimultaneous=2\nHost=127.0.0.1\n");
         test::writeFile(f.hipriJobs() + "40.job", "jobtype=8\r\njobid=17\r\n");
         test::writeFile(f.hipriJobs() + "41.job", "jobtype=4\r\nhostname=127.0.0.1\r\n");
         test::writeFile(f.stdJobs() + "42.job", "jobtype=3\r\nlocalfile=/nowhere/x\r\nremotefile=x\r\n");
         test::writeFile(f.stdJobs() + "43.job", "jobtype=2\r\n");
         f.start();
         EXPECT_FALSE(f.passes(8));
         for (const std::string &old :
              {f.hipriJobs() + "40.old", f.hipriJobs() + "41.old", f.stdJobs() + "42.old", f.stdJobs() + "43.old"})
             EXPECT_TRUE(f.exists(old)) << old << "\n" << f.log();
         // Four job types fail in different ways, yet the outcome files must all read the same,
         // and each queue file must have become .old so that none blocks the ones behind it.
         for (const char *job : {"40", "41", "42", "43"})
             EXPECT_EQ(test::readFile(daemonFolders().jobResults + job + ".out"),
                       "Completed=9\nDaemonBuild=1562\nHost=\n")
                 << job;
         EXPECT_NE(f.log().find("at Do_Kill for job 40, job to kill is 17"), std::string::npos);
         // The host test left the host inactive: the migration job finds no agent.
         EXPECT_EQ(f.state.config.hosts[0].active, 0);
         EXPECT_NE(f.log().find("Local file /nowhere/x does not exist"), std::string::npos);
         EXPECT_NE(f.log().find("Failed job 43 because there are no agents available"), std::string::npos);
         EXPECT_EQ(f.slot(0), std::vector<std::string>{});
         EXPECT_EQ(countOf(f.log(), "not built yet"), 0u);
     }},
    {"ACancelRequestMadeInTheTickOfTheLastLookIsStillTaken",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=h0\nHost=h1\n");
         f.start();
         // These passes let the loop look at the high-priority folder and find nothing before the
         // request arrives.
         EXPECT_FALSE(f.passes(2));
         // The request and the job come with the folder's time left as it
         // was at the last look, as within one clock tick.
         const auto before = std::filesystem::last_write_time(f.hipriJobs());
         test::writeFile(f.stdJobs() + "15.job", "jobtype=2\r\n");
         test::writeFile(f.hipriJobs() + "15.canceled", "");
         // Creating the file changed the folder's modification time; putting the old one back
         // means a loop that relies on that time alone would miss the request.
         std::filesystem::last_write_time(f.hipriJobs(), before);
         EXPECT_FALSE(f.passes(1));
         EXPECT_FALSE(f.exists(f.hipriJobs() + "15.canceled"));
         // The request lies in the high-priority folder but the job in the standard one: the
         // cancel must reach across both queues, and before the job is placed.
         EXPECT_FALSE(f.exists(f.stdJobs() + "15.job"));
         EXPECT_TRUE(f.state.cancellationPending);
         for (int n = 0; n < 2; ++n) {
             // Every slot gets the number, and neither holds 15.job, which shows the job was not
             // placed first.
             EXPECT_EQ(f.slot(n), std::vector<std::string>{"canceled.txt"}) << n;
             EXPECT_EQ(f.member(n, "canceled.txt"), "15\n") << n;
         }
         EXPECT_NE(f.log().find("Found request to cancel hipri job 15"), std::string::npos);
     }},
    {"AfterARestartTheSlotsCountTheirJobsAndAPlacedJobIsNotAddedAgain",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=h0\nHost=h1\n");
         // As a kill leaves it: job 50 in slot 0 with its queue file still
         // there; job 51 in slot 0 too; job 52, a different job numbered
         // 51, queued.
         test::writeFile(f.stdJobs() + "50.job", "jobtype=2\r\nfromtag=A\r\n");
         test::writeFile(f.data() + "51.job", "jobtype=2\r\nfromtag=B\r\n");
         // The slot is filled before start(), because start() is what counts the jobs already in
         // the zips. 51.job comes from the data folder, outside the queue, so that it exists only
         // as a member.
         ASSERT_TRUE(
             putFilesIntoHostZip(hostZipPath(0), {{f.stdJobs() + "50.job", "50.job"}, {f.data() + "51.job", "51.job"}})
                 .ok());
         test::writeFile(f.stdJobs() + "51b.job", "jobtype=2\r\nfromtag=C\r\n");
         f.start();
         // Two jobs reach the limit of MaxSimultaneous=2, so slot 0 has no room for anything new.
         EXPECT_EQ(f.state.queuedJobs[0], 2);
         EXPECT_FALSE(f.passes(6));
         EXPECT_EQ(f.slot(0), (std::vector<std::string>{"50.job", "51.job"}));
         // 51b.job also has the number 51, but its bytes differ from the 51.job in slot 0 (fromtag
         // C, not B). It is therefore a job of its own and goes to slot 1, whereas job 50, found
         // unchanged in slot 0, is only renamed and not counted again.
         EXPECT_EQ(f.slot(1), std::vector<std::string>{"51.job"});
         EXPECT_EQ(f.member(1, "51.job"), "jobtype=2\r\nfromtag=C\r\n");
         EXPECT_TRUE(f.exists(f.stdJobs() + "50.old"));
         EXPECT_TRUE(f.exists(f.stdJobs() + "51.old"));
         EXPECT_EQ(f.state.queuedJobs[0], 2);
         EXPECT_EQ(f.state.queuedJobs[1], 1);
         EXPECT_NE(f.log().find("Job 50 is already in upload file " + hostZipPath(0)), std::string::npos) << f.log();
     }},
    {"AHostTableWithoutHostsSuspendsTheStandardQueue",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\n");
         test::writeFile(f.stdJobs() + "60.job", "jobtype=2\r\n");
         f.start();
         // Emptied by hand after start(), so that the table has no hosts whatever start() made of
         // an ini without a Host line.
         f.state.config.hosts.clear();
         EXPECT_FALSE(f.passes(4));
         EXPECT_TRUE(f.exists(f.stdJobs() + "60.job"));
         EXPECT_EQ(countOf(f.log(), "Suspending job search"), 1u);
     }},
    {"BadJobFilesGoOnAsJobsAndTheQueueWithThem",
     [](LoopFixture &f) {
         // The limit of 10 keeps the one slot from filling, so a job missing from it was refused
         // for its contents and not for lack of room.
         f.writeIni("MaxSimultaneous=10\nHost=h0\n");
         test::writeFile(f.stdJobs() + "nonumber.job", "jobtype=2\r\nfromtag=N\r\n");
         const char raw[] = "jobtype=2\r\n\0\xff\xfe=\x01\r\nfromtag=\x80\x81\r\n";
         // The length is passed because the data holds a zero byte; built from the pointer alone
         // the string would end there, after 11 bytes. The -1 leaves out the literal's own
         // terminator.
         const std::string binary(raw, sizeof raw - 1);
         test::writeFile(f.stdJobs() + "71.job", binary);
         test::writeFile(f.stdJobs() + "72.job",
                         "unknown=1\r\nfromtag=" + std::string(200000, 'x') + "\r\njobtype=6\r\nnoequals\r\n");
         // A folder whose name looks like a job file: it must be neither placed nor renamed.
         std::filesystem::create_directory(f.stdJobs() + "73.job");
         f.start();
         EXPECT_FALSE(f.passes(6));
         // A name without a number becomes job 0.
         EXPECT_EQ(f.slot(0), (std::vector<std::string>{"0.job", "71.job", "72.job"}));
         // The log shows only the first 30 of the 200000 characters. Type=6 comes from the line
         // after the long one, so the reading did not stop there.
         EXPECT_NE(f.log().find("Found Job=72, Type=6, FromTag=" + std::string(30, 'x') + ", ToTag="),
                   std::string::npos);
         // All four lines of 72.job count, including the unknown key and the line without an
         // equals sign.
         EXPECT_NE(f.log().find("4 lines parsed"), std::string::npos);
         EXPECT_TRUE(std::filesystem::is_directory(f.stdJobs() + "73.job"));
     }},
    {"AQueueFolderThatDisappearsIsMadeAgain",
     [](LoopFixture &f) {
         f.writeIni("MaxSimultaneous=2\nHost=h0\n");
         f.start();
         std::filesystem::remove_all(f.stdJobs());
         EXPECT_FALSE(f.passes(2));
         EXPECT_TRUE(std::filesystem::is_directory(f.stdJobs()));
         EXPECT_NE(f.log().find("Queue folder " + f.stdJobs() + " was missing and has been made again"),
                   std::string::npos);
         // A job put in afterwards shows that the new folder is searched, not merely present.
         test::writeFile(f.stdJobs() + "80.job", "jobtype=2\r\n");
         EXPECT_FALSE(f.passes(2));
         EXPECT_EQ(f.slot(0), std::vector<std::string>{"80.job"});
     }},
    {"UploadPassesComeOnTheirTimerOrAfterJobsPerUploadAndSoonerAfterAHighPriorityJob",
     [](LoopFixture &f) {
         // Written directly, because writeIni would put its own UploadFrequency ahead of the 60
         // this case depends on.
         test::writeFile(daemonFolders().data + "qpcd.ini", "CheckConfigFrequency=100000\nUploadFrequency=60\n"
                                                            "JobsPerUpload=2\nMaxSimultaneous=5\nHost=h0\n");
         test::writeFile(f.stdJobs() + "1.job", "jobtype=2\r\n");
         test::writeFile(f.stdJobs() + "2.job", "jobtype=2\r\n");
         f.start();
         EXPECT_FALSE(f.passes(3));
         EXPECT_EQ(countOf(f.log(), "2 jobs found since last upload, limit is 2"), 1u) << f.log();
         EXPECT_EQ(countOf(f.log(), "Checking for agent uploads"), 1u);
         EXPECT_EQ(f.state.jobsSinceUpload, 0);
         // The deadline is in milliseconds, the ini value in seconds. An exact 60000 also means
         // that the clock has not moved since the upload pass set the deadline.
         EXPECT_EQ(f.state.uploadDeadline - f.now(), 60000u);
         // A high-priority job: the pass after it sets the next upload 15 s on.
         test::writeFile(f.hipriJobs() + "3.job", "jobtype=2\r\n");
         test::writeFile(f.hipriJobs() + "4.job", "jobtype=2\r\n");
         EXPECT_FALSE(f.passes(3));
         EXPECT_EQ(countOf(f.log(), "2 jobs found since last upload, limit is 2"), 2u) << f.log();
         EXPECT_EQ(f.state.uploadDeadline - f.now(), 15000u);
         // Idle: the timer.
         EXPECT_FALSE(f.passes(70));
         EXPECT_EQ(countOf(f.log(), "Timeout on upload frequency (60)"), 1u) << f.log();
     }},
    {"TheStopSignalEndsTheLoopAndAnIdlePassWaitsAQuarterSecond",
     [](LoopFixture &f) {
         f.writeIni("Host=h0\n");
         f.start();
         f.stopAfterWaits(5);
         const std::uint64_t before = f.now();
         EXPECT_EQ(f.passes(100), LoopEnd::StopRequested);
         // The sixth wait returns the stop, and with one wait per pass that is the sixth pass.
         // Five quarter seconds over six waits leave none for the first.
         EXPECT_EQ(f.passesRun(), 6);
         // The first pass after start begins at once, the others wait.
         EXPECT_EQ(f.now() - before, 5u * 250u);
         EXPECT_NE(f.log().find("Stop command received from service manager"), std::string::npos);
     }},
};

class DaemonLoopCaseTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DaemonLoopCaseTest, Holds) {
    // Built inside the test body, so each case gets a new folder, clock and state, and the hooks
    // are reset before the next one begins.
    LoopFixture fixture;
    GetParam().run(fixture);
}

// Uses each row's name in place of the default index, so one case can be picked by name with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Queue, DaemonLoopCaseTest, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::daemon
