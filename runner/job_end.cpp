// The job's result, its last status record and the clean-up.
#include "runner/job_end.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "runner/runner_log.h"
#include "runner/runner_utilities.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

// Deletes the files of the folder; sub-folders and what they hold stay.
void cleanTempFolder(const RunnerState &state) {
    const std::string &folder = state.settings.tempFolder;
    RunnerLog(state, "Cleaning directory %s", folder.c_str());
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code kind;
        if (entry.is_directory(kind) && !entry.is_symlink(kind))
            continue;
        std::error_code ignored; // a file that cannot go stays, as a folder does
        std::filesystem::remove(entry.path(), ignored);
    }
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
    case 2:
        return 7;
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 6:
        return 6;
    default:
        return 0;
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
        (void)CopyFileBytes(state, s.tempFolder + "job" + number + ".dat", data);
        verbosePrint(state, "Data file %s\n", data.c_str());
    }

    std::string resultPath = resultFilePath(state);
    if (std::FILE *result = std::fopen(resultPath.c_str(), "w")) {
        std::fprintf(result, "Completed=%d\n", code);
        std::fclose(result);
        RunnerLog(state, "Result code to daemon: %d", code);
        verbosePrint(state, "Results file %s\n", resultPath.c_str());
    }

    // The temp folder is cleaned only when the job was given one of its
    // own: the default is the data folder, which holds more than this job.
    if (!s.verbose && !s.localRun && s.tempFolderGiven)
        cleanTempFolder(state);

    if (state.runawayMark)
        keepRunawayCopy(state);

    if (!s.verbose && !s.localRun)
        (void)std::remove(s.jobFilePath.c_str());
}

} // namespace qp::runner
