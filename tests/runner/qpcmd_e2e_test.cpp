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

// One run of qpcmd and what it must leave behind. A row without a log path stands for a run that
// ends before the engine is started.
struct RunCase {
    const char *label;
    std::vector<std::string> arguments; // <dir> stands for the test folder
    std::string jobText;                // written to <dir>/job7.qpd when not empty
    int exitCode;
    // Compared as a substring, so a row needs to give only the part it is about.
    std::string output;                // standard output contains this
    std::string logPath;               // the job log, relative to <dir>
    // Each must equal a whole log line, leading blanks included; their order is not checked.
    std::vector<std::string> logLines; // lines the job log holds (time stamps removed)
};

// GoogleTest finds this through the argument's namespace and prints the label in failure messages,
// where it would otherwise dump the bytes of the struct. It has to stay in the namespace of
// RunCase.
void PrintTo(const RunCase &c, std::ostream *out) { *out << c.label; }

// Has to be defined before kRunCases, whose rows copy it: both are built at program start, in the
// order they stand in the file.
const std::string kHelp = "Syntax: qpcmd <optional switches>\n  /F <config file>\n  /LN <log file>\n"
                          "  /D <tempdir>\n  /S <systemdir>\n  /JOBNO <job no>\n  /V (verbose)\n";

// The job folder takes the name of the job file without its extension, so missing.qpd logs to
// missing/qplog-7.html and job7.qpd to job7/qplog-7.html. JobSetUp follows the control file into
// the log: "Inbox;Archive" under [FolderMap] must appear as oldfolder=Inbox, newfolder=Archive.
// That job gets as far as loading the migration libraries, fails there and ends with 1.
const RunCase kRunCases[] = {
    {"Help", {"?"}, "", 1, kHelp, "", {}},
    {"ShortHelp", {"-h"}, "", 1, kHelp + "Exit codes: 2 job completed", "", {}},
    {"LongHelp", {"--help"}, "", 1, kHelp + "Exit codes: 2 job completed", "", {}},
    {"HelpTellsOfTheJobEnd",
     {"-h"},
     "",
     1,
     "1 also when the job did not run (the config file cannot be read);\n"
     "  0 when /QPMM finds no migration monitor.\n",
     "",
     {}},
    {"HelpTellsOfTheJobFileAndThePause",
     {"-h"},
     "",
     1,
     "Job end: the config file of a job that ran is removed unless /V (or /QP12) is\n"
     "  given, or the job refused it; every job then pauses 5 seconds before it exits\n",
     "",
     {}},
    {"LongValueRefused", {"/D", "/" + std::string(300, 'd')}, "", 1, "", "", {}},
    {"MissingJobFile",
     {"/F", "<dir>/missing.qpd", "/JOBNO", "7", "/V"},
     "",
     1,
     "Unable to read config file <dir>/missing.qpd: No such file or directory\n",
     "missing/qplog-7.html",
     {"QP Error: Cannot open JobControlFile, errno=2 (<dir>/missing.qpd: No such file or directory)",
      "Unable to read config file <dir>/missing.qpd: No such file or directory"}},
    {"JobSetUp",
     {"/F", "<dir>/job7.qpd", "/JOBNO", "7", "/USER", "ann", "/DUPSW", "1", "/QPCVER", "8.4"},
     "[SwitchData]\n/MAXDLIST 500\n[Migrating]\n1 0 0 0\n[EmailFrom]\nIMAP8\nimap.example.org\nann\nsecret1\n\n0\n"
     "[EmailTo]\nNOTES\n\nann@example.com\nsecret2\n\n0\n[FolderConvert]\n*Inbox\n[FolderExclude]\nJunk E-mail\n"
     "[FolderMap]\nInbox;Archive\n[TranslationTable]\nold@a.example\tnew@b.example\n",
     1,
     "",
     "job7/qplog-7.html",
     {"    /DEDUP", "    <dir>/job7/ann.dup", "Running in Agent version 2 mode, status file is <dir>/job7/7.status",
      "QP Console (version 8.4) performing migration",
      "EmailFromIdx=32, ABFromIdx=0, CalFromIdx=0, TaskFromIdx=0, FilesFromIdx=0, RulesFromIdx=0",
      "FolderConvert list:", "    Inbox, class=0", "Folder exclusions:", "    Junk E-mail",
      "Folder Map:", "    oldfolder=Inbox, newfolder=Archive", "1 Translation Table entries loaded",
      "QP Error: Unable to load migration dlls", "Result code to daemon: 1"}},
    {"MonitorMissing",
     {"/F", "<dir>/job7.qpd", "/JOBNO", "7", "/QPMM", "/INST", "2"},
     "[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     0,
     "",
     "job7/qplog-7.html",
     {"Searching for Migration Monitor 2", "Unable to locate parent window"}},
};

// Each case gets its own fixture object and so its own temporary folder: no run sees the files of
// another.
class Qpcmd : public ::testing::TestWithParam<RunCase> {
protected:
    // Puts the real test folder in place of each "<dir>/". The six characters replaced include the
    // slash, because path() ends in one: "<dir>/job7.qpd" becomes the folder's path followed by
    // "job7.qpd". The search starts again from the front after each replacement and ends when no
    // marker is left.
    std::string expand(std::string text) const {
        for (std::size_t at; (at = text.find("<dir>/")) != std::string::npos;)
            text.replace(at, 6, dir_.path());
        return text;
    }
    // The log's lines without their time stamps and the byte-order mark.
    std::vector<std::string> logLines(const std::string &path) const { return readLogLines(path); }
    TempDir dir_;
};

// Runs the program once for a row, then checks exit code and output, and the log only when the row
// names one.
TEST_P(Qpcmd, ExitCodeOutputAndLog) {
    const RunCase &c = GetParam();
    // The text is written as it stands: markers in jobText are not expanded here, unlike in
    // BadJobControlFile. MissingJobFile has no text, so no file is written.
    if (!c.jobText.empty())
        writeFile(dir_.file("job7.qpd"), c.jobText);
    std::vector<std::string> argv = {binDir() + "/qpcmd"};
    for (const std::string &argument : c.arguments)
        argv.push_back(expand(argument));
    // QP_DATA_DIR and HOME point into the test folder, so the run's data lands there and can be
    // checked below.
    CommandResult result = runCommand(argv, "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_NE(result.output.find(expand(c.output)), std::string::npos) << result.output;
    // Holds for each row, the help and the refused command line included: the debug folder is made
    // even when no job runs.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("data/debug")));
    // Runs without a job end here. The engine's data file must not exist, and there is no log to
    // read.
    if (c.logPath.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dir_.file("data/job0.dat"))) << "the engine was not started";
        return;
    }
    std::vector<std::string> lines = logLines(dir_.file(c.logPath));
    for (const std::string &want : c.logLines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), expand(want)), lines.end()) << want;
    // Both passwords of the JobSetUp row, secret1 and secret2, begin with this word, so one search
    // shows that neither reached the log.
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The label becomes the last part of the test's name, as in Runs/Qpcmd.ExitCodeOutputAndLog/Help.
// GoogleTest requires such names to be unique and without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Runs, Qpcmd, ::testing::ValuesIn(kRunCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The in-progress mark holds the runner's process id, which the banner
// line names too; the program date is the program file's.
TEST(QpcmdJob, InProgressMarkAndBanner) {
    TempDir dir;
    // All flags are 0, so the run ends early with exit code 1, but by then it has made the job
    // folder with the mark and the log.
    writeFile(dir.file("job1.qpd"), "[Migrating]\n0 0 0 0\n[TranslationTable]\n");
    CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1"}, "",
                                      {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(result.exitCode, 1) << result.errors; // nothing to migrate
    std::string pid = readFile(dir.file("job1/1.inprogress"));
    // Must stop the test when the mark is empty, since back() and pop_back() below need at least
    // one character.
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(pid.back(), '\n');
    // The newline is taken off so that the bare number can be looked up in the banner line.
    pid.pop_back();
    std::string log = readFile(dir.file("job1/qplog-1.html"));
    std::size_t banner = log.find("Started QPCmd version 12.9 (build 1562, Exe Date ");
    ASSERT_NE(banner, std::string::npos) << log;
    // Cuts out the banner line alone, so the checks below cannot be met by text elsewhere in the
    // log.
    std::string line = log.substr(banner, log.find('\n', banner) - banner);
    EXPECT_NE(line.find("), process=" + pid + ", configfile=" + dir.file("job1.qpd") + ", JobNo=1"), std::string::npos)
        << line;
    // With a blank date the comma would follow the words directly.
    EXPECT_EQ(line.find("Exe Date ,"), std::string::npos) << "the program file has a date: " << line;
}

// A job control file that cannot be read or asks for what cannot be done:
// each says what is wrong and where in a "QP Error:" line, in the job log
// and on standard error, fails the job (never "completed") and is kept so
// it can be mended.
struct BadJobCase {
    const char *label;
    std::string jobText; // <dir>/ stands for the test folder
    int exitCode;
    // Compared with the whole content of job7/7.result.
    std::string result;              // the result file, "" when there is none
    // Each line must be in both places, word for word.
    std::vector<std::string> errors; // lines of the job log and of standard error
    std::string resultLine;          // the last line on standard error
};

void PrintTo(const BadJobCase &c, std::ostream *out) { *out << c.label; }

// A complete source and target for email, so that a row using them fails only for the part it
// leaves out or spoils.
const std::string kEmailSides =
    "[EmailFrom]\nEML\n<dir>/src/\nann\n\n\n0\n[EmailTo]\nTF\n<dir>/out.trf\nann\npw\n\n0\n";
// The folder sections and the translation table, all present and empty. The order matters: each
// folder heading also ends the section before it.
const std::string kFolderSections = "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
// The last line on standard error for a job that was started and then refused. The counts are zero
// because no folder was opened.
const std::string kFailedLine = "qpcmd: job 7 failed (the job control file must be corrected; it is kept): 0 folders, "
                                "0 items, 0 failed items; log: <dir>/job7/qplog-7.html";

// Only the first row has no result file and ends with "did not run": without a [Migrating] section
// the file counts as unreadable. The other rows get as far as a result of 1. The last row leaves
// out four sections and expects four errors from a single run, so the problems are reported
// together and not one at a time.
const BadJobCase kBadJobCases[] = {
    {"NoMigratingSection",
     "[SwitchData]\n/DEBUG\n" + kEmailSides + kFolderSections,
     1,
     "",
     {"QP Error: <dir>/job7.qpd has no [Migrating] section: it must name the data types to migrate, for example "
      "\"[Migrating]\" followed by \"1 0 0 0\" for email"},
     "qpcmd: job 7 did not run: unable to read config file <dir>/job7.qpd: it has no [Migrating] section; log: "
     "<dir>/job7/qplog-7.html"},
    {"MigratingLineNotUnderstood",
     "[Migrating]\nyes please\n" + kEmailSides + kFolderSections,
     1,
     "Completed=1\n",
     {"QP Error: the [Migrating] line \"yes please\" of <dir>/job7.qpd is not understood: write single-digit flags "
      "separated by blanks (email, contacts, calendar, tasks...), such as 1 0 0 0"},
     kFailedLine},
    {"NothingToMigrate",
     "[Migrating]\n0 0 0 0\n" + kEmailSides + kFolderSections,
     1,
     "Completed=1\n",
     {"QP Error: the [Migrating] line \"0 0 0 0\" of <dir>/job7.qpd enables no data type: there is nothing to migrate"},
     kFailedLine},
    {"NoTargetSection",
     "[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n<dir>/src/\nann\n\n\n0\n" + kFolderSections,
     1,
     "Completed=1\n",
     {"QP Error: <dir>/job7.qpd has no [EmailTo] section, which migrating email needs"},
     kFailedLine},
    {"UnknownSourceTag",
     "[Migrating]\n1 0 0 0\n[EmailFrom]\nEMAIL\n<dir>/src/\nann\n\n\n0\n"
     "[EmailTo]\nTF\n<dir>/out.trf\nann\npw\n\n0\n" +
         kFolderSections,
     1,
     "Completed=1\n",
     {"QP Error: [EmailFrom] of <dir>/job7.qpd names the system tag \"EMAIL\", which that section does not know: "
      "email cannot be migrated"},
     kFailedLine},
    {"FolderSectionsAndTranslationTableMissing",
     "[Migrating]\n1 0 0 0\n" + kEmailSides,
     1,
     "Completed=1\n",
     {"QP Error: <dir>/job7.qpd has no [TranslationTable] section: write the section, empty when no address is "
      "translated, or name a table file with /TT",
      "QP Error: <dir>/job7.qpd has no [FolderConvert] section: it selects the folders to migrate; an empty section "
      "selects every folder",
      "QP Error: <dir>/job7.qpd has no [FolderExclude] section: it ends [FolderConvert]; an empty section excludes no "
      "folder",
      "QP Error: <dir>/job7.qpd has no [FolderMap] section: it ends [FolderExclude]; an empty section renames no "
      "folder"},
     kFailedLine},
};

class BadJobControlFile : public ::testing::TestWithParam<BadJobCase> {
protected:
    // Works as in Qpcmd, but is applied to the job text as well, since its sections hold paths in
    // the test folder.
    std::string expand(std::string text) const {
        for (std::size_t at; (at = text.find("<dir>/")) != std::string::npos;)
            text.replace(at, 6, dir_.path());
        return text;
    }
    TempDir dir_;
};

TEST_P(BadJobControlFile, SaysWhatIsWrongFailsAndKeepsTheFile) {
    const BadJobCase &c = GetParam();
    // The source holds a real message, so a missing out.trf shows that the job was refused and not
    // that there was nothing to copy.
    std::filesystem::create_directories(dir_.file("src/Inbox"));
    writeFile(dir_.file("src/Inbox/a.eml"), "From: ann@example.org\r\nSubject: A\r\n\r\nBody\r\n");
    writeFile(dir_.file("job7.qpd"), expand(c.jobText));
    CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir_.file("job7.qpd"), "/JOBNO", "7"}, "",
                                      {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("job7.qpd"))) << "the job control file is kept";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.trf"))) << "nothing ran";
    const std::string resultFile = dir_.file("job7/7.result");
    // A missing result file is read as an empty text, so one comparison serves the rows with a
    // result and the row without.
    EXPECT_EQ(std::filesystem::exists(resultFile) ? readFile(resultFile) : std::string(), c.result);

    std::vector<std::string> log = readLogLines(dir_.file("job7/qplog-7.html"));
    std::vector<std::string> errors;
    // Splits standard error into lines. With "a\nb" the first pass takes "a" and moves to 2; the
    // second finds no newline, takes "b" up to the end at 3 and moves to 4, which ends the loop. A
    // final newline therefore adds no empty line.
    for (std::size_t at = 0, end; at < result.errors.size(); at = end + 1) {
        end = result.errors.find('\n', at);
        if (end == std::string::npos)
            end = result.errors.size();
        errors.push_back(result.errors.substr(at, end - at));
    }
    for (const std::string &line : c.errors) {
        EXPECT_NE(std::find(log.begin(), log.end(), expand(line)), log.end()) << "log: " << expand(line);
        EXPECT_NE(std::find(errors.begin(), errors.end(), expand(line)), errors.end()) << "stderr: " << expand(line);
    }
    // back() below needs at least one line.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), expand(c.resultLine));
    // 7 is the code of a completed job, as in the "Completed=7" of the next test, so a refused job
    // must not report it.
    EXPECT_EQ(std::find(log.begin(), log.end(), "Result code to daemon: 7"), log.end());
}

INSTANTIATE_TEST_SUITE_P(Files, BadJobControlFile, ::testing::ValuesIn(kBadJobCases),
                         [](const auto &info) { return std::string(info.param.label); });

// A job whose control file is not named "*.qpd" runs with its folder beside
// it (the name without its extension), says on standard error how it ended
// and where its log is, and cleans from the work folder that /D names only
// the files it made there: a user's own file, link and folder stay.
TEST(QpcmdJob, RunsFromAnyJobFileNameAndCleansOnlyItsOwnFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("src/Inbox"));
    writeFile(dir.file("src/Inbox/a.eml"), "From: ann@example.org\r\nSubject: A\r\n\r\nBody\r\n");
    // The trailing slash matters: names are appended to this path directly.
    const std::string work = dir.file("work/");
    std::filesystem::create_directories(work + "mine");
    writeFile(work + "notes.txt", "the user's own file");
    writeFile(work + "mine/kept.txt", "x");
    writeFile(dir.file("elsewhere.txt"), "linked");
    // The link leads out of the work folder. Cleaning must keep the link and must not reach
    // through it to the file.
    std::filesystem::create_symlink(dir.file("elsewhere.txt"), work + "link.txt");
    const std::string jobFile = dir.file("jobs/job7.qpj");
    std::filesystem::create_directories(dir.file("jobs"));
    // The paths are put in directly, because this test has no fixture and so no expand().
    writeFile(jobFile, "[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir.file("src/") +
                           "\nann\n\n\n0\n"
                           "[EmailTo]\nTF\n" +
                           dir.file("out.trf") + "\nann\npw\n\n0\n" + kFolderSections);

    CommandResult result = runCommand({binDir() + "/qpcmd", "/F", jobFile, "/JOBNO", "7", "/D", work}, "",
                                      {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    // 2 is the exit code the help text gives for a completed job.
    ASSERT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_EQ(readFile(dir.file("jobs/job7/7.result")), "Completed=7\n");
    // Compared as a whole, so any further line on standard error fails the test.
    EXPECT_EQ(result.errors, "qpcmd: job 7 completed: 1 folders, 1 items, 0 failed items; log: " +
                                 dir.file("jobs/job7/qplog-7.html") + "\n");
    EXPECT_FALSE(std::filesystem::exists(jobFile)) << "a job that ran removes its control file";
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.trf")));

    std::vector<std::string> left;
    // The relative path is worked out from the text alone, without following links, so link.txt is
    // listed under its own name and not as its target.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(work))
        left.push_back(entry.path().lexically_relative(work).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link.txt", "mine", "mine/kept.txt", "notes.txt"}));
    EXPECT_EQ(readFile(dir.file("elsewhere.txt")), "linked");
}

} // namespace
} // namespace qp::test
