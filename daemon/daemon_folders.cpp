// The daemon's folders, set up once per process.
#include "daemon/daemon_folders.h"

#include <filesystem>
#include <system_error>

#include "daemon/daemon_log.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace qp::daemon {

// The object is made at the first call and shared by all callers.
DaemonFolders &daemonFolders() {
    static DaemonFolders folders;
    return folders;
}

// Assigns in place, so references taken earlier stay valid, but they then see empty paths and
// `ready` false.
void forgetDaemonFolders() { daemonFolders() = DaemonFolders(); }

namespace {

Status makeFolders(DaemonFolders &folders) {
    const std::string base = platform::folders().dataFolder();
    if (base.empty() || base.front() != '/')
        return Status::failure("the data folder is unknown (set QP_DATA_DIR or HOME)");
    // The data folder is the installation's: made (each missing level, mode
    // 0700) when it is not there, else left as it is.
    for (std::size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1)) {
        // The search starts behind the root: "/home/u/data/" is taken as "/home/", "/home/u/",
        // "/home/u/data/". A level counts only when a "/" ends it, so the base needs its closing
        // slash, also for the names appended below.
        const std::string level = base.substr(0, slash + 1);
        std::error_code error;
        if (std::filesystem::is_directory(level, error))
            continue;
        if (Status status = platform::ensurePrivateFolder(level); !status)
            return status.withContext("the daemon's folders");
    }
    DaemonFolders made;
    made.data = base + "qpcd/";
    made.stdJobs = made.data + "std_jobs/";
    made.hipriJobs = made.data + "hipri_jobs/";
    made.jobResults = made.data + "job_results/";
    made.jobLogs = made.data + "job_logs/";
    made.agentLogs = made.data + "agent_logs/";
    made.duplicates = made.data + "duplicates/";
    made.artifacts = made.data + "artifacts/";
    made.temp = made.data + "tmp/";
    // The order matters: `data` comes first because the other folders lie inside it.
    for (const std::string *folder : {&made.data, &made.stdJobs, &made.hipriJobs, &made.jobResults, &made.jobLogs,
                                      &made.agentLogs, &made.duplicates, &made.artifacts, &made.temp}) {
        if (Status status = platform::ensurePrivateFolder(*folder); !status)
            return status.withContext("the daemon's folders");
    }
    made.ready = true;
    // Stored only after the last folder succeeded; after a failure `ready` stays false and the
    // next call starts over.
    folders = made;
    return Status::success();
}

} // namespace

Status InitDaemonFolders(bool rotateLog) {
    DaemonFolders &folders = daemonFolders();
    if (!folders.ready) {
        if (Status status = makeFolders(folders); !status)
            return status;
    }
    // The log lies in the data folder, so it is rotated only once the folders exist.
    if (rotateLog)
        rotateDaemonLog();
    return Status::success();
}

} // namespace qp::daemon
