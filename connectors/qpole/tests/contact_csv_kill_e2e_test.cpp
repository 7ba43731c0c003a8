// A contact job into a contact CSV file (the test file reader's contacts,
// row 16 as the writer, through the conformance job driver in a process of
// its own: this test program run again on the child test below) killed
// midway and run again under /DEDUP: every person is in the file once,
// under one header, and every row is whole, as Python's csv reads it. The
// kill comes after the tenth contact is recorded as migrated, or while it
// is being recorded (its row written, its record lost).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qpole/tests/csv_rows.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

constexpr int kOleRow = 16;
constexpr int kContactsAdrType = 2;
constexpr int kContacts = 20;
constexpr const char *kChildFolder = "QPOLE_CONTACT_JOB_FOLDER";

std::vector<char> buffer(const std::string &text) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(std::max<std::size_t>(out.size() + 1, 512), '\0');
    return out;
}

// The job of the parent test, run in the child process: the folder holds
// "store/", "system/" (the duplicate store stays there between runs),
// "work/" and "out/".
TEST(QpoleContactCsvJobChild, Run) {
    const char *folder = std::getenv(kChildFolder);
    if (!folder)
        GTEST_SKIP() << "run by QpoleContactCsvKill only";
    const std::string dir = folder;
    auto system = buffer(dir + "system/"), work = buffer(dir + "work/"), parameters = buffer("/DEDUP^/LTEXT");
    ASSERT_EQ(com_Initialize(system.data(), work.data(), parameters.data(), test::binDir().c_str()), 0);
    conformance::DataTypeRun run;
    run.source = conformance::kFileReaderRow;
    run.target = kOleRow;
    run.sourceLogon = {"ann", "secret", dir + "store/", "", "TEST", 0};
    run.targetLogon = {"", "", dir + "out/contacts.csv", "", "OE", kContactsAdrType};
    run.workDir = dir + "work/";
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    com_Terminate();
    EXPECT_EQ(outcome.targetLogon, 0);
}

class QpoleContactCsvKill : public ::testing::TestWithParam<const char *> {
protected:
    test::CommandResult runChild(const char *crashAt) {
        std::map<std::string, std::string> env{{kChildFolder, dir.path()}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return test::runCommand(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=QpoleContactCsvJobChild.Run"}, "", env);
    }
    test::TempDir dir;
};

TEST_P(QpoleContactCsvKill, RerunUnderDedupWritesEachPersonOnce) {
    for (const char *sub : {"store/Contacts", "system", "work", "out"})
        fs::create_directories(dir.file(sub));
    test::writeFile(dir.file("store/Contacts/folder.txt"), "Class: contacts\n");
    for (int i = 0; i < kContacts; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%03d", i);
        test::writeFile(dir.file("store/Contacts/") + stem + ".item",
                        "ObjectType: contact\nFirstName: Person, " + std::to_string(i) +
                            "\nLastName: O\"Hara\nEmailAddress: p" + std::to_string(i) +
                            "@example.com\nPart: kind=Text; name=Comments\nline one\nline \"two\"\n.\n");
    }
    const test::CommandResult killed = runChild(GetParam());
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << killed.output << killed.errors;
    const auto part = test_csv::pythonCsvRows(dir.file("out/contacts.csv"));
    EXPECT_GE(part.size(), 10u);
    EXPECT_LT(part.size(), kContacts + 1u);

    const test::CommandResult again = runChild(nullptr);
    ASSERT_EQ(again.exitCode, 0) << again.output << again.errors;
    const auto rows = test_csv::pythonCsvRows(dir.file("out/contacts.csv"));
    ASSERT_EQ(rows.size(), kContacts + 1u);
    EXPECT_EQ(rows[0][0], "First Name");
    std::map<std::string, int> seen;
    for (std::size_t at = 1; at < rows.size(); ++at) {
        ASSERT_EQ(rows[at].size(), 39u) << at;
        EXPECT_EQ(rows[at][1], "O\"Hara");
        EXPECT_EQ(rows[at][38], "line one line 'two' ");
        ++seen[rows[at][3]];
    }
    for (int i = 0; i < kContacts; ++i)
        EXPECT_EQ(seen["p" + std::to_string(i) + "@example.com"], 1) << i;
    // A contact whose row was written but whose record was lost is found
    // in the file and not written again.
    const bool recordLost = std::string(GetParam()).rfind("before-close", 0) == 0;
    const std::string log = test::readFile(dir.file("system/qplog.txt"));
    EXPECT_EQ(log.find("from an earlier run already") != std::string::npos, recordLost) << log;
}

// After the tenth contact is recorded as migrated; while it is recorded,
// before the record reaches the duplicate store.
INSTANTIATE_TEST_SUITE_P(Points, QpoleContactCsvKill,
                         ::testing::Values("after-close:10:md5.dat", "before-close:10:md5.dat"));

} // namespace
} // namespace qp::qpole
