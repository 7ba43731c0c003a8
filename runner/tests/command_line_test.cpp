// qpcmd's command line: the switches with their defaults and matching
// rules, the default log path, the help text, and the program date.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "runner/command_line.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

// One command line and what it must lead to. The first argument is the program's name, as in argv.
struct CommandLineCase {
    // It becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *label;
    std::vector<std::string> args;
    CommandLineOutcome outcome;
    // A case lists just the items it cares about, and items left out are not checked. Each one
    // must equal a whole item, not a part of it.
    std::vector<std::string> expected; // items of describeSettings
};

// GoogleTest finds this overload through the type's namespace and prints the label in a failure
// instead of the object's raw bytes.
void PrintTo(const CommandLineCase &c, std::ostream *out) { *out << c.label; }

// 256 characters with the slash, which is refused as a job file. LongestPathTaken uses the first
// 254, which come to 255 once the folder gets its closing slash.
const std::string kLongPath = "/" + std::string(255, 'p');
// Seven characters more than the 63 that HostTextIsCut expects to be kept.
const std::string kLongHost(70, 'h');

// The table is filled at run time from kLongPath and kLongHost. Objects of one source file are
// initialised in the order they are defined, so those two must stay above it.
const CommandLineCase kCommandLineCases[] = {
    {"Defaults",
     {"qpcmd"},
     CommandLineOutcome::Run,
     {"job=<dir>/data/default_v12.qpd", "temp=<dir>/data/", "system=<dir>/data/", "program=<dir>/bin/", "jobno=0",
      "user=", "version=Unknown", "flags=", "unknown="}},
    {"HelpAlone", {"qpcmd", "?"}, CommandLineOutcome::Help, {}},
    {"ShortHelpOption", {"qpcmd", "-h"}, CommandLineOutcome::Help, {}},
    {"LongHelpOption", {"qpcmd", "--help"}, CommandLineOutcome::Help, {}},
    {"HelpFollowedBySwitchRunsAJob",
     {"qpcmd", "?", "/V"},
     CommandLineOutcome::Run,
     {"job=<dir>/data/default_v12.qpd", "flags=V"}},
    {"SwitchNamesIgnoreCase",
     {"qpcmd", "/f", "/jobs/a.qpd", "/jobNo", "7", "/user", "ann", "/qpcver", "3.2"},
     CommandLineOutcome::Run,
     {"job=/jobs/a.qpd", "jobno=7", "user=ann", "version=3.2"}},
    {"ValueSwitchLastIsIgnored", {"qpcmd", "/JOBNO"}, CommandLineOutcome::Run, {"jobno=0"}},
    {"ValueThatIsASwitchActsAsOne", {"qpcmd", "/F", "/V"}, CommandLineOutcome::Run, {"job=/V", "flags=V"}},
    {"FoldersGetTheirSlash",
     {"qpcmd", "/D", "/tmp/work", "/S", "/srv/qp/", "/LN", "/logs/a.txt"},
     CommandLineOutcome::Run,
     {"temp=/tmp/work/", "system=/srv/qp/", "log=/logs/a.txt"}},
    {"RepeatedSwitchKeepsTheLast", {"qpcmd", "/JOBNO", "3", "/JOBNO", "12x"}, CommandLineOutcome::Run, {"jobno=12"}},
    {"NumbersAndFlags",
     {"qpcmd", "/INST", "2",     "/DUPSW", "1",      "/SYNSW",  "1",      "/THRSW", "-1",       "/ERRSW",
      "5",     "/QP12", "/QPLT", "/QPMM",  "/DEBUG", "/INVENT", "/LOGON", "/IP",    "10.0.0.9", "unknown"},
     CommandLineOutcome::Run,
     {"inst=2", "selectors=1 1 -1 5", "flags=QP12 QPLT QPMM DEBUG INVENT LOGON", "host=10.0.0.9"}},
    // Arguments of a switch's form that qpcmd does not take are named, each
    // once; the value of a switch that takes one never is.
    {"UnknownSwitchesNamed",
     {"qpcmd", "/DEDUP", "/F", "/jobs/a.qpd", "/V", "/Xyz", "/xyz", "/D", "/work", "/USER", "/ann", "/Q.1"},
     CommandLineOutcome::Run,
     {"unknown=/DEDUP /Xyz", "user=/ann", "temp=/work/", "flags=V"}},
    {"HostTextIsCut", {"qpcmd", "/IP", kLongHost}, CommandLineOutcome::Run, {"host=" + std::string(63, 'h')}},
    {"LongPathRefused", {"qpcmd", "/F", kLongPath}, CommandLineOutcome::Refused, {}},
    {"LongestPathTaken",
     {"qpcmd", "/D", kLongPath.substr(0, 254)},
     CommandLineOutcome::Run,
     {"temp=" + kLongPath.substr(0, 254) + "/"}},
};

class CommandLine : public test::RunnerTest, public ::testing::WithParamInterface<CommandLineCase> {
protected:
    // Turns the settings into "name=value" texts, so that a case can compare numbers, paths and
    // flags in the same way.
    std::vector<std::string> describeSettings() const {
        const CommandLineSettings &s = runnerState().settings;
        std::string flags;
        // Adds a name with a blank before it unless it is the first: verbose and debug together
        // give "V DEBUG".
        auto flag = [&](bool on, const char *name) {
            if (on)
                flags += (flags.empty() ? "" : " ") + std::string(name);
        };
        // These calls fix the order of the names. Expected flag texts must follow it, whatever
        // order the switches have on the command line.
        flag(s.verbose, "V"), flag(s.localRun, "QP12"), flag(s.logTextFlag, "QPLT"), flag(s.monitorMode, "QPMM");
        flag(s.debug, "DEBUG"), flag(s.inventoryMode, "INVENT"), flag(s.logonTestMode, "LOGON");
        // The log item shows "-" when no log path was given, which keeps it apart from a given
        // one. "unknown=" must stay the last item, because the loop below appends to the end of
        // the list.
        std::vector<std::string> items = {
            "job=" + s.jobFilePath,
            "temp=" + s.tempFolder,
            "system=" + s.systemFolder,
            "program=" + s.programFolder,
            "log=" + (s.logPathGiven ? s.logPath : std::string("-")),
            "jobno=" + std::to_string(s.jobNumber),
            "inst=" + std::to_string(s.instanceNumber),
            "selectors=" + std::to_string(s.dupSwitch) + " " + std::to_string(s.syncSwitch) + " " +
                std::to_string(s.threadSwitch) + " " + std::to_string(s.errorSwitch),
            "user=" + s.userName,
            "host=" + s.hostText,
            "version=" + s.consoleVersion,
            "flags=" + flags,
            "unknown=",
        };
        // "unknown=" is 8 characters long, so a longer text already holds a name and needs a blank
        // first: /DEDUP and then /Xyz give "unknown=/DEDUP /Xyz".
        for (const std::string &name : s.unknownSwitches)
            items.back() += (items.back().size() > 8 ? " " : "") + name;
        // The test folder differs between runs, so its path is replaced by the placeholder that
        // the expected texts use.
        for (std::string &item : items)
            item = relative(item);
        return items;
    }
};

TEST_P(CommandLine, SettlesItsSettings) {
    const CommandLineCase &c = GetParam();
    std::string problem;
    EXPECT_EQ(readCommandLine(state(), c.args, problem), c.outcome);
    // A problem text must be there exactly when the command line is refused; help and normal runs
    // leave it empty.
    EXPECT_EQ(problem.empty(), c.outcome != CommandLineOutcome::Refused) << problem;
    std::vector<std::string> items = describeSettings();
    // Each missing item is reported by itself. Help and refused cases list none, so for them only
    // the outcome, the problem text and the folder below count.
    for (const std::string &want : c.expected)
        EXPECT_NE(std::find(items.begin(), items.end(), want), items.end()) << "missing " << want;
    // This holds for every case, including those that end in help or a refusal.
    EXPECT_TRUE(std::filesystem::is_directory(dir() + "data/debug/"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The job folder is the job file's path without its last extension, or
// with ".d" when its name has none: never the job file itself.
TEST(DefaultLogPath, CutAtTheJobFileExtension) {
    // Only the last extension goes, so Job3.QPD.old leaves Job3.QPD. A dot that begins the name,
    // or one in a folder's name, does not count as an extension. Job number 0 gives the same file
    // name as 1.
    const struct {
        const char *jobFile;
        int jobNumber;
        const char *logPath;
    } cases[] = {
        {"/jobs/job12.qpd", 12, "/jobs/job12/qplog-12.html"}, {"/jobs/Job3.QPD.old", 3, "/jobs/Job3.QPD/qplog-3.html"},
        {"/jobs/job.txt", 0, "/jobs/job/qplog-1.html"},       {"/jobs/x.qpj", 1, "/jobs/x/qplog-1.html"},
        {"/jobs/job", 5, "/jobs/job.d/qplog-5.html"},         {"/jobs.d/job", 5, "/jobs.d/job.d/qplog-5.html"},
        {"/jobs/.job", 5, "/jobs/.job.d/qplog-5.html"},       {"job7.qpd", 7, "job7/qplog-7.html"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(defaultLogPath(c.jobFile, c.jobNumber), c.logPath) << c.jobFile;
}

// The seven lines of the switches come first, then the exit codes and where
// the logs go.
TEST(HelpText, SwitchesThenExitCodesAndLogs) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    std::string text(helpText());
    EXPECT_EQ(text.rfind("Syntax: qpcmd <optional switches>\n  /F <config file>\n  /LN <log file>\n  /D <tempdir>\n"
                         "  /S <systemdir>\n  /JOBNO <job no>\n  /V (verbose)\nExit codes: 2 job completed; 1 job "
                         "failed",
                         0),
              0u);
    // These words may stand anywhere in the text, so the wording and order around them can change
    // without failing the test.
    for (const char *words :
         {"3 source logon failed", "4 target logon failed", "6 stopped on request", "qplog-<job no>.html",
          ".txt when [SwitchData] holds /LTEXT", "standard error", "$QP_DATA_DIR"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    EXPECT_EQ(text.back(), '\n');
}

TEST(ProgramDate, FormatAndOutOfRangeDates) {
    // The time's members are year, month, day of week, day, hour, minute, second and milliseconds.
    // The third is left 0 in each case.
    struct Case {
        SYSTEMTIME time;
        const char *text;
    };
    // The year 2101 is out of range: its date becomes 01/01/1601 while the time of day stays. The
    // last moment of 2100 is still shown as it is. Milliseconds are written without leading zeros,
    // so 45 gives ".45" and 0 gives ".0".
    const Case cases[] = {
        {{2024, 3, 0, 5, 14, 7, 3, 45}, "03/05/2024 14:07:03.45"},
        {{2101, 7, 0, 4, 8, 9, 10, 0}, "01/01/1601 08:09:10.0"},
        {{2100, 12, 0, 31, 23, 59, 59, 999}, "12/31/2100 23:59:59.999"},
    };
    for (const Case &c : cases) {
        FILETIME ft;
        // An assertion that ends the test, because after a failed conversion there would be no
        // valid time to format.
        ASSERT_TRUE(platform::systemTimeToFileTime(c.time, &ft));
        EXPECT_EQ(formatProgramDate(platform::toTicks(ft)), c.text);
    }
}

} // namespace
} // namespace qp::runner
