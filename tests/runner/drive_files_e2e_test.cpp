// Drive files between two local folders through qpcmd as the agent starts
// it, with Debian's rclone (linked into the program folder by the build)
// doing the copy: a generated tree with nested folders, blanks and UTF-8
// names arrives whole, the job's log and report name what was copied, and
// the status file's drive run ends with its closing record before the
// job's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The tree: relative path -> text.
const std::map<std::string, std::string> kTree = {
    {"top.txt", "at the top\n"},
    {"Reports 2024/q1 summary.txt", "first quarter\n"},
    {"Reports 2024/\xC3\x89mile/na\xC3\xAFve caf\xC3\xA9.txt", "caf\xC3\xA9\n"},
    {"Reports 2024/\xC3\x89mile/deep/\xE6\x97\xA5\xE6\x9C\xAC.txt", std::string(5000, 'x')},
    {"Reports 2024/\xC3\x89mile/deep/second one.bin", std::string("\0\1\2", 3)},
};

// sourceInside and targetInside are appended to source() and target() to give the two folders that
// are compared. folderLines must equal the whole set of tallied folder lines in the report, so a
// surplus line fails as well as a missing one, while their order does not matter.
struct LocalCase {
    const char *name;
    std::string switches;
    std::string sourceInside; // the part of the tree copied
    std::string targetInside; // where it lands in the target
    std::set<std::string> folderLines;
    int files;
};

void PrintTo(const LocalCase &c, std::ostream *out) { *out << c.name; }

class LocalDriveRun : public ::testing::TestWithParam<LocalCase> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so without rclone
        // no tree is built and no job is run.
        if (!fs::exists("/usr/bin/rclone"))
            GTEST_SKIP() << "Debian's rclone is not installed (scripts/setup installs it); skipping";
        for (const auto &[path, text] : kTree) {
            fs::create_directories(fs::path(source() + path).parent_path());
            writeFile(source() + path, text);
        }
        fs::create_directories(target());
        fs::create_directories(dir_.file("work"));
    }

    // The blank in this name puts a path with a space into the job file and through to rclone. The
    // trailing slash lets the relative paths of kTree be appended as they are.
    std::string source() const { return dir_.file("source tree/"); }
    std::string target() const { return dir_.file("target/"); }

    // Only the fifth [Migrating] number is set, and the two ends stand under [FilesFrom] and
    // [FilesTo]. Job number 5 comes back in the names the test reads: job5/, qplog-5.html, 5.dat
    // and 5.status.
    CommandResult run(const std::string &switches) const {
        writeFile(dir_.file("job5.qpd"), "[SwitchData]\n" + switches + "\n[Migrating]\n0 0 0 0 1\n[FilesFrom]\nFS\n" +
                                             source() + "\n\n\n\n0\n[FilesTo]\nFS\n" + target() +
                                             "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                             "[TranslationTable]\n");
        return runCommand({binDir() + "/qpcmd", "/F", dir_.file("job5.qpd"), "/JOBNO", "5", "/D", dir_.file("work/")},
                          "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    }
    std::string file(const std::string &name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

TEST_P(LocalDriveRun, CopiesTheTreeAndReportsIt) {
    const LocalCase &c = GetParam();
    CommandResult result = run(c.switches);
    // Read before the exit code is checked, so that a failed run can print its log.
    const std::string log = readFile(file("job5/qplog-5.html"));
    ASSERT_EQ(result.exitCode, 2) << result.errors << log;

    // diff -r compares contents and also names files found on one side only, so a file lost and a
    // file too many both fail.
    CommandResult diff = runCommand({"/usr/bin/diff", "-r", source() + c.sourceInside, target() + c.targetInside});
    EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
    EXPECT_EQ(diff.output, "");

    const std::vector<std::string> lines = readLogLines(file("job5/qplog-5.html"));
    // The comma added in the search below ends the number: without it a count of 5 would also
    // accept a line that reports 50. The spelling has to stay as the log writes it.
    const std::string finished = "File migration is finished, total files transfered: " + std::to_string(c.files);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.rfind(finished + ",", 0) == 0;
    })) << log;
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "File migrator exit code: 0") != lines.end());

    std::set<std::string> folderLines;
    std::istringstream report(readFile(file("job5/5.dat")));
    for (std::string line; std::getline(report, line);) {
        // getline cuts at the line feed only; a carriage return left on the end would keep the
        // line from equalling its expected text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Folder: ", 0) == 0 && line.find("{{") != std::string::npos)
            folderLines.insert(line);
    }
    EXPECT_EQ(folderLines, c.folderLines);

    const auto records = readStatusRecords(file("job5/5.status"));
    // The drive run's closing record, then the job's result.
    ASSERT_GE(records.size(), 2u);
    // The size check above must stay fatal: size() is unsigned, so with fewer than two records
    // this index would wrap.
    const auto &closing = records[records.size() - 2];
    EXPECT_EQ(closing.at("ActionCode"), "21");
    EXPECT_EQ(closing.at("CompletionCode"), "7");
    EXPECT_EQ(closing.at("TotalKB"), records.back().at("TotalKB"));
    EXPECT_EQ(records.back().at("CompletionCode"), "2");
    for (const char *name : {"rcconfig.conf", "fieldmapper.log"})
        EXPECT_FALSE(fs::exists(file("work/") + name)) << name;
}

const std::string kEmile = "\xC3\x89mile";

// The leading number of a folder line counts the files directly in that folder, so the whole tree
// gives 1 + 1 + 1 + 2 = 5. With /SOURCEFOLDER, top.txt stays behind and 4 files remain; the copied
// folder's own file is then listed under its name instead of root, and the folders below it lose
// the "Reports 2024/" prefix.
INSTANTIATE_TEST_SUITE_P(Trees, LocalDriveRun,
                         ::testing::Values(LocalCase{"WholeTree",
                                                     "",
                                                     "",
                                                     "",
                                                     {"Folder: root{{1,0,0,1,0}}", "Folder: Reports 2024{{1,0,0,1,0}}",
                                                      "Folder: Reports 2024/" + kEmile + "{{1,0,0,1,0}}",
                                                      "Folder: Reports 2024/" + kEmile + "/deep{{2,0,0,2,0}}"},
                                                     5},
                                           LocalCase{"SubFolders",
                                                     "/SOURCEFOLDER Reports 2024 /TARGETFOLDER copy here",
                                                     "Reports 2024",
                                                     "copy here",
                                                     {"Folder: Reports 2024{{1,0,0,1,0}}",
                                                      "Folder: " + kEmile + "{{1,0,0,1,0}}",
                                                      "Folder: " + kEmile + "/deep{{2,0,0,2,0}}"},
                                                     4}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test
