// A OneDrive source as a whole job: the plug-in loaded (row 40) and driven
// by the engine as the runner drives a mail data type (the conformance
// suite's job driver), its logon given the tag "ONEDRIVE" and app-only
// /AUTHEWSO, the EWS fake answering the logon's server check and the Graph
// fake holding the drive; the message-file writer (row 11) stores each
// exported file as a message whose one attachment Python's email reads back
// byte for byte (an empty file's item has none: the engine removes empty
// attachments), in a folder of the drive's own path. Run again under
// /DEDUP the job stores nothing more, and a job killed half-way (a SIGKILL
// from the crash points of tests/resume right after a file was recorded)
// and run again leaves every file exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {
namespace {

namespace fs = std::filesystem;

constexpr int kEwsRow = 40;
constexpr int kMessageFilesRow = 11;
const char *const kUser = "ann@contoso.example";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "drive-app-secret";
// Where the child run of DriveExportKill finds its job folder and the EWS
// fake's address.
constexpr const char *kChildFolder = "QP_DRIVE_EXPORT_JOB_FOLDER";
constexpr const char *kChildDatabase = "QP_DRIVE_EXPORT_JOB_EWS";

// The drive of the Graph fake with its seed files, the EWS fake, and the
// data folder naming both: the job's world, kept across its runs.
class DriveWorld {
public:
    DriveWorld() {
        fs::create_directories(dir_.file("graph"));
        fs::create_directories(dir_.file("ews"));
        fs::create_directories(dir_.file("data"));
    }

    // A file of the drive (below drive/ of the seed); its expected item
    // line as drive_items.py prints it.
    void seedFile(const std::string &path, const std::string &data) {
        const std::string full = dir_.file("graph/drive/" + path);
        fs::create_directories(fs::path(full).parent_path());
        qp::test::writeFile(full, data);
        const fs::path relative(path);
        const std::string folder =
            "Root" + (relative.has_parent_path() ? "/" + relative.parent_path().generic_string() : std::string());
        const std::string name = relative.filename().string();
        // The engine removes an empty attachment from its item.
        const std::string attachment =
            data.empty() ? "" : "\t" + name + "\t" + testconnector::fileSha1(full).value_or("");
        expected_.push_back(folder + "\tAttached file " + name + "\tQuorvane Corp.\t2024-02-01T08:00:00Z" + attachment);
        std::sort(expected_.begin(), expected_.end());
    }
    const std::vector<std::string> &expected() const { return expected_; }

    bool start() {
        if (!qp::test::testCa().ready()) {
            why_ = "no test CA";
            return false;
        }
        const std::string config = std::string(R"({"client_id": "c",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example",
                       "mySite": "https://contoso-my.sharepoint.com/personal/ann"}],
            "site": "contoso.sharepoint.com"})";
        graph_ = std::make_unique<qp::test::FakeIdentityServer>(config, "", 1, dir_.file("graph"));
        if (!graph_->running()) {
            why_ = graph_->why() + graph_->output();
            return false;
        }
        ews_ = std::make_unique<qp::test::FakeEwsServer>(
            dir_.file("ews"), kUser, "unused", R"({"auth": ["Bearer"], "identity": ")" + graph_->host() + "\"}");
        if (!ews_->running()) {
            why_ = ews_->why();
            return false;
        }
        qp::test::writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() +
                                                                 "\nMicrosoftIdentityHost=" + graph_->host() +
                                                                 "\nMicrosoftGraphHost=" + graph_->host() + "\n");
        return true;
    }
    const std::string &why() const { return why_; }
    std::string database() const { return "127.0.0.1:" + std::to_string(ews_->port()); }
    std::string job() const { return dir_.file("job/"); }
    std::size_t contentRequests() const {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            count += request.path.size() > 8 && request.path.compare(request.path.size() - 8, 8, "/content") == 0;
        return count;
    }
    std::string graphOutput() const { return graph_->output(); }

    // The items of the job's output folder as Python's email reads them.
    std::vector<std::string> items() const {
        const qp::test::CommandResult listed = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/ews/tests/drive_items.py", job() + "out"});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        std::vector<std::string> lines;
        std::istringstream text(listed.output);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

private:
    qp::test::TempDir dir_;
    qp::test::ScopedEnv dataDir_{"QP_DATA_DIR", dir_.file("data")};
    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    std::unique_ptr<qp::test::FakeIdentityServer> graph_;
    std::unique_ptr<qp::test::FakeEwsServer> ews_;
    std::vector<std::string> expected_;
    std::string why_;
};

std::vector<char> fixedBuffer(const std::string &text, std::size_t size) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(std::max(out.size() + 1, size), '\0');
    return out;
}

// The job in `dir` ("system/", "work/", "out/" kept from one run to the
// next): the drive of the EWS fake at `database` into message files.
conformance::DataTypeOutcome runDriveJob(const std::string &dir, const std::string &database) {
    fs::create_directories(dir + "work");
    fs::create_directories(dir + "system");
    fs::create_directories(dir + "out");
    auto system = fixedBuffer(dir + "system/", 256), work = fixedBuffer(dir + "work/", 256),
         parameters =
             fixedBuffer("/DEDUP^/AUTHEWSO^contoso.example|" + std::string(kAppId) + "|" + kAppSecret + "^/LTEXT", 512);
    EXPECT_EQ(com_Initialize(system.data(), work.data(), parameters.data(), qp::test::binDir().c_str()), 0);
    conformance::DataTypeRun run;
    run.source = kEwsRow;
    run.target = kMessageFilesRow;
    run.sourceLogon = {kUser, "unused", database, "", "ONEDRIVE", 0};
    run.targetLogon = {"ann", "", dir + "out/", "", "EML", 0};
    run.workDir = dir + "work/";
    run.maxAttachSize = 1000000;
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    com_Terminate();
    return outcome;
}

std::vector<std::string> folderTexts(const conformance::DataTypeOutcome &outcome) {
    std::vector<std::string> texts;
    for (const auto &folder : outcome.folders)
        texts.push_back(folder.text);
    return texts;
}

std::size_t reportsOf(const conformance::DataTypeOutcome &outcome, int reason) {
    std::size_t count = 0;
    for (const auto &folder : outcome.folders)
        for (int each : conformance::reasonsOf(folder))
            count += each == reason;
    return count;
}

// A drive of files in three folders, binary and empty ones among them.
void seedDrive(DriveWorld &world) {
    world.seedFile("top.txt", "top of the drive\r\n");
    world.seedFile("empty.bin", "");
    for (int i = 0; i < 20; ++i) {
        std::string data(static_cast<std::size_t>(300 * i + 1), '\0');
        for (std::size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<char>((j * 31 + static_cast<std::size_t>(i)) & 0xFF);
        world.seedFile("Documents/file" + std::to_string(100 + i) + ".bin", data);
    }
    world.seedFile("Documents/Reports/q1.csv", "quarter,total\n1,100\n");
    world.seedFile("Documents/Reports/résumé 2024.txt", "accented name\n");
}

TEST(DriveExportJob, FilesAndFoldersComeOutByteForByteAndARerunStoresNothing) {
    QP_REQUIRE_FIXTURES();
    DriveWorld world;
    seedDrive(world);
    ASSERT_TRUE(world.start()) << world.why();
    const conformance::DataTypeOutcome first = runDriveJob(world.job(), world.database());
    const std::string log = qp::test::readFile(world.job() + "system/qplog.txt");
    ASSERT_EQ(first.sourceLogon, LogonOk) << log;
    ASSERT_EQ(first.targetLogon, LogonOk) << log;
    EXPECT_EQ(folderTexts(first), (std::vector<std::string>{"Root {QP:2:FCLASS:0}", "Root^Documents {QP:20:FCLASS:0}",
                                                            "Root^Documents^Reports {QP:2:FCLASS:0}"}));
    for (const auto &folder : first.folders) {
        EXPECT_EQ(folder.result, 1) << folder.path;
        EXPECT_EQ(conformance::reasonsOf(folder), std::vector<int>(static_cast<std::size_t>(folder.itemCount), 0))
            << folder.path;
        EXPECT_TRUE(folder.recordsFreed) << folder.path;
        EXPECT_TRUE(folder.leftInWorkFolder.empty()) << folder.path;
    }
    EXPECT_EQ(world.items(), world.expected()) << log;
    EXPECT_NE(log.find("QP Info: removing zero length attachment empty.bin"), std::string::npos);
    EXPECT_EQ(world.contentRequests(), 24u);
    EXPECT_EQ(world.graphOutput().find("fails Graph's metadata"), std::string::npos) << world.graphOutput();

    // The same job again: every file a duplicate, nothing downloaded or
    // stored again.
    const conformance::DataTypeOutcome again = runDriveJob(world.job(), world.database());
    EXPECT_EQ(reportsOf(again, StatusDuplicate), 24u);
    EXPECT_EQ(reportsOf(again, 0), 0u);
    EXPECT_EQ(world.items(), world.expected());
}

// The job of DriveExportKill, in a process of its own: this program run
// again on this test alone.
TEST(DriveExportJobChild, Run) {
    const char *folder = std::getenv(kChildFolder);
    const char *database = std::getenv(kChildDatabase);
    if (!folder || !database)
        GTEST_SKIP() << "run by DriveExportKill only";
    const conformance::DataTypeOutcome outcome = runDriveJob(folder, database);
    EXPECT_EQ(outcome.sourceLogon, LogonOk);
}

TEST(DriveExportKill, AJobKilledAfterARecordAndRunAgainStoresEveryFileOnce) {
    QP_REQUIRE_FIXTURES();
    DriveWorld world;
    seedDrive(world);
    ASSERT_TRUE(world.start()) << world.why();
    auto runChild = [&](const char *crashAt) {
        std::map<std::string, std::string> env{{kChildFolder, world.job()}, {kChildDatabase, world.database()}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DriveExportJobChild.Run"}, "", env);
    };
    const qp::test::CommandResult killed = runChild("after-close:10:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << killed.output << killed.errors;
    const std::size_t storedBefore = world.items().size();
    EXPECT_GE(storedBefore, 10u);
    EXPECT_LT(storedBefore, 24u);
    const qp::test::CommandResult again = runChild(nullptr);
    const std::string log = qp::test::readFile(world.job() + "system/qplog.txt");
    ASSERT_EQ(again.exitCode, 0) << again.output << again.errors << log;
    EXPECT_EQ(world.items(), world.expected()) << log;
}

} // namespace
} // namespace qp::ews::test
