// Writing a job's outcome lines.
#include "daemon/job_outcome_file.h"

#include <cstdio>

#include "daemon/agent_wire.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/file_commit.h"

namespace qp::daemon {

// Composes a job's outcome lines and puts them on disk so that the final name never shows part of
// them: the text goes to a ".tmp" file, is flushed and closed, and only then replaces the final
// file, with one Status carried through the steps.
std::string jobOutcomeText(std::int32_t completed, const std::string &host) {
    return "Completed=" + std::to_string(completed) + "\nDaemonBuild=" + std::to_string(kDaemonBuild) +
           "\nHost=" + host + "\n";
}

Status writeJobOutcomeFile(std::int32_t job, std::int32_t completed, const std::string &host) {
    const std::string path = daemonFolders().jobResults + std::to_string(job) + ".out";
    const std::string temporary = path + ".tmp";
    const std::string text = jobOutcomeText(completed, host);
    Status written = Status::success();
    std::FILE *file = std::fopen(temporary.c_str(), "wbe");
    if (!file) {
        written = Status::failure("cannot create " + temporary);
    } else {
        const bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        written = platform::flushToDisk(file);
        // The close comes first in the condition, so the file is closed even after a short write.
        if (std::fclose(file) != 0 || !whole)
            written = Status::failure("cannot write " + temporary);
    }
    // Skipped after any failure above, so an incomplete temporary file never replaces an earlier
    // outcome.
    if (written)
        written = platform::commitFile(temporary, path, platform::CommitMode::Replace);
    if (!written) {
        std::remove(temporary.c_str());
        DaemonLog("Unable to write job outcome file %s: %s", path.c_str(), written.message().c_str());
    }
    return written;
}

} // namespace qp::daemon
