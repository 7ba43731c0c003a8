// The runner's one state.
#include "runner/runner_state.h"

namespace qp::runner {

RunnerState::~RunnerState() {
    if (InventoryFile)
        std::fclose(InventoryFile);
}

// Members are put back one by one, so a field added to RunnerState needs its own line here.
void RunnerState::reset() {
    if (InventoryFile)
        std::fclose(InventoryFile);
    // Cleared so that neither the destructor nor another reset closes the same file twice.
    InventoryFile = nullptr;
    // Assigning a new object also brings back defaults that are not zero, such as consoleVersion
    // "Unknown".
    settings = CommandLineSettings{};
    switches = RunnerSwitches{};
    job = JobDescription{};
    folderLists = FolderLists{};
    folderSelection = FolderSelection{};
    status = StatusReporting{};
    runawayMark = false;
    PerFolderTargetLogon = false;
    startTime = 0;
    processId = 0;
    processorLoad = platform::ProcessorLoadCounter{};
    engineLoggingOn = false;
    gFailed = 0;
    jobRefused = false;
    jobFileReadFailure.clear();
    totals = JobTotals{};
    itemsReportedInFolder = 0;
    endedEarlyReason.clear();
    workFolderFailure.clear();
    workFolderCheckedAt = 0;
    workFolderChecked = false;
    continuationFiles.clear();
    workFolder.clear();
    // Gives up only this state's share of the claim; the folder itself is not removed here.
    workFolderClaim.reset();
    abandonedFoldersRemoved.clear();
    jobFolder.clear();
    switchText.clear();
    parameterString.clear();
    statusPath.clear();
    terminateRequestPath.clear();
    transportFilePositions = {};
    programDate.clear();
    fileMigrator = FileMigratorCounts{};
}

RunnerState &runnerState() {
    // Built on the first call and destroyed at normal exit, where the destructor closes an
    // inventory file still open.
    static RunnerState state;
    return state;
}

} // namespace qp::runner
