// qpgws.so in the reader conformance suite as row 52, and whole jobs of
// its mail reader through the shared engine with the recording writer. Its
// source is the fake GroupWise server seeded with the sample folders as
// mail folders ("Conformance^Mail" is the folder "Mail" under
// "Conformance"), each item an RFC-822 message in a file named by its
// place, so the fake's ids (given in file-name order) keep the sample's
// order. The reader reads mail folders only and stops a folder on 1235.
// The logon trusts the fake through the installation's settings. As a
// writer, qpgws.so writes mail into an empty mailbox on the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/conformance/test_partners.h"
#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kGwsRow = 52;

// The fake of the current fill, kept until the next fill (a case's job
// runs after its source object is gone).
std::unique_ptr<test::FakeGroupwiseServer> &fakeServer() {
    static std::unique_ptr<test::FakeGroupwiseServer> fake;
    return fake;
}

// Starts the fake on `seed` (users.json written here) with the
// installation's settings naming the test CA in a data folder under
// `scratch`; the logon that reads ann's mailbox, or one that fails.
LogonText startFake(const std::string &scratch, const std::string &seed, const std::string &script = "{}") {
    std::filesystem::create_directories(seed + "mail");
    test::writeFile(seed + "users.json", gws::test::kUsersJson);
    const LogonText none{"ann", "secret", "https://127.0.0.1:1", "", "GWS", 0};
    auto &fake = fakeServer();
    fake.reset();
    fake = std::make_unique<test::FakeGroupwiseServer>(seed, script);
    if (!fake->running()) {
        ADD_FAILURE() << fake->why();
        return none;
    }
    const std::string data = scratch + "data/";
    std::filesystem::create_directories(data);
    test::writeFile(data + "settings.conf", "QP_CA_FILE=" + test::testCa().caFile() + "\n");
    ::setenv("QP_DATA_DIR", data.c_str(), 1);
    return {"ann", "secret", fake->base(), "", "GWS", 0};
}

void seedFolder(const std::string &seed, const SampleFolder &folder) {
    std::string directory = seed + "mail/" + folder.path;
    std::replace(directory.begin(), directory.end(), '^', '/');
    std::filesystem::create_directories(directory);
    for (std::size_t i = 0; i < folder.items.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/item%03zu.eml", i);
        const SampleItem &item = folder.items[i];
        test::writeFile(directory + name, sampleMessage(item, sampleMailDate(item.date), "\r\n"));
    }
}

class SeededGroupwiseMailbox : public SampleSource {
public:
    explicit SeededGroupwiseMailbox(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        const std::string seed = scratch_ + "seed/";
        for (const SampleFolder &folder : folders)
            seedFolder(seed, folder);
        return startFake(scratch_, seed);
    }

private:
    std::string scratch_;
};

std::vector<ReaderProfile> gwsProfiles() {
    // The fake checks every request against the GroupWise schema that comes
    // with the shared fixtures: without them the suite has no rows.
    if (test::fixturesDir().empty())
        return {};
    return {ReaderProfile{"GroupwiseWebServices",
                          kGwsRow,
                          [](const std::string &scratch) { return std::make_unique<SeededGroupwiseMailbox>(scratch); },
                          {ObjectMail},
                          true,
                          AfterStopFolder::Stops}};
}

INSTANTIATE_TEST_SUITE_P(GroupwiseWebServices, ReaderConformance, ::testing::ValuesIn(gwsProfiles()), ProfileName());

// The writer's target: an empty mailbox on a fake of its own, read back
// from the fake's list of what it stored ("created.txt"); the fake refuses
// a subject on demand ("refuse.txt", a GroupWise status code in a 200
// answer, which the writer answers 1234). The writer never stops a folder
// (1235) and writes mail only so far.
class GroupwiseTarget : public SampleTarget {
public:
    explicit GroupwiseTarget(std::string scratch) : scratch_(std::move(scratch)), seed_(scratch_ + "target-seed/") {}
    LogonText prepare() override {
        std::filesystem::create_directories(seed_ + "mail");
        std::filesystem::create_directories(scratch_ + "target-data/");
        test::writeFile(seed_ + "users.json", gws::test::kUsersJson);
        if (!std::filesystem::exists(seed_ + "refuse.txt"))
            test::writeFile(seed_ + "refuse.txt", "");
        server_ = std::make_unique<test::FakeGroupwiseServer>(seed_);
        if (!server_->running()) {
            ADD_FAILURE() << server_->why();
            return {"ann", "secret", "https://127.0.0.1:1", "", "GWS", 0};
        }
        test::writeFile(scratch_ + "target-data/settings.conf", "QP_CA_FILE=" + test::testCa().caFile() + "\n");
        ::setenv("QP_DATA_DIR", (scratch_ + "target-data/").c_str(), 1);
        return {"ann", "secret", server_->base(), "", "GWS", 0};
    }
    std::string contents() override {
        const std::string path = seed_ + "created.txt";
        return std::filesystem::exists(path) ? test::readFile(path) : std::string();
    }
    std::vector<std::string> subjects(const std::string &folder) override {
        // Created folders have lines without a subject.
        const std::string prefix = gws::mailTargetPath(folder, "") + "\t";
        std::vector<std::string> out;
        std::istringstream lines(contents());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size())
                out.push_back(line.substr(prefix.size()));
        return out;
    }
    bool failSubject(const std::string &subject, int result) override {
        if (result != WriteMsgItemFailed)
            return false;
        std::filesystem::create_directories(seed_);
        std::ofstream(seed_ + "refuse.txt", std::ios::app) << subject << "\t59930\n";
        return true;
    }

private:
    std::string scratch_, seed_;
    std::unique_ptr<test::FakeGroupwiseServer> server_;
};

std::vector<WriterProfile> gwsWriterProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {WriterProfile{"GroupwiseWebServices",
                          kGwsRow,
                          [](const std::string &scratch) { return std::make_unique<GroupwiseTarget>(scratch); },
                          {ObjectMail}}};
}

INSTANTIATE_TEST_SUITE_P(GroupwiseWebServices, WriterConformance, ::testing::ValuesIn(gwsWriterProfiles()),
                         ProfileName());

const FolderOutcome *folderAt(const DataTypeOutcome &outcome, const std::string &path) {
    for (const auto &folder : outcome.folders)
        if (folder.path == path)
            return &folder;
    return nullptr;
}

// A folder of 10 items of which the job's range takes 7: the server's date
// filter lists 7, which are written; the other 3 are reported out of range.
TEST(GwsMailJob, ServerDateFilterReportsTheRestOutOfRange) {
    QP_REQUIRE_FIXTURES();
    test::EngineJob engine("/MSGDATE^3/1/2020-3/31/2020");
    test::TempDir scratch;
    SampleFolder inbox{"Dated", FolderMail, {}};
    for (int i = 1; i <= 10; ++i)
        inbox.items.push_back({ObjectMail,
                               "item " + std::to_string(i),
                               i <= 7 ? "2020-03-02 10:00:00" : "2019-12-02 10:00:00",
                               "Body",
                               {}});
    const std::string seed = scratch.path() + "seed/";
    seedFolder(seed, inbox);
    const LogonText source = startFake(scratch.path(), seed);
    RecordingTarget target(scratch.path());
    DataTypeRun run;
    run.source = kGwsRow;
    run.target = kRecordingWriterRow;
    run.sourceLogon = source;
    run.targetLogon = target.prepare();
    run.workDir = engine.workDir();
    run.folderType = FolderMail;
    const DataTypeOutcome outcome = runDataType(run);
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    const FolderOutcome *folder = folderAt(outcome, "Dated");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->itemsOut, 7);
    EXPECT_EQ(reasonsOf(*folder), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(target.subjects("Dated").size(), 7u);
    EXPECT_TRUE(engine.logHas("Messages skipped due to server-side date filter: 3"));
    for (const auto &request : fakeServer()->requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::conformance
