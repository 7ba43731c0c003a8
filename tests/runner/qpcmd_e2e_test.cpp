// qpcmd as the agent starts it: the help text, a refused command line, a
// job control file that is missing or unreadable, a job that is set up,
// and a monitor-mode run without the console's monitor, each with its exit
// code, its output and its job log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

struct RunCase {
    const char *label;
    std::vector<std::string> arguments; // <dir> stands for the test folder
    std::string jobText;                // written to <dir>/job7.qpd when not empty
    int exitCode;
    std::string output;                 // standard output contains this
    std::string logPath;                // the job log, relative to <dir>
    std::vector<std::string> logLines;  // lines the job log holds (time stamps removed)
};

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.label; }

const std::string kHelp = "Syntax: qpcmd <optional switches>\n  /F <config file>\n  /LN <log file>\n"
                          "  /D <tempdir>\n  /S <systemdir>\n  /JOBNO <job no>\n  /V (verbose)\n";

const RunCase kRunCases[] = {
    {"Help", {"?"}, "", 1, kHelp, "", {}},
    {"LongValueRefused", {"/D", "/" + std::string(300, 'd')}, "", 1, "", "", {}},
    {"MissingJobFile",
     {"/F", "<dir>/missing.qpd", "/JOBNO", "7", "/V"},
     "",
     2,
     "Unable to read config file <dir>/missing.qpd\n",
     "missing/qplog-7.html",
     {"QP Error: Cannot open JobControlFile, errno=2", "Unable to read config file <dir>/missing.qpd"}},
    {"JobSetUp",
     {"/F", "<dir>/job7.qpd", "/JOBNO", "7", "/USER", "ann", "/DUPSW", "1", "/QPCVER", "8.4"},
     "[SwitchData]\n/MAXDLIST 500\n[Migrating]\n1 0 0 0\n[EmailFrom]\nIMAP8\nimap.example.org\nann\nsecret1\n\n0\n"
     "[EmailTo]\nEWSO\n\nann@example.com\nsecret2\n\n0\n[FolderConvert]\n*Inbox\n[FolderExclude]\nJunk E-mail\n"
     "[FolderMap]\nInbox;Archive\n[TranslationTable]\nold@a.example\tnew@b.example\n",
     1,
     "",
     "job7/qplog-7.html",
     {"    /DEDUP", "    <dir>/job7/ann.dup", "Running in Agent version 2 mode, status file is <dir>/job7/7.status",
      "QP Console (version 8.4) performing migration", "EmailFromIdx=32, ABFromIdx=0, CalFromIdx=0, TaskFromIdx=0, FilesFromIdx=0, RulesFromIdx=0",
      "FolderConvert list:", "    Inbox, class=0", "Folder exclusions:", "    Junk E-mail", "Folder Map:",
      "    oldfolder=Inbox, newfolder=Archive",
      "1 Translation Table entries loaded", "QP Error: Unable to load migration dlls", "Result code to daemon: 1"}},
    {"MonitorMissing",
     {"/F", "<dir>/job7.qpd", "/JOBNO", "7", "/QPMM", "/INST", "2"},
     "[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     0,
     "",
     "job7/qplog-7.html",
     {"Searching for Migration Monitor 2", "Unable to locate parent window"}},
};

class Qpcmd : public ::testing::TestWithParam<RunCase> {
protected:
    std::string expand(std::string text) const {
        for (std::size_t at; (at = text.find("<dir>/")) != std::string::npos;)
            text.replace(at, 6, dir_.path());
        return text;
    }
    // The log's lines without their time stamps and the byte-order mark.
    std::vector<std::string> logLines(const std::string &path) const { return readLogLines(path); }
    TempDir dir_;
};

TEST_P(Qpcmd, ExitCodeOutputAndLog) {
    const RunCase &c = GetParam();
    if (!c.jobText.empty())
        writeFile(dir_.file("job7.qpd"), c.jobText);
    std::vector<std::string> argv = {binDir() + "/qpcmd"};
    for (const std::string &argument : c.arguments)
        argv.push_back(expand(argument));
    CommandResult result = runCommand(argv, "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_NE(result.output.find(expand(c.output)), std::string::npos) << result.output;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("data/debug")));
    if (c.logPath.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dir_.file("data/job0.dat"))) << "the engine was not started";
        return;
    }
    std::vector<std::string> lines = logLines(dir_.file(c.logPath));
    for (const std::string &want : c.logLines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), expand(want)), lines.end()) << want;
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Runs, Qpcmd, ::testing::ValuesIn(kRunCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The in-progress mark holds the runner's process id, which the banner
// line names too; the program date is the program file's.
TEST(QpcmdJob, InProgressMarkAndBanner) {
    TempDir dir;
    writeFile(dir.file("job1.qpd"), "[Migrating]\n0 0 0 0\n[TranslationTable]\n");
    CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1"}, "",
                                      {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(result.exitCode, 2) << result.errors;
    std::string pid = readFile(dir.file("job1/1.inprogress"));
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(pid.back(), '\n');
    pid.pop_back();
    std::string log = readFile(dir.file("job1/qplog-1.html"));
    std::size_t banner = log.find("Started QPCmd version 12.9 (build 1562, Exe Date ");
    ASSERT_NE(banner, std::string::npos) << log;
    std::string line = log.substr(banner, log.find('\n', banner) - banner);
    EXPECT_NE(line.find("), process=" + pid + ", configfile=" + dir.file("job1.qpd") + ", JobNo=1"), std::string::npos)
        << line;
    EXPECT_EQ(line.find("Exe Date ,"), std::string::npos) << "the program file has a date: " << line;
}

} // namespace
} // namespace qp::test
