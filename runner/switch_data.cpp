// [SwitchData]: the switch text and the runner's own switches.
#include "runner/switch_data.h"

#include <vector>

#include "base/ascii.h"
#include "qp/com_utils.h"
#include "runner/control_file_reader.h"
#include "runner/runner_log.h"
#include "runner/runner_text.h"

namespace qp::runner {

namespace {

// Gathers the job file's [SwitchData] lines into one switch text with "^" between its tokens and
// applies it to the runner's settings. ReadSwitchData passes the lines to AppendSwitchLine, which
// splits them into names and values, and then gives the joined text to applyRunnerSwitches. That
// sets the plain flags first and hands the other tokens to applySwitch, each with the token after
// it as a possible value. The tokens are views into the switch text, which must not change until
// they are applied.
std::string_view trimBlanksAndTabs(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The word (up to the next blank) that starts at `at`.
std::string_view wordAt(std::string_view line, std::size_t at) {
    std::size_t end = line.find(' ', at);
    return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The first position at or after `from` where a switch word begins the line
// or follows a blank; npos when there is none.
std::size_t nextSwitchStart(std::string_view line, std::size_t from) {
    // Looking at the character before keeps a "/" inside a path such as a/b from starting a
    // switch.
    for (std::size_t at = line.find('/', from); at != std::string_view::npos; at = line.find('/', at + 1))
        if ((at == 0 || line[at - 1] == ' ') && isSwitchToken(wordAt(line, at)))
            return at;
    return std::string_view::npos;
}

// The tokens of a switch text: its pieces between "^", empty ones left out.
std::vector<std::string_view> splitTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // A closing "^" leaves `start` equal to the size for one more round, whose empty piece is
    // dropped: "/RL^" gives one token.
    while (start <= text.size()) {
        std::size_t end = text.find('^', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// Sets a flag token's flag; false when the token is no flag token.
bool applyFlagToken(RunnerSwitches &s, std::string_view token) {
    struct Flag {
        std::string_view name;
        bool RunnerSwitches::*flag;
    };
    // These switches take no value. The member pointer ties a name to its field, so a new flag
    // needs a line here and its bool.
    static constexpr Flag flags[] = {
        {"/D120B", &RunnerSwitches::d120b},
        {"/D257B", &RunnerSwitches::d257b},
        {"/D280B", &RunnerSwitches::d280b},
        {"/D303B", &RunnerSwitches::d303b},
        {"/D320B", &RunnerSwitches::d320b},
        {"/D327B", &RunnerSwitches::d327b},
        {"/UNDO", &RunnerSwitches::undo},
        {"/TTDEBUG", &RunnerSwitches::ttDebug},
        {"/RCDEBUG", &RunnerSwitches::rcDebug},
        {"/DATADEBUG", &RunnerSwitches::dataDebug},
        {"/SKIPIFNOTRANSLATION", &RunnerSwitches::skipIfNoTranslation},
        {"/SKIPIFOWNER", &RunnerSwitches::skipIfOwner},
    };
    for (const Flag &f : flags)
        if (equalsNoCase(token, f.name)) {
            s.*(f.flag) = true;
            return true;
        }
    return false;
}

// A drive folder loses one trailing "/" or "\".
std::string withoutTrailingSeparator(std::string_view folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    return std::string(folder);
}

// Runs for value tokens too; a token that matches no name changes nothing. Later switches
// overwrite earlier ones, but a text switch without a value keeps the setting it finds.
void applySwitch(RunnerState &state, std::string_view name, std::string_view value) {
    RunnerSwitches &s = state.switches;
    auto is = [&](std::string_view switchName) { return equalsNoCase(name, switchName); };
    auto text = [&](std::string &setting) {
        if (!value.empty())
            setting = std::string(value);
    };

    if (is("/RL"))
        s.reverseLogon = true;
    else if (is("/D172"))
        s.skipEmptyFolders = true;
    else if (is("/D186"))
        s.d186 = true;
    else if (is("/D264"))
        s.d264 = true;
    else if (is("/NOINVENTORY"))
        s.noInventory = true;
    else if (is("/MAILRULES"))
        s.mailRules = true;
    else if (is("/FAKESTALL"))
        s.fakeStall = true;
    else if (is("/ULMEX"))
        s.ulmex = true;
    else if (is("/LTEXT")) {
        std::string &log = state.settings.logPath;
        const char *htm = strstri(log.c_str(), ".htm", nullptr);
        if (htm) {
            // Cuts from ".htm" on, so job.htm and job.html both become job.txt. `htm` points into
            // `log` and must not be used after the resize.
            log.resize(static_cast<std::size_t>(htm - log.c_str()));
            log += ".txt";
            verbosePrint(state, "New log file: %s\n", log.c_str());
        }
    } else if (is("/RCPAUSE")) {
        int seconds = decimalValue(value);
        // Seconds become whole minutes: 150 gives 2, 30 is raised to 1, and 0 or less gives 10.
        s.rcPauseMinutes = seconds > 0 ? (seconds / 60 > 0 ? seconds / 60 : 1) : 10;
    } else if (is("/MAXATTACHSIZE"))
        s.MaxAttachSize = decimalValue(value);
    else if (is("/MAXDLIST"))
        s.MaxDList = decimalValue(value);
    else if (is("/TT") || is("/TT2"))
        text(s.translationTablePath);
    else if (is("/INCLUDE"))
        text(s.includePrefix);
    else if (is("/MSGSTORE")) {
        int store = decimalValue(value);
        s.messageStore = store < 1 ? 1 : store;
    } else if (is("/PREBATCH"))
        text(s.preBatch);
    else if (is("/POSTBATCH"))
        text(s.postBatch);
    else if (is("/BATCHVARS"))
        text(s.batchVars);
    else if (is("/RCM365REGION"))
        text(s.rcM365Region);
    else if (is("/RCM365REGION2"))
        text(s.rcM365Region2);
    else if (is("/RCOPTIONS"))
        text(s.rcOptions);
    else if (is("/FILEDATE"))
        text(s.fileDate);
    else if (is("/RCWARNINGS"))
        text(s.rcWarnings);
    else if (is("/RCMODE")) {
        std::string mode = lowerAscii(value);
        // A missing or unknown mode counts as copy and replaces a mode set earlier.
        if (mode != "copy" && mode != "move" && mode != "sync")
            mode = "copy";
        s.rcMode = mode;
        // A move changes the source drive, which a read-only scope does not permit. A later
        // /RCMODE does not narrow the scope again.
        if (mode == "move" && s.driveScope == "drive.readonly")
            s.driveScope = "drive";
    } else if (is("/SOURCEFOLDER")) {
        if (!value.empty()) {
            s.sourceFolder = withoutTrailingSeparator(value);
            // Searching from 1 passes over a leading "/": "Team/Docs/A" gives "Docs/A", while
            // "/Team" stays whole.
            std::size_t slash = s.sourceFolder.find('/', 1);
            s.sourceRootName = slash == std::string::npos ? s.sourceFolder : s.sourceFolder.substr(slash + 1);
        }
    } else if (is("/TARGETFOLDER")) {
        if (!value.empty())
            s.targetFolder = withoutTrailingSeparator(value);
    }
}

} // namespace

void AppendSwitchLine(std::string_view line, std::string &switchText) {
    // A line that holds "^" counts as already split and goes in as it stands, with no separator
    // added.
    if (line.find('^') != std::string_view::npos) {
        switchText += line;
        return;
    }
    // Text before the first switch is dropped. "/INCLUDE abc /UNDO" becomes "/INCLUDE^abc^/UNDO^":
    // the value runs from position 9 to the next switch at 13 and is trimmed.
    std::size_t at = nextSwitchStart(line, 0);
    while (at != std::string_view::npos) {
        std::string_view name = wordAt(line, at);
        std::size_t valueStart = at + name.size() + 1; // after the blank that ends the switch
        std::size_t next = valueStart < line.size() ? nextSwitchStart(line, valueStart) : std::string_view::npos;
        std::string_view value;
        // A switch that ends the line puts valueStart one past the size, where substr would throw.
        if (valueStart < line.size())
            value = trimBlanksAndTabs(
                line.substr(valueStart, next == std::string_view::npos ? std::string_view::npos : next - valueStart));
        switchText.append(name).append("^");
        if (!value.empty())
            switchText.append(value).append("^");
        at = next;
    }
}

void applyRunnerSwitches(RunnerState &state, std::string_view switchText) {
    std::vector<std::string_view> tokens;
    // Flags are taken out first, so one standing between a switch and its value does not part
    // them: in "/INCLUDE^/UNDO^abc^", abc still goes to /INCLUDE.
    for (std::string_view token : splitTokens(switchText))
        if (!applyFlagToken(state.switches, token))
            tokens.push_back(token);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string_view value;
        if (i + 1 < tokens.size() && !isSwitchToken(tokens[i + 1]))
            value = tokens[i + 1];
        applySwitch(state, tokens[i], value);
    }
}

void ReadSwitchData(RunnerState &state) {
    state.switchText.clear();
    JobFileReader reader;
    // Without the file or the section, the switch text stays empty and the switches keep their
    // values.
    if (!reader.open(state.settings.jobFilePath) || !reader.findLine("[SwitchData]"))
        return;
    std::string line;
    while (fgets_terminate(reader, line, kSwitchLineLimit, &state.job) != LineRead::End) {
        if (!line.empty() && line[0] == '[')
            break;
        // The blank belongs to the test: "/D 5" is left out, "/D172" is kept.
        if (startsWithNoCase(line, "/D ") || startsWithNoCase(line, "/S "))
            continue;
        AppendSwitchLine(line, state.switchText);
    }
    // applySwitch has no branch for /QPLT, so the token sets nothing here and simply stays in the
    // switch text.
    if (state.settings.logTextFlag)
        state.switchText += "/QPLT^";
    applyRunnerSwitches(state, state.switchText);
}

} // namespace qp::runner
