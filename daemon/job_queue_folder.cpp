// Taking job files from a queue folder in name order.
#include "daemon/job_queue_folder.h"

#include "daemon/daemon_log.h"
#include "platform/directory_search.h"
#include "platform/private_folder.h"

namespace qp::daemon {

// Hands out job file names from a cached listing and lists the folder again only when that cache
// is empty. The front of pending_ is the current file: next() shows it without removing it, and
// taken() or defer() must follow to move on. A deferred name is looked at again only at a later
// listing, so its wait may last longer than asked.
std::optional<std::string> JobQueueFolder::next(std::uint64_t nowMilliseconds) {
    if (pending_.empty())
        list(nowMilliseconds);
    if (pending_.empty())
        return std::nullopt;
    return pending_.front();
}

void JobQueueFolder::taken() {
    if (!pending_.empty()) {
        deferred_.erase(pending_.front());
        pending_.pop_front();
    }
}

void JobQueueFolder::defer(std::uint64_t untilMilliseconds) {
    if (pending_.empty())
        return;
    deferred_[pending_.front()] = untilMilliseconds;
    pending_.pop_front();
}

void JobQueueFolder::list(std::uint64_t nowMilliseconds) {
    auto found = platform::searchDirectory(folder_, "*.job");
    if (!found.ok()) {
        if (found.status().code() == platform::DirectoryNotFound) {
            if (Status made = platform::ensurePrivateFolder(folder_); made)
                DaemonLog("Queue folder %s was missing and has been made again", folder_.c_str());
            else
                DaemonLog("Queue folder %s is missing and cannot be made: %s", folder_.c_str(), made.message().c_str());
        } else {
            DaemonLog("Cannot list queue folder %s: %s", folder_.c_str(), found.message().c_str());
        }
        // deferred_ stays untouched here, so a failed listing does not cut any wait short.
        return;
    }
    std::map<std::string, std::uint64_t> stillDeferred;
    for (const platform::DirectoryEntry &entry : *found) {
        // Only plain files are jobs: a folder, a pipe or a device of that
        // name is no file the console wrote.
        if (entry.isDirectory || entry.isSpecial || entry.isBrokenLink || entry.isHidden)
            continue;
        const auto deferred = deferred_.find(entry.name);
        // A file deferred until 5000 is passed over at 4999 and queued again at 5000.
        if (deferred != deferred_.end() && deferred->second > nowMilliseconds) {
            stillDeferred.insert(*deferred);
            continue;
        }
        pending_.push_back(entry.name);
    }
    // Keeps only waits that still run for files still present, so the map does not grow with names
    // that are gone.
    deferred_ = std::move(stillDeferred);
}

} // namespace qp::daemon
