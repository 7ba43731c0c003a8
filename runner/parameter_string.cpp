// Building the engine's parameter string and starting the engine.
#include "runner/parameter_string.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/com_job.h"
#include "qp/com_utils.h"
#include "runner/known_switches.h"
#include "runner/runner_log.h"
#include "runner/switch_data.h"

namespace qp::runner {

namespace {

// Size of the engine's folder arguments.
constexpr std::size_t kFolderArgumentSize = 256;

// Gives one switch and its file as two closed tokens: job folder "/jobs/", user "ann", "/D320" and
// ".thr" make "/D320^/jobs/ann.thr^". The parts are joined without a separator, so the job folder
// must already be settled and end in "/".
std::string stateFileText(const RunnerState &state, const char *switchName, const char *extension) {
    return std::string(switchName) + "^" + state.jobFolder + state.settings.userName + extension + "^";
}

std::vector<char> folderArgument(const std::string &folder) {
    std::vector<char> buffer(kFolderArgumentSize, '\0');
    (void)copyToBuffer(buffer.data(), buffer.size(), folder); // the command line refused longer folders
    return buffer;
}

} // namespace

std::string dupFileText(const RunnerState &state) {
    return state.settings.dupSwitch ? stateFileText(state, "/DEDUP", ".dup") : std::string();
}

std::string syncStateFileText(const RunnerState &state) {
    if (!state.settings.syncSwitch)
        return {};
    const RunnerSwitches &s = state.switches;
    // The tests have no else, so a later hit replaces an earlier one: with d280b and d257b both
    // set, the name ends as "/D257".
    const char *name = nullptr;
    if (s.d280b)
        name = "/D280";
    if (s.d120b)
        name = "/D120";
    if (s.d303b)
        name = "/D303";
    if (s.d257b)
        name = "/D257";
    return name ? stateFileText(state, name, ".syn") : std::string();
}

std::string threadFileText(const RunnerState &state) {
    return state.settings.threadSwitch && state.switches.d320b ? stateFileText(state, "/D320", ".thr") : std::string();
}

std::string failedIdsFileText(const RunnerState &state) {
    return state.settings.errorSwitch && state.switches.d327b ? stateFileText(state, "/D327", ".err") : std::string();
}

std::string jobParameterString(const RunnerState &state) {
    // The switch text must be empty or end in "^", because "/LTEXT" follows it directly. Job 7
    // with log "/j/7.log" and no switches starts "^/JOBNO^7^/LN^/j/7.log^/LTEXT^/D254^/QPC^".
    std::string text = "^/JOBNO^" + std::to_string(state.settings.jobNumber) + "^/LN^" + state.settings.logPath + "^" +
                       state.switchText;
    text += "/LTEXT^/D254^/QPC^";
    text += dupFileText(state);
    text += syncStateFileText(state);
    text += threadFileText(state);
    text += failedIdsFileText(state);
    if (state.settings.debug)
        text += "/DEBUG^";
    return text;
}

std::string inProgressFilePath(const RunnerState &state) {
    // Outside a local run the path is right only once BuildParameterString has settled the job
    // folder.
    const std::string &folder = state.settings.localRun ? state.settings.tempFolder : state.jobFolder;
    return folder + std::to_string(state.settings.jobNumber) + ".inprogress";
}

void BuildParameterString(RunnerState &state) {
    verbosePrint(state, "Initializing Quorvane Porter\n");
    // Has to come before jobParameterString, which reads the switch text and the flags set here.
    ReadSwitchData(state);

    std::vector<char> directory(state.settings.logPath.size() + 2, '\0');
    com_ExtractFileDir(state.settings.logPath.c_str(), directory.data());
    state.jobFolder = directory.data();

    // Mode "w" empties a file left under the same job number, so it holds this process id alone.
    if (std::FILE *mark = std::fopen(inProgressFilePath(state).c_str(), "w")) {
        std::fprintf(mark, "%ld\n", state.processId);
        std::fclose(mark);
    }

    state.parameterString = jobParameterString(state);
    // The engine gets a writable copy, so state.parameterString keeps the text as built. The
    // iterator range leaves out the string's closing null, which is therefore added by hand.
    std::vector<char> parameters(state.parameterString.begin(), state.parameterString.end());
    parameters.push_back('\0');
    std::vector<char> system = folderArgument(state.settings.systemFolder);
    // This is the job's own work folder, not the temp folder of the settings.
    std::vector<char> work = folderArgument(state.workFolder);
    com_Initialize(system.data(), work.data(), parameters.data(), state.settings.programFolder.c_str());
    // RunnerLog drops lines until this is set, so the notes gathered before the start are written
    // only now.
    state.engineLoggingOn = true;
    for (const std::string &folder : state.abandonedFoldersRemoved)
        RunnerLog(state, "QP Info: removed %s, the work folder of a job that was stopped before its end",
                  folder.c_str());
    for (const std::string &name : state.settings.unknownSwitches)
        RunnerLog(state, "QP Warning: unknown switch %s ignored", name.c_str());
    for (const std::string &name : unknownSwitches(state.switchText))
        RunnerLog(state, "QP Warning: unknown switch %s ignored", name.c_str());
}

} // namespace qp::runner
