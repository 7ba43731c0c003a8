// The upload pass and the filing of results against the agent simulator:
// slots go to the hosts with room, results zips (made with Python's
// zipfile, records with its struct: results_zip.py) are filed member by
// member, and the status pipe file carries each record field by field.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "daemon/agent_logs_download.h"
#include "daemon/agent_protocol.h"
#include "daemon/agent_results.h"
#include "daemon/daemon_folders.h"
#include "daemon/host_zip.h"
#include "daemon/result_folders.h"
#include "daemon/status_pipe.h"
#include "daemon/upload_pass.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "platform/unix_socket.h"
#include "tests/servers/agent_simulator.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

using test::AgentSimulator;
using test::AgentSimulatorOptions;

// Gives a loopback port on which nothing listens, so that a connection to it is refused. The
// kernel picks the port at bind, getsockname reads it back, and the socket is closed without ever
// listening.
int closedPort() {
    int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0, which asks the kernel for a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: getsockname takes the buffer size here and writes back the size of the address.
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// Runs whole passes of the daemon inside the test process. GoogleTest makes a new fixture object
// for each test, so the temporary folder, the settings in memory and the loop state start fresh.
// The folders, the settings and the agent protocol are global, so SetUp points them at this object
// and TearDown lets go of them.
class UploadPassTest : public ::testing::Test {
protected:
    // The folders and settings are put in place first, and whatever an earlier test in the same
    // process worked out is forgotten before InitDaemonFolders runs. The status pipe comes last,
    // as its file lies in the data folder.
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setSettings(&settings_);
        settings_.set("AgentTimingPercent", "2");
        forgetDaemonFolders();
        ASSERT_TRUE(InitDaemonFolders().ok());
        resetAgentProtocol();
        agentProtocol().settings = AgentRequestSettings{4, 600, 1};
        // uploadLoop passes over a host once its running jobs reach this number, so a simulator
        // that reports 4 counts as full.
        state_.config.settings.maxSimultaneous = 4;
        // Opened with the settings as they stand, which sends the records to the file comparePipe
        // reads. The console test turns logToPipe on and opens again to get a socket.
        OpenStatusPipe(state_);
    }
    // The pipe is closed while the daemon's folders are still known. The global pointers are
    // cleared at the end because the members they point to die with the fixture, and the
    // connections are dropped so that none is carried into the next test.
    void TearDown() override {
        CloseStatusPipe(state_);
        agentProtocol().connections.clear();
        forgetDaemonFolders();
        platform::setFolders(nullptr);
        platform::setSettings(nullptr);
    }
    // Starts a simulator and, for the first one in a test, maps port 18971 to the port it got. The
    // caller checks running() itself, since a simulator that did not start is returned all the
    // same.
    std::unique_ptr<AgentSimulator> startAgent(AgentSimulatorOptions options = {}) {
        auto agent = std::make_unique<AgentSimulator>(std::move(options));
        // One mapping serves all hosts. A second simulator therefore has to be started on the
        // first one's port at another loopback address, and a test that replaces its simulator has
        // to write the map again.
        if (!portMap_)
            portMap_ = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "18971=" + std::to_string(agent->port()));
        return agent;
    }
    // Replaces the host table. Each host starts active and with no running jobs, so the first pass
    // may upload to it. The place in the list is the host number that the loop state and the
    // .sending names use.
    void hosts(const std::vector<std::string> &names) {
        state_.config.hosts.clear();
        for (const std::string &name : names)
            state_.config.hosts.push_back(HostEntry{name, 1, 0, 0});
    }
    // One script works both ways: "make" builds a zip from a layout, and "compare" checks pipe
    // records against a list.
    std::string script() const { return test::sourceDir() + "/daemon/tests/results_zip.py"; }
    // The bytes of a results zip made from a JSON member list.
    std::string resultsZip(const std::string &layout) {
        // Both files have fixed names and are overwritten by the next call, which is harmless
        // because the zip is returned as bytes.
        const std::string layoutFile = root_.file("layout.json");
        const std::string zip = root_.file("made.zip");
        test::writeFile(layoutFile, layout);
        const test::CommandResult made = test::runCommand({test::python3(), script(), "make", zip, layoutFile});
        // ASSERT macros cannot be used in a function that returns a value, so a failed script
        // marks the test as failed and the function goes on.
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return test::readFile(zip);
    }
    // "ok", or how the pipe records in `pipeFile` (pipe.dat by default)
    // differ from the status records given.
    std::string comparePipe(const std::string &records, std::string pipeFile = "") {
        if (pipeFile.empty())
            pipeFile = daemonFolders().data + kStatusPipeFileName;
        const std::string file = root_.file("records.json");
        test::writeFile(file, records);
        const test::CommandResult compared = test::runCommand({test::python3(), script(), "compare", file, pipeFile});
        // The error output is appended, so a script that breaks down cannot match the expected
        // "ok" line, and its message shows up in the failed check.
        return compared.output + compared.errors;
    }
    // Reads the whole log of the test so far. A line from an earlier pass still matches, so logHas
    // tells that something was logged, not in which pass.
    std::string log() const { return test::readFile(daemonFolders().data + "qpcd.log"); }
    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

    // Must stay ahead of folders_: members are initialised in the order they are declared, and
    // folders_ takes its paths from root_. Destruction runs the other way, so the folder outlives
    // its users.
    test::TempDir root_;
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    platform::MemorySettings settings_;
    std::unique_ptr<test::ScopedEnv> portMap_;
    DaemonLoopState state_;
};

// Three records of one job with the same action and completion code,
// then three of another job with action 4.
const std::vector<std::string> kRecords = {
    R"({"FolderText": "Inbox", "HostText": "10.0.0.9", "JobNumber": 123, "TotalFolders": 3, "FolderCount": 1,)"
    R"( "MailboxMessageCount": 40, "MessageCount": 1, "AttachmentCount": 2, "ProcessId": 4242, "SkippedCount": 3,)"
    R"( "DuplicateCount": 4, "OutOfRangeCount": 5, "DataRate": 12.75, "TotalKB": 16777217, "CpuPercent": 37,)"
    R"( "WriteTimeLow": 3000000001, "WriteTimeHigh": 31234567, "Reserved400": [1, 2, 3, 4]})",
    R"({"FolderText": "Inbox", "JobNumber": 123, "MessageCount": 2})",
    R"({"FolderText": "Sent", "JobNumber": 123, "MessageCount": 3, "DataRate": -7.9})",
    R"({"FolderText": "Drive", "JobNumber": 124, "ActionCode": 4, "CompletionCode": 8})",
    R"({"FolderText": "Drive", "JobNumber": 124, "ActionCode": 4, "CompletionCode": 8, "MessageCount": 1})",
    R"({"FolderText": "Drive", "JobNumber": 124, "ActionCode": 4, "CompletionCode": 8, "MessageCount": 2})",
};

// A JSON list of the records numbered.
std::string recordList(const std::vector<int> &numbers) {
    // The numbers are indexes into kRecords and may repeat. A size above 1 means that something
    // follows the bracket, so the comma comes only from the second record on: {0, 2} gives "[",
    // record 0, ", ", record 2 and "]".
    std::string list = "[";
    for (int n : numbers)
        list += (list.size() > 1 ? ", " : "") + kRecords[n];
    return list + "]";
}

// Files one zip that holds a member of each kind, then checks where each went, what the log says
// and which records reached the pipe.
TEST_F(UploadPassTest, ResultMembersGoWhereTheirNamesSayAndThePipeCarriesEachRecord) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    // Leaves out the records between the first and the last of job 123, so record 1 is missing
    // from the list expected below.
    state_.config.settings.sendLastRecordOnly = true;
    // Folders the daemon uploaded duplicate files from take them back; others do not.
    const std::string uploaded = root_.file("uploaded") + "/";
    // Exists just as the first folder does, so a missing folder cannot be the reason why 31.dup is
    // not filed there.
    const std::string other = root_.file("other") + "/";
    std::filesystem::create_directories(uploaded);
    std::filesystem::create_directories(other);
    // What is noted is the folder of the member, not the file: from here on any path directly in
    // that folder can be recognised.
    noteUploadedFolders({uploaded + "30.dup"});
    // In the raw string JSON reads two backslashes as one, so jobs\124.status and dups\20.dup use
    // backslashes while sync/21.syn uses a slash. Both separators have to be understood, since the
    // checks below look for the bare file names in the daemon's own folders.
    agent->serve("results.zip", resultsZip(R"([{"name": ")" + uploaded +
                                           R"(30.dup", "text": "back"},)"
                                           R"( {"name": ")" +
                                           other +
                                           R"(31.dup", "text": "elsewhere"},)"
                                           R"( {"name": "123.status", "records": )" +
                                           recordList({0, 1, 2}) +
                                           R"(},)"
                                           R"( {"name": "jobs\\124.status", "records": )" +
                                           recordList({3, 4, 5}) +
                                           R"(},)"
                                           R"( {"name": "123.dat", "text": "Completed=2\r\n"},)"
                                           R"( {"name": "123.log", "text": "job log"},)"
                                           R"( {"name": "123rc.log", "text": "rc log"},)"
                                           R"( {"name": "dups\\20.dup", "text": "dup"},)"
                                           R"( {"name": "sync/21.syn", "text": "syn"},)"
                                           R"( {"name": "state.zip", "text": "zip"},)"
                                           R"( {"name": "../../x.dup", "text": "outside"},)"
                                           R"( {"name": "/tmp/abs.dup", "text": "outside"},)"
                                           R"( {"name": "notes.txt", "text": "?"}])"));

    // There is no slot zip, so the upload loop is not entered. The results come through the
    // collection that follows it, which is why the log says "Received results" and not "Received
    // status results".
    GetAgentFile(state_);

    const DaemonFolders &folders = daemonFolders();
    EXPECT_EQ(test::readFile(folders.jobResults + "123.out"), "Completed=2\r\n");
    // Job 124 has status records but no .dat member, so its outcome file is made empty. Existence
    // is checked apart from the text, because empty text alone would not show that the file was
    // made.
    EXPECT_TRUE(exists(folders.jobResults + "124.out"));
    EXPECT_EQ(test::readFile(folders.jobResults + "124.out"), "");
    EXPECT_EQ(test::readFile(folders.jobLogs + "123.log"), "job log");
    EXPECT_EQ(test::readFile(folders.jobLogs + "123_rc.log"), "rc log");
    EXPECT_EQ(test::readFile(folders.duplicates + "20.dup"), "dup");
    EXPECT_EQ(test::readFile(folders.artifacts + "21.syn"), "syn");
    EXPECT_EQ(test::readFile(folders.artifacts + "state.zip"), "zip");
    // A refused member must turn up nowhere: neither outside the daemon's folders nor under its
    // bare name among the duplicates.
    EXPECT_FALSE(exists(root_.file("x.dup")));
    EXPECT_FALSE(exists(folders.duplicates + "x.dup"));
    EXPECT_FALSE(exists("/tmp/abs.dup"));
    // The absolute path is taken only because its folder was noted above; 31.dup has the same form
    // and is refused.
    EXPECT_EQ(test::readFile(uploaded + "30.dup"), "back");
    EXPECT_FALSE(exists(other + "31.dup"));
    EXPECT_FALSE(exists(folders.duplicates + "31.dup"));
    EXPECT_TRUE(logHas("Refused file in host results: " + other + "31.dup"));
    EXPECT_TRUE(logHas("Refused file in host results: ../../x.dup"));
    EXPECT_TRUE(logHas("Refused file in host results: /tmp/abs.dup"));
    EXPECT_TRUE(logHas("Unknown file found in host results: notes.txt"));
    EXPECT_TRUE(logHas("Received results from host 127.0.0.1 to "));
    EXPECT_TRUE(logHas("Sending to pipe: JobId=123, CurrentFolder=Inbox, HostName=10.0.0.9, Completed=0, pid=4242"));
    // Job 123: the first record, then its last once more; job 124 (action
    // 4): every record, then its last once more.
    EXPECT_EQ(comparePipe(recordList({0, 2, 3, 4, 5, 5})), "ok\n");
    // The simulator drops results acknowledged whole; nothing waits here.
    EXPECT_FALSE(exists(agent->folder() + "/serve/results.zip"));
    // The daemon's own copy is gone as well. Refused and unknown members do not count as failures
    // that would keep the zip for another pass.
    EXPECT_FALSE(exists(folders.data + "results-1.zip"));
    // Counts zips, not members: thirteen members came in this one.
    EXPECT_EQ(state_.resultsProcessed, 1);
}

// The first zip makes 123.out and fills it. The second brings only a status record for the same
// job, which must not put an empty outcome file in place of the report.
TEST_F(UploadPassTest, AnOutcomeFileThatExistsIsNeverEmptiedByALaterStatusRecord) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    // The status member comes before the report, so the file made for the status has to give way
    // to the text of 123.dat.
    agent->serve("results.zip", resultsZip(R"([{"name": "123.status", "records": )" + recordList({0}) +
                                           R"(}, {"name": "123.dat", "text": "report"}])"));
    GetAgentFile(state_);
    ASSERT_EQ(test::readFile(daemonFolders().jobResults + "123.out"), "report");
    // A restart forgets the ring; the file itself keeps the report.
    state_.knownJobs.fill(0);
    // With knownJobs cleared, job 123 looks new to the daemon, so only the file on disk can hold
    // it back from starting an empty one.
    agent->serve("results.zip", resultsZip(R"([{"name": "123.status", "records": )" + recordList({1}) + "}]"));
    GetAgentFile(state_);
    EXPECT_EQ(test::readFile(daemonFolders().jobResults + "123.out"), "report");
    // Keeping the report does not cost the record: it is still passed to the pipe.
    EXPECT_EQ(comparePipe(recordList({0, 1})), "ok\n");
}

// Every packet that comes within a short wait, as one file of records.
std::string packetsInto(platform::UnixPacketClient &console, const std::string &path) {
    // Returns an empty string when all went well, otherwise what was wrong. A failed or empty
    // receive is the normal end, as the daemon sends no mark after its last record.
    std::string bytes;
    for (;;) {
        auto packet = console.receive(200);
        if (!packet || packet.value().empty())
            break;
        // One packet has to be exactly one record. Joined in a file, two half packets would look
        // the same as a whole one, so the size is checked before the bytes are put together.
        if (packet.value().size() != kPipeStatusRecordSize)
            return "a packet of " + std::to_string(packet.value().size()) + " bytes";
        bytes.append(packet.value().begin(), packet.value().end());
    }
    test::writeFile(path, bytes);
    return "";
}

// Follows one console through three passes: connected, gone, and connected again.
TEST_F(UploadPassTest, AConsoleOnTheSocketGetsARecordPerPacketAndAfterReconnectingTheLaterOnes) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    // SetUp has already opened the pipe as a file, so the setting takes effect only with the
    // second OpenStatusPipe.
    state_.config.settings.logToPipe = true;
    OpenStatusPipe(state_);
    const std::string socketPath = daemonFolders().data + kStatusSocketName;
    EXPECT_TRUE(logHas("Created pipe " + socketPath));
    // The console has to be connected before the pass runs, since a record sent while nobody
    // listens is not kept for later.
    auto console = platform::UnixPacketClient::connect(socketPath);
    ASSERT_TRUE(console.ok()) << console.message();
    agent->serve("results.zip", resultsZip(R"([{"name": "123.status", "records": )" + recordList({0, 1}) + "}]"));
    GetAgentFile(state_);
    const std::string got = root_.file("got.dat");
    ASSERT_EQ(packetsInto(*console.value(), got), "");
    EXPECT_EQ(comparePipe(recordList({0, 1}), got), "ok\n");

    // The console goes: the next record is lost, with the line.
    console.value().reset();
    // Sending this record is how the daemon finds out that the console has gone. It opens the
    // socket again in the same pass, so the new connection below succeeds without another
    // OpenStatusPipe.
    agent->serve("results.zip", resultsZip(R"([{"name": "123.status", "records": )" + recordList({2}) + "}]"));
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("Console was shut down, re-opening pipe"));
    // It comes back and gets the later records.
    auto again = platform::UnixPacketClient::connect(socketPath);
    ASSERT_TRUE(again.ok()) << again.message();
    agent->serve("results.zip", resultsZip(R"([{"name": "124.status", "records": )" + recordList({3, 4}) + "}]"));
    GetAgentFile(state_);
    // Exactly records 3 and 4: record 2, lost while no console was there, is not sent again. The
    // file is written anew, so the records of the first pass do not mix in.
    ASSERT_EQ(packetsInto(*again.value(), got), "");
    EXPECT_EQ(comparePipe(recordList({3, 4}), got), "ok\n");
    // SetUp may have made the file, so an empty one is allowed, but no record may have gone there
    // instead of to the socket.
    EXPECT_FALSE(std::filesystem::exists(daemonFolders().data + kStatusPipeFileName) &&
                 std::filesystem::file_size(daemonFolders().data + kStatusPipeFileName) > 0);
    // TearDown closes the pipe once more, so CloseStatusPipe has to stand being called twice.
    CloseStatusPipe(state_);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

// Two kinds of damage are treated differently: a file that is no zip is set aside, while a zip
// with a cut-off status member is filed as far as its whole records go.
TEST_F(UploadPassTest, BadResultsAreLoggedAndLeftAndTheNextResultsStillFile) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    agent->serve("results.zip", "this is no zip at all");
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("Cannot open zip file "));
    // Under the new name it is no longer a waiting results zip, yet it can still be looked at.
    EXPECT_TRUE(exists(daemonFolders().data + "results-1.damaged"));
    // A status member ending in half a record: the whole ones are passed.
    agent->serve("results.zip",
                 resultsZip(R"([{"name": "123.status", "partial": 100, "records": )" + recordList({0, 1}) + "}]"));
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("ends in a partial record of 100 bytes"));
    EXPECT_EQ(comparePipe(recordList({0, 1})), "ok\n");
    // Both numbers are checked, as the test does not depend on which one the second zip was given.
    // The partial record must not keep that zip waiting.
    EXPECT_FALSE(exists(daemonFolders().data + "results-1.zip"));
    EXPECT_FALSE(exists(daemonFolders().data + "results-2.zip"));
}

TEST_F(UploadPassTest, ResultsThatCannotBeFiledWholeWaitAndAreFiledAtTheNextPass) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    // The log member's file cannot be made (a folder holds its temporary
    // name): it fails, the zip waits.
    std::filesystem::create_directory(daemonFolders().jobLogs + "7.log.part");
    // The member that fails comes first and a good one follows it, in the same zip.
    agent->serve("results.zip", resultsZip(R"([{"name": "7.log", "text": "job log"}, )"
                                           R"({"name": "7.dat", "text": "report"}])"));
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("QP Error: unable to open output file: " + daemonFolders().jobLogs + "7.log"));
    // The whole zip is kept, not just the member that failed.
    EXPECT_TRUE(exists(daemonFolders().data + "results-1.zip"));
    EXPECT_FALSE(exists(daemonFolders().jobLogs + "7.log"));
    std::filesystem::remove(daemonFolders().jobLogs + "7.log.part");
    // With the folder out of the way, the kept zip is filed at the start of the pass, before any
    // host is contacted.
    GetAgentFile(state_);
    EXPECT_EQ(test::readFile(daemonFolders().jobLogs + "7.log"), "job log");
    EXPECT_EQ(test::readFile(daemonFolders().jobResults + "7.out"), "report");
    EXPECT_FALSE(exists(daemonFolders().data + "results-1.zip"));
}

// Two passes over two hosts show the turn of the hosts, the turn of the slots, and how a reported
// job count shuts a host out of the next pass.
TEST_F(UploadPassTest, SlotsGoRoundTheHostsWithRoomAndTheirResultsComeBack) {
    auto first = startAgent({.host = "127.0.0.1", .name = "first"});
    ASSERT_TRUE(first->running()) << first->why();
    // The port map holds a single port, so the second simulator takes the same one at 127.0.0.2.
    // Its 4 running jobs equal maxSimultaneous.
    auto second = startAgent({.host = "127.0.0.2", .port = first->port(), .name = "second", .runningJobs = 4});
    ASSERT_TRUE(second->running()) << second->why();
    hosts({"127.0.0.1", "127.0.0.2"});
    const std::string job = root_.file("1.job");
    test::writeFile(job, "jobtype=2\r\n");
    ASSERT_TRUE(putFileIntoHostZip(hostZipPath(0), job, "1.job").ok());
    ASSERT_TRUE(putFileIntoHostZip(hostZipPath(1), job, "2.job").ok());
    // Indexed by slot, not by host. uploadLoop names the count in the log and sets it to 0 once
    // the slot is sent.
    state_.queuedJobs = {1, 1};
    // Waits at the host that gets slot 0, so it is fetched over the same connection straight after
    // the upload.
    second->serve("results.zip", resultsZip(R"([{"name": "9.dat", "text": "nine"}])"));

    // The first pass starts at host 1: slot 0 goes to the second host, slot 1 to the first.
    GetAgentFile(state_);
    EXPECT_FALSE(second->received("HostZip0.zip").empty());
    EXPECT_FALSE(first->received("HostZip1.zip").empty());
    EXPECT_FALSE(exists(hostZipPath(0)));
    EXPECT_FALSE(exists(hostZipPath(1)));
    EXPECT_EQ(state_.queuedJobs[0], 0);
    EXPECT_EQ(state_.lastHostServed, 0);
    EXPECT_TRUE(logHas("Upload completed of " + hostZipPath(0) + " to 127.0.0.2"));
    EXPECT_TRUE(logHas("Received status results from host 127.0.0.2 to "));
    EXPECT_EQ(test::readFile(daemonFolders().jobResults + "9.out"), "nine");
    // The count is learned only from the host's answer. Before this pass the table held 0, which
    // is why the full host was still given a slot.
    EXPECT_EQ(state_.config.hosts[1].runningJobs, 4);

    // The second host is full now: the next slot goes to the first.
    ASSERT_TRUE(putFileIntoHostZip(hostZipPath(0), job, "3.job").ok());
    // The last host served was 0, so the turn starts at host 1. That one has 4 jobs against a
    // limit of 4 and is skipped without using up a slot. Two slots were tried before, so the next
    // slot is 0 again, and it goes to host 0.
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("Not uploading to host 127.0.0.2 because it is running 4 jobs"));
    EXPECT_TRUE(logHas("Upload completed of " + hostZipPath(0) + " to 127.0.0.1"));
    EXPECT_FALSE(exists(hostZipPath(0)));
    // The second host, not contacted by an upload, is asked for its results.
    EXPECT_TRUE(logHas("connecting to host 127.0.0.2 to receive job data"));
    EXPECT_EQ(state_.failedConnections, 0);
}

TEST_F(UploadPassTest, ASlotLeftOnItsWayGoesAgainToTheSameHost) {
    auto first = startAgent({.host = "127.0.0.1", .name = "first"});
    ASSERT_TRUE(first->running()) << first->why();
    auto second = startAgent({.host = "127.0.0.2", .port = first->port(), .name = "second"});
    ASSERT_TRUE(second->running()) << second->why();
    hosts({"127.0.0.1", "127.0.0.2"});
    const std::string job = root_.file("1.job");
    test::writeFile(job, "jobtype=2\r\n");
    // As a kill after the upload to the first host leaves it.
    const std::string sending = daemonFolders().data + "HostZip1.0.sending";
    ASSERT_TRUE(putFileIntoHostZip(sending, job, "1.job").ok());
    // An ordinary slot would be offered to the second host first, so its arrival at the first one
    // shows that the name decided.
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("Sending again " + sending + " to host 127.0.0.1"));
    // The agent sees the plain slot name, not the .sending one.
    EXPECT_FALSE(first->received("HostZip1.zip").empty());
    EXPECT_TRUE(second->received("HostZip1.zip").empty());
    EXPECT_FALSE(exists(sending));
}

TEST_F(UploadPassTest, AnAgentThatAnswersGarbageOrStopsMidFileFilesNothing) {
    for (const char *fault : {"garbage", "silence-mid-file", "drop", "huge-length"}) {
        SCOPED_TRACE(fault);
        // Each fault gets a simulator of its own, which is gone at the end of the turn.
        auto agent = startAgent({.faults = {fault}});
        // startAgent leaves an existing map alone, so from the second turn on the new port has to
        // be set here.
        portMap_ = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "18971=" + std::to_string(agent->port()));
        ASSERT_TRUE(agent->running()) << agent->why();
        hosts({"127.0.0.1"});
        agent->serve("results.zip", resultsZip(R"([{"name": "5.dat", "text": "report"}])"));
        GetAgentFile(state_);
        // Neither a filed result nor a kept zip may come of a broken transfer.
        EXPECT_FALSE(exists(daemonFolders().jobResults + "5.out"));
        EXPECT_FALSE(exists(daemonFolders().data + "results-1.zip"));
        // A connection that failed halfway must not stay in the shared table, where a later
        // request could find it.
        EXPECT_TRUE(agentProtocol().connections.empty());
    }
}

// A member that cannot be written whole (here a file-size limit, failing
// as a full disk does) leaves nothing half-written; the kept zip is filed
// once there is room.
TEST_F(UploadPassTest, AResultThatCannotBeWrittenWholeIsFiledOnceThereIsRoom) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    const std::string big(300 * 1024, 'x'); // compresses to little; unpacks past the limit
    agent->serve("results.zip", resultsZip(R"([{"name": "7.dat", "text": "report"},)"
                                           R"( {"name": "7.log", "text": ")" +
                                           big + R"("}])"));
    // A write past the limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write fails with an error that the daemon can handle.
    platform::ignoreFileSizeLimitSignal();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit is lowered, to 131072 bytes against a log of 307200. The hard limit
    // stays, so the old value can be put back without special rights.
    limited.rlim_cur = 128 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    GetAgentFile(state_);
    // The limit holds for the whole process, so it is lifted before anything else is checked or
    // written.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

    const DaemonFolders &folders = daemonFolders();
    // The small member is filed although the other one in the zip fails.
    EXPECT_EQ(test::readFile(folders.jobResults + "7.out"), "report");
    EXPECT_FALSE(exists(folders.jobLogs + "7.log"));
    // The temporary file has to go too, or the half-written log would stay on the disk.
    EXPECT_FALSE(exists(folders.jobLogs + "7.log.part"));
    EXPECT_TRUE(exists(folders.data + "results-1.zip"));
    EXPECT_TRUE(logHas("is kept to be filed again"));

    // Called directly, without a pass, so the log can only come from the kept zip and not from the
    // agent.
    fileWaitingResults(state_);
    EXPECT_EQ(test::readFile(folders.jobLogs + "7.log"), big);
    EXPECT_FALSE(exists(folders.data + "results-1.zip"));
}

TEST_F(UploadPassTest, FailedConnectionsKeepTheSlotsAndAreCountedInTheCollection) {
    // No simulator runs here: both hosts are mapped to a port that refuses connections.
    portMap_ = std::make_unique<test::ScopedEnv>("QP_PORT_MAP", "18971=" + std::to_string(closedPort()));
    hosts({"127.0.0.1", "127.0.0.2"});
    const std::string job = root_.file("1.job");
    test::writeFile(job, "jobtype=2\r\n");
    ASSERT_TRUE(putFileIntoHostZip(hostZipPath(0), job, "1.job").ok());
    // The upload loop starts at host 1 and fails there with slot 0. Its second and last attempt
    // looks at slot 1, which has no zip. The collection then tries both hosts.
    GetAgentFile(state_);
    EXPECT_TRUE(logHas("Failed to connect to 127.0.0.2"));
    // A slot is renamed only after its host is connected, so here it has never left its place.
    EXPECT_TRUE(exists(hostZipPath(0)));
    EXPECT_EQ(state_.lastHostServed, -1);
    EXPECT_TRUE(logHas("Could not connect"));
    // One for each host in the collection; the failed upload is not counted. With no success to
    // reset it, the count goes on to 4 in the next pass.
    EXPECT_EQ(state_.failedConnections, 2);
    GetAgentFile(state_);
    EXPECT_EQ(state_.failedConnections, 4);
}

// Each of the two conditions is first left unmet on its own, and nothing may be fetched until both
// hold.
TEST_F(UploadPassTest, AgentLogsComeOnlyAfterTheDeadlineAndOnlyWhenResultsWereFiled) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->running()) << agent->why();
    hosts({"127.0.0.1"});
    state_.config.hosts[0].active = 0; // inactive hosts are asked too
    agent->serve("agent.log", "the agent's own log\n");
    state_.agentLogDeadline = 5000;
    state_.resultsProcessed = 1;
    // Results were filed, but the time is one short of the deadline.
    DownloadAgentLogs(state_, 4999);
    state_.resultsProcessed = 0;
    // The deadline has passed, but no results were filed.
    DownloadAgentLogs(state_, 6000);
    EXPECT_FALSE(logHas("Downloading agent log"));
    state_.resultsProcessed = 2;
    DownloadAgentLogs(state_, 6000);
    EXPECT_TRUE(logHas("Downloading agent log from host 127.0.0.1"));
    EXPECT_TRUE(logHas("Received agent log file"));
    // Back to 0, so the logs are not fetched again until further results are filed.
    EXPECT_EQ(state_.resultsProcessed, 0);
    int logs = 0;
    // The file names are left open, so the folder is walked and the files counted. Without the
    // count, an empty folder would pass unnoticed.
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolders().agentLogs)) {
        ++logs;
        EXPECT_EQ(test::readFile(entry.path().string()), "the agent's own log\n");
    }
    EXPECT_EQ(logs, 1);
}

} // namespace
} // namespace qp::daemon
