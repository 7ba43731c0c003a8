// The job's result, its last status record and the clean-up.
#include "runner/job_end.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/work_area.h"
#include "qp/com_job.h"
#include "runner/runner_log.h"
#include "runner/runner_utilities.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

// Removes the job's own work folder with everything in it; the temp folder
// around it, and whatever else stands there, stays as it was.
void removeWorkFolder(const RunnerState &state) {
    RunnerLog(state, "Cleaning directory %s", state.workFolder.c_str());
    if (Status removed = platform::removeFolderTree(state.workFolder); !removed)
        RunnerLog(state, "QP Warning: %s", removed.message().c_str());
}

// What the job's failure code says, for its result line.
std::string outcomeText(int gFailed) {
    switch (gFailed) {
    case 2: return "completed";
    case 1: return "failed";
    case 3: return "failed: the source logon failed";
    case 4: return "failed: the target logon failed";
    case 6: return "was terminated on request";
    default: return "ended with failure code " + std::to_string(gFailed);
    }
}

// The inventory or logon test's lines are the run's result: they move from
// the work folder into the job folder, beside the result file, replacing
// those of an earlier run.
void keepInventory(const RunnerState &state) {
    const std::string name = "inv" + std::to_string(state.settings.jobNumber) + ".txt";
    std::error_code error;
    if (!std::filesystem::exists(state.workFolder + name, error))
        return;
    std::filesystem::rename(state.workFolder + name, state.jobFolder + name, error);
    if (error)
        RunnerLog(state, "QP Warning: cannot move %s%s to %s: %s", state.workFolder.c_str(), name.c_str(),
                  state.jobFolder.c_str(), error.message().c_str());
}

void keepRunawayCopy(const RunnerState &state) {
    SYSTEMTIME now{};
    (void)platform::fileTimeToSystemTime(platform::clock().now(), &now);
    std::string copy = state.jobFolder + "runaway" + std::to_string(now.wHour) + std::to_string(now.wMinute) + ".qpd";
    (void)CopyFileBytes(state, state.settings.jobFilePath, copy);
    RunnerLog(state, "Possible runaway error, configuration saved to %s", copy.c_str());
}

} // namespace

int resultCode(int gFailed) {
    switch (gFailed) {
    case 2: return 7;
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    case 6: return 6;
    default: return 0;
    }
}

std::string resultFilePath(const RunnerState &state) {
    const std::string &folder = state.settings.localRun ? state.settings.tempFolder : state.jobFolder;
    return folder + std::to_string(state.settings.jobNumber) + ".result";
}

void finishJobRun(RunnerState &state) {
    const CommandLineSettings &s = state.settings;
    JobStatusRecord &r = state.status.record;
    r.ElapsedSeconds = elapsedSeconds(state);
    if (state.gFailed == 0)
        state.gFailed = 2;
    RunnerLog(state, "Elapsed time: %d, gFailed=%d", r.ElapsedSeconds, state.gFailed);
    verbosePrint(state, "Finished qpcmd: Elapsed time: %d, exit code=%d\n", r.ElapsedSeconds, state.gFailed);
    r.CompletionCode = state.gFailed;
    (void)WriteSlot(state);

    int code = resultCode(state.gFailed);
    std::string number = std::to_string(s.jobNumber);
    if (!s.localRun) {
        std::string data = state.jobFolder + number + ".dat";
        (void)CopyFileBytes(state, state.workFolder + "job" + number + ".dat", data);
        verbosePrint(state, "Data file %s\n", data.c_str());
    }

    std::string resultPath = resultFilePath(state);
    if (std::FILE *result = std::fopen(resultPath.c_str(), "w")) {
        std::fprintf(result, "Completed=%d\n", code);
        std::fclose(result);
        RunnerLog(state, "Result code to daemon: %d", code);
        verbosePrint(state, "Results file %s\n", resultPath.c_str());
    }

    if (s.inventoryMode || s.logonTestMode)
        keepInventory(state);
    if (!s.verbose && !s.localRun)
        removeWorkFolder(state);
    else if (state.workFolderClaim)
        state.workFolderClaim->keepFolder(); // kept on purpose: no later run removes it

    if (state.runawayMark)
        keepRunawayCopy(state);

    // A job control file the job could not read as a whole stays, so that
    // it can be mended and run again.
    if (!s.verbose && !s.localRun && !state.jobRefused)
        (void)std::remove(s.jobFilePath.c_str());

    printJobResultLine(state);
}

std::string jobLogPath(const RunnerState &state) {
    if (!state.engineLoggingOn)
        return state.settings.logPath;
    char path[1024] = "";
    (void)com_GetGlobal(kJobLogPathSlot, path);
    return path[0] ? std::string(path) : state.settings.logPath;
}

void printJobResultLine(const RunnerState &state) {
    const JobTotals &t = state.totals;
    // A job that ended early says why; the items it never read are counted
    // whenever there are any.
    std::string outcome =
        state.endedEarlyReason.empty() ? outcomeText(state.gFailed) : "ended early (" + state.endedEarlyReason + ")";
    std::string notTried = t.notTried > 0 ? ", " + std::to_string(t.notTried) + " items not tried" : std::string();
    // The files the output went on in, which a reader must be given too.
    std::string continued;
    for (const std::string &file : state.continuationFiles)
        continued += (continued.empty() ? "; output continued in " : ", ") + file;
    terminalLine("job %d %s%s: %d folders, %d items, %d failed items%s%s; log: %s", state.settings.jobNumber,
                 outcome.c_str(), state.jobRefused ? " (the job control file must be corrected; it is kept)" : "",
                 t.folders, t.items, t.failedItems, notTried.c_str(), continued.c_str(), jobLogPath(state).c_str());
}

} // namespace qp::runner
