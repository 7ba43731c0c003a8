// A job's private work folder: made by the job inside the folder it was
// given, so that its work files can never be, overwrite or remove a file of
// someone else's there; and the check that a folder can still take a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qp::platform {

// Makes a new folder, readable by its owner only, named `prefix` and six
// random characters inside `parent` (which ends in "/"). Gives its path,
// ending in "/"; never an existing folder.
Result<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix);

// A process's claim on a private folder it made: a lock file
// (kOwnerLockName) inside it, locked (flock) by this process for as long as
// the claim lives. The system drops the lock when the process ends, however
// it ends, so a folder whose lock file nobody holds belongs to a process
// that was stopped before it could remove it.
class FolderClaim {
public:
    static constexpr const char *kOwnerLockName = "owner.lock";

    FolderClaim() = default;
    ~FolderClaim();
    FolderClaim(FolderClaim &&other) noexcept;
    FolderClaim &operator=(FolderClaim &&other) noexcept;
    FolderClaim(const FolderClaim &) = delete;
    FolderClaim &operator=(const FolderClaim &) = delete;

    // Claims `folder` (ends in "/"). The lock file is made and locked under
    // a passing name and then renamed, so it is never seen unlocked.
    static Result<FolderClaim> claim(const std::string &folder);

    // The folder stays on purpose after the process: its lock file goes, so
    // that no later run takes it for a stopped process's folder.
    void keepFolder();

private:
    int fd_ = -1;
    std::string lockPath_;
};

// Removes every folder in `parent` (ends in "/") whose name begins with
// `prefix` and whose lock file no process holds: the folders of processes
// that were stopped. A folder without a lock file (kept on purpose, or
// made by a process that has not claimed it yet) and one whose owner still
// runs are left alone. Gives the folders removed.
std::vector<std::string> removeAbandonedFolders(const std::string &parent, std::string_view prefix);

// Removes the folder and everything in it; links in it are removed, never
// followed. A folder that is not there counts as removed.
Status removeFolderTree(const std::string &folder);

// Whether the folder can take a new file of one block: one is made under a
// name nobody else has, written, forced to disk and removed. The failure
// names the file or folder and the system's reason ("No space left on
// device").
Status checkFolderTakesFile(const std::string &folder);

} // namespace qp::platform
