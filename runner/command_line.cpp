// Reading qpcmd's command line.
#include "runner/command_line.h"

#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "qp/com_utils.h"
#include "runner/known_switches.h"
#include "runner/runner_text.h"

namespace qp::runner {

namespace {

// Every kind but Flag takes the next argument as its value. Number is also exempt from the length
// limit in readCommandLine; Path, Folder and Text are handled alike there, and the trailing slash
// of a folder is added in applyValue.
enum class Kind { Path, Folder, Text, Number, Flag };

struct Switch {
    std::string_view name;
    Kind kind;
};

// Arguments match these names without regard to case, but applyFlag and applyValue compare
// exactly, so they must be passed the spelling from this table. A new switch needs a row here and
// a branch in one of them; with the row alone it is accepted and does nothing.
constexpr Switch kSwitches[] = {
    {"/F", Kind::Path},       {"/LN", Kind::Path},      {"/D", Kind::Folder},     {"/S", Kind::Folder},
    {"/IP", Kind::Text},      {"/JOBNO", Kind::Number}, {"/INST", Kind::Number},  {"/DUPSW", Kind::Number},
    {"/SYNSW", Kind::Number}, {"/THRSW", Kind::Number}, {"/ERRSW", Kind::Number}, {"/USER", Kind::Text},
    {"/QPCVER", Kind::Text},  {"/V", Kind::Flag},       {"/QP12", Kind::Flag},    {"/QPLT", Kind::Flag},
    {"/QPMM", Kind::Flag},    {"/DEBUG", Kind::Flag},   {"/INVENT", Kind::Flag},  {"/LOGON", Kind::Flag},
};

void applyFlag(CommandLineSettings &s, std::string_view name) {
    if (name == "/V")
        s.verbose = true;
    else if (name == "/QP12")
        s.localRun = true;
    else if (name == "/QPLT")
        s.logTextFlag = true;
    else if (name == "/QPMM")
        s.monitorMode = true;
    else if (name == "/DEBUG")
        s.debug = true;
    else if (name == "/INVENT")
        s.inventoryMode = true;
    else if (name == "/LOGON")
        s.logonTestMode = true;
}

// Each call overwrites the setting, so when a switch is given twice, the later value wins.
void applyValue(CommandLineSettings &s, std::string_view name, const std::string &value) {
    if (name == "/F")
        s.jobFilePath = value;
    else if (name == "/LN") {
        s.logPath = value;
        s.logPathGiven = true;
    } else if (name == "/D") {
        // The flag is needed because the path alone cannot show that /D was given: it may equal
        // the default, which is the system folder.
        s.tempFolder = platform::withTrailingSlash(value);
        s.tempFolderGiven = true;
    } else if (name == "/S")
        s.systemFolder = platform::withTrailingSlash(value);
    else if (name == "/IP") {
        // The extra byte is for the terminating NUL. A longer host text is cut here without an
        // error, which is why readCommandLine leaves /IP out of its length check.
        char host[kMaxHostText + 1];
        (void)copyToBuffer(host, value); // only the first 63 bytes are meaningful
        s.hostText = host;
    } else if (name == "/JOBNO")
        s.jobNumber = decimalValue(value);
    else if (name == "/INST")
        s.instanceNumber = decimalValue(value);
    else if (name == "/DUPSW")
        s.dupSwitch = decimalValue(value);
    else if (name == "/SYNSW")
        s.syncSwitch = decimalValue(value);
    else if (name == "/THRSW")
        s.threadSwitch = decimalValue(value);
    else if (name == "/ERRSW")
        s.errorSwitch = decimalValue(value);
    else if (name == "/USER")
        s.userName = value;
    else if (name == "/QPCVER")
        s.consoleVersion = value;
}

} // namespace

std::string_view helpText() {
    return "Syntax: qpcmd <optional switches>\n"
           "  /F <config file>\n"
           "  /LN <log file>\n"
           "  /D <tempdir>\n"
           "  /S <systemdir>\n"
           "  /JOBNO <job no>\n"
           "  /V (verbose)\n"
           "Exit codes: 2 job completed; 1 job failed or ended early (or this help);\n"
           "  3 source logon failed; 4 target logon failed; 6 stopped on request;\n"
           "  1 also when the job did not run (the config file cannot be read);\n"
           "  0 when /QPMM finds no migration monitor.\n"
           "Logs: the job log is qplog-<job no>.html in the job folder (the config file's\n"
           "  path without its extension: /jobs/job12.qpd logs to /jobs/job12/), or the file\n"
           "  /LN names; .txt when [SwitchData] holds /LTEXT. <job no>.status and\n"
           "  <job no>.result sit beside it. Errors and the job's result line also go to\n"
           "  standard error.\n"
           "Data folder: $QP_DATA_DIR, else $XDG_DATA_HOME/quorvane/, else ~/.local/share/quorvane/\n"
           "Job end: the config file of a job that ran is removed unless /V (or /QP12) is\n"
           "  given, or the job refused it; every job then pauses 5 seconds before it exits\n"
           "  (not under /QPMM), so that the reader of the status file gets its last record.\n";
}

// Defaults are stored first and the arguments then overwrite them in order. When the result is
// Refused, the settings read before the long value stay in the state and `problem` holds the
// reason.
CommandLineOutcome readCommandLine(RunnerState &state, const std::vector<std::string> &args, std::string &problem) {
    CommandLineSettings &s = state.settings;
    platform::Folders &folders = platform::folders();
    s.programFolder = platform::withTrailingSlash(folders.programFolder());
    state.startTime = platform::unixSecondsFromTicks(platform::clock().nowTicks());
    s.systemFolder = platform::withTrailingSlash(folders.dataFolder());
    if (!s.systemFolder.empty())
        (void)com_mkdir(s.systemFolder.c_str());
    // The debug folder is wanted but not needed: a failure is passed over.
    (void)com_mkdir(folders.debugFolder().c_str());
    // Both defaults are built from the data folder before any argument is read, so a later /S
    // changes systemFolder alone.
    s.tempFolder = s.systemFolder;
    s.jobFilePath = s.systemFolder + "default_v12.qpd";

    bool afterValueSwitch = false; // the argument may be the value of the one before
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool known = std::any_of(std::begin(kSwitches), std::end(kSwitches),
                                       [&](const Switch &sw) { return equalsNoCase(args[i], sw.name); });
        // Index 0 is the program's own path, which may begin with "/" like a switch. An unknown
        // switch is listed once, in its first spelling, even when it is repeated in other case.
        if (i > 0 && !known && !afterValueSwitch && isSwitchName(args[i]) &&
            std::none_of(s.unknownSwitches.begin(), s.unknownSwitches.end(),
                         [&](const std::string &seen) { return equalsNoCase(seen, args[i]); }))
            s.unknownSwitches.push_back(args[i]);
        // Cleared only after the test above has used it, since up to there it speaks of the
        // previous argument.
        afterValueSwitch = false;
        // The index does not move past a value, so the value is looked up as a switch in its own
        // turn: "/LN /V" sets the log path to "/V" and then turns verbose on.
        for (const Switch &sw : kSwitches) {
            if (!equalsNoCase(args[i], sw.name))
                continue;
            afterValueSwitch = sw.kind != Kind::Flag;
            if (sw.kind == Kind::Flag) {
                applyFlag(s, sw.name);
                continue;
            }
            // A value switch that stands last has nothing to read and leaves its setting as it
            // was.
            if (i + 1 >= args.size())
                continue;
            const std::string &value = args[i + 1];
            if (sw.kind != Kind::Number && sw.name != "/IP" && value.size() > kMaxSettingText) {
                problem = "the value of " + std::string(sw.name) + " is longer than " +
                          std::to_string(kMaxSettingText) + " characters";
                return CommandLineOutcome::Refused;
            }
            applyValue(s, sw.name, value);
        }
    }
    // Two arguments mean the program name and one word, so "-h" beside other switches does not ask
    // for help. The defaults have been set and the folders requested by this point.
    if (args.size() == 2 && (args[1] == "?" || args[1] == "-h" || args[1] == "--help"))
        return CommandLineOutcome::Help;
    return CommandLineOutcome::Run;
}

std::string jobFolderOf(const std::string &jobFilePath) {
    // The last "." counts only inside the file name. In "/a.b/job" the name starts at 5 and the
    // dot is at 2, so the result is "/a.b/job.d/"; "/jobs/.job" gives "/jobs/.job.d/".
    const std::size_t slash = jobFilePath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = jobFilePath.rfind('.');
    // A name that begins with its only "." (".job") has no extension.
    if (dot != std::string::npos && dot > nameStart)
        return jobFilePath.substr(0, dot) + "/";
    // The added ".d" keeps the folder's path apart from the job file's own, as one name cannot be
    // both.
    return jobFilePath + ".d/";
}

// Job number 0 is written as 1: "/jobs/job12.qpd" with 0 gives "/jobs/job12/qplog-1.html", the
// same path as for job 1.
std::string defaultLogPath(const std::string &jobFilePath, int jobNumber) {
    return jobFolderOf(jobFilePath) + "qplog-" + std::to_string(jobNumber ? jobNumber : 1) + ".html";
}

} // namespace qp::runner
