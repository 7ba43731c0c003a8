// qpcmd's main routine up to the end of the job's set-up.
#include "runner/job_setup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "platform/process_id.h"
#include "platform/work_area.h"
#include "qp/com_flow.h"
#include "qp/com_utils.h"
#include "runner/batch_commands.h"
#include "runner/command_line.h"
#include "runner/data_type_drivers.h"
#include "runner/drive_migration.h"
#include "runner/folder_list.h"
#include "runner/folder_map.h"
#include "runner/job_control_file.h"
#include "runner/job_end.h"
#include "runner/job_request_checks.h"
#include "runner/parameter_string.h"
#include "runner/runner_log.h"
#include "runner/status_reporting.h"
#include "runner/translation_table_reader.h"

namespace qp::runner {

namespace {

// The names of the jobs' own work folders: "qpcmd-job<n>-" and six
// characters.
constexpr const char *kWorkFolderPrefix = "qpcmd-job";

// After the command line: the temp folder and the job's own work folder in
// it, the process id, the processor load counter, the default log path and
// its folder, and the inventory file. False, with the reason in `problem`,
// when the work folder cannot be made.
bool prepareRun(RunnerState &state, std::string &problem) {
    CommandLineSettings &s = state.settings;
    (void)com_mkdir(s.tempFolder.c_str());
    // The work folders that killed runs left behind (of any job: a folder
    // goes only once no run holds its claim).
    state.abandonedFoldersRemoved = platform::removeAbandonedFolders(s.tempFolder, kWorkFolderPrefix);
    Result<std::string> work =
        platform::makePrivateFolder(s.tempFolder, kWorkFolderPrefix + std::to_string(s.jobNumber) + "-");
    if (!work) {
        problem = work.message();
        return false;
    }
    state.workFolder = *work;
    // Without a claim the folder is never taken for a killed run's; the
    // job runs as well.
    if (Result<platform::FolderClaim> claim = platform::FolderClaim::claim(state.workFolder))
        state.workFolderClaim = std::make_shared<platform::FolderClaim>(std::move(*claim));
    state.processId = platform::processId();
    (void)state.processorLoad.start(); // without counters the load reads 0
    if (!s.logPathGiven) {
        s.logPath = defaultLogPath(s.jobFilePath, s.jobNumber);
        (void)com_mkdir(s.logPath.substr(0, s.logPath.rfind('/') + 1).c_str());
    }
    if (s.inventoryMode || s.logonTestMode) {
        std::string path = state.workFolder + "inv" + std::to_string(s.jobNumber) + ".txt";
        state.InventoryFile = std::fopen(path.c_str(), "w");
    }
    return true;
}

void printSettings(const RunnerState &state) {
    const CommandLineSettings &s = state.settings;
    verbosePrint(state, "\nStarting qpcmd\n");
    verbosePrint(state, "Configuration file: %s\n", s.jobFilePath.c_str());
    verbosePrint(state, "Temp Directory: %s\n", s.tempFolder.c_str());
    verbosePrint(state, "System Directory: %s\n", s.systemFolder.c_str());
    verbosePrint(state, "Executable Directory: %s\n", s.programFolder.c_str());
    verbosePrint(state, "Log File: %s\n", s.logPath.c_str());
    verbosePrint(state, "Job Number: %d\n", s.jobNumber);
}

// A logon test tries the Transport File on a side of the four connector
// data types whose tag was not found; drive files take the other side's.
void useTransportFileForMissingSides(RunnerState &state) {
    for (std::size_t i = 0; i < state.transportFilePositions.size(); ++i) {
        SideSpec &side = state.job.side(kSideSections[i]);
        if (side.position == 0)
            side.position = state.transportFilePositions[i];
    }
    SideSpec &filesFrom = state.job.side(SideSection::FilesFrom);
    SideSpec &filesTo = state.job.side(SideSection::FilesTo);
    if (filesFrom.position == 0)
        filesFrom.position = filesTo.position;
    if (filesTo.position == 0)
        filesTo.position = filesFrom.position;
}

bool bothSidesFound(const RunnerState &state, SideSection source, SideSection target) {
    return state.job.side(source).position != 0 && state.job.side(target).position != 0;
}

// The data types the job enables, in their fixed order; a failed one does
// not stop the next, but a work folder that cannot take a file stops them
// all (no item of any data type could be read).
void runDataTypes(RunnerState &state) {
    const MigratingFlags &m = state.job.migrating;
    auto workFolderUsable = [&] { return state.workFolderFailure.empty(); };
    if (m.calendar && bothSidesFound(state, SideSection::CalFrom, SideSection::CalTo))
        Migrate_Cal(state);
    if (workFolderUsable() && m.contacts && bothSidesFound(state, SideSection::ABFrom, SideSection::ABTo))
        Migrate_AB(state);
    if (workFolderUsable() && m.tasks && bothSidesFound(state, SideSection::TaskFrom, SideSection::TaskTo))
        Migrate_Task(state);
    if (m.rules && bothSidesFound(state, SideSection::RulesFrom, SideSection::RulesTo))
        RunnerLog(state, "Migration of Mail Rules is not enabled");
    if (workFolderUsable() && m.email && bothSidesFound(state, SideSection::EmailFrom, SideSection::EmailTo))
        Migrate_Email(state);
    if (!workFolderUsable())
        return;
    if (state.job.side(SideSection::FilesFrom).position != 0 && state.job.side(SideSection::FilesTo).position != 0) {
        // One run for the users' drive files, one more for shared drives.
        if (m.driveFiles)
            MigrateDriveFiles(state);
        if (m.sharedDrives)
            MigrateDriveFiles(state);
    }
}

void logStartMessage(const RunnerState &state) {
    const CommandLineSettings &s = state.settings;
    const char *what = s.logonTestMode   ? "performing logon test"
                       : s.inventoryMode ? "performing inventory"
                                         : "performing migration";
    RunnerLog(state, "QP Console (version %s) %s", s.consoleVersion.c_str(), what);
}

} // namespace

std::string formatProgramDate(std::uint64_t ticks) {
    SYSTEMTIME t{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(ticks), &t))
        return {};
    if (t.wMonth > 12 || t.wDay > 31 || t.wYear > 2100) {
        t.wMonth = 1;
        t.wDay = 1;
        t.wYear = 1601;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%d", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return text;
}

std::string programFileDate(const std::string &path) {
    Result<std::uint64_t> written = platform::fileLastWriteTicks(path);
    return written.ok() ? formatProgramDate(written.value()) : std::string();
}

std::optional<int> setUpJob(RunnerState &state, const std::vector<std::string> &args) {
    // 1. The command line.
    std::string problem;
    switch (readCommandLine(state, args, problem)) {
    case CommandLineOutcome::Help:
        std::fputs(std::string(helpText()).c_str(), stdout);
        std::fflush(stdout);
        return kExitHelp;
    case CommandLineOutcome::Refused: terminalLine("%s", problem.c_str()); return kExitRefused;
    case CommandLineOutcome::Run: break;
    }
    const CommandLineSettings &s = state.settings;

    // 2-3. Folders, log path, inventory file; the verbose settings.
    if (!prepareRun(state, problem)) {
        terminalLine("job %d did not run: %s", s.jobNumber, problem.c_str());
        return kExitDidNotRun;
    }
    printSettings(state);

    // 4. The parameter string; the engine starts and the job log opens.
    BuildParameterString(state);
    RunnerLog(state, "Work folder: %s", state.workFolder.c_str());

    // 5. The status record, the status file and the stop request file of
    //    the job.
    resetStatus(state);
    std::string number = std::to_string(s.jobNumber);
    state.statusPath = state.jobFolder + number + ".status";
    state.terminateRequestPath = state.jobFolder + number + ".terminated";
    RunnerLog(state, "Running in Agent version 2 mode, status file is %s", state.statusPath.c_str());

    // 6. Where the Transport File stands in the lists of the four connector
    //    data types (a logon test falls back to it).
    for (std::size_t i = 0; i < state.transportFilePositions.size(); ++i)
        state.transportFilePositions[i] = findTagPosition(systemTagList(kSideSections[i]), "TF");

    // 7. The start message.
    logStartMessage(state);

    // 8. The job control file.
    if (!ReadJobControlFile(state)) {
        const char *reason = state.jobFileReadFailure.c_str();
        RunnerLog(state, "Unable to read config file %s: %s", s.jobFilePath.c_str(), reason);
        verbosePrint(state, "Unable to read config file %s: %s\n", s.jobFilePath.c_str(), reason);
        terminalLine("job %d did not run: unable to read config file %s: %s; log: %s", s.jobNumber,
                     s.jobFilePath.c_str(), reason, jobLogPath(state).c_str());
        return kExitDidNotRun;
    }

    // 9. The program date.
    state.programDate = programFileDate(s.programFolder + kRunnerProgramFile);

    // 10. Monitor mode: progress goes to the console's monitor; without one
    //     the job ends here.
    if (s.monitorMode && !FindMonitorWindow(state)) {
        terminalLine("job %d did not run: no migration monitor \"%s\" to report to; log: %s", s.jobNumber,
                     monitorWindowTitle(s.instanceNumber).c_str(), jobLogPath(state).c_str());
        return kExitNoMonitor;
    }

    // 11. The runner's banner.
    RunnerLog(state,
              "Started QPCmd version %s (build %d, Exe Date %s, compile time %s), process=%ld, configfile=%s, "
              "JobNo=%d",
              kRunnerVersion, kRunnerBuild, state.programDate.c_str(), __DATE__ " " __TIME__, state.processId,
              s.jobFilePath.c_str(), s.jobNumber);

    // 12. The folder lists, the folder map and the translation table;
    //     without the table, or when the job control file asks for what
    //     cannot be done, the job's data types do not run.
    ReadFolderLists(state);
    ReadFolderMap(state);
    const bool tableRead = ReadTranslationTable(state) != 0;
    const bool requestSound = checkJobRequest(state);
    if (!tableRead || !requestSound) {
        state.gFailed = 1;
        state.jobRefused = true;
    }
    return std::nullopt;
}

int runJob(RunnerState &state) {
    const CommandLineSettings &s = state.settings;
    if (state.gFailed == 0) {
        // 13-15. The batch variables and the pre-batch command, then the
        //        data types.
        runPreBatch(state);
        if (s.logonTestMode)
            useTransportFileForMissingSides(state);
        runDataTypes(state);
    }

    // 16. Clean-up, the engine's end of the job, the post-batch command.
    if (state.InventoryFile) {
        std::fclose(state.InventoryFile);
        state.InventoryFile = nullptr;
    }
    RunnerLog(state, "at CleanUp");
    verbosePrint(state, "Cleaning up\n");
    state.folderLists = FolderLists{};
    RunnerLog(state, "at FinishJob");
    (void)com_FinishJob();
    runPostBatch(state);

    // 17-18. The job's result, then a pause so that the agent reads the
    //        last status record before the process is gone.
    finishJobRun(state);
    RunnerLog(state, "Finished %s", kRunnerProgramFile);
    if (!s.monitorMode)
        platform::clock().sleepMilliseconds(kEndPauseMilliseconds);
    return state.gFailed;
}

int runQpcmd(RunnerState &state, const std::vector<std::string> &args) {
    if (std::optional<int> early = setUpJob(state, args)) {
        // A run that ends before its data types leaves no work folder
        // behind either (unless it is to be kept, as at a job's end).
        const CommandLineSettings &s = state.settings;
        if (!state.workFolder.empty() && !s.verbose && !s.localRun)
            (void)platform::removeFolderTree(state.workFolder);
        return *early;
    }
    return runJob(state);
}

} // namespace qp::runner
