// Taking cancel requests out of the queue folders.
#include "daemon/cancel_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/host_zip.h"
#include "daemon/kill_points.h"

namespace qp::daemon {

namespace {

constexpr std::string_view kRequestSuffix = ".canceled";
constexpr std::chrono::seconds kRecentChange{2};

struct CancelRequest {
    std::string path;
    std::int32_t job = 0;
};

// The numbers already listed (a request taken again after a stop is not
// listed twice).
std::set<std::int32_t> listedJobs(const std::string &list) {
    std::set<std::int32_t> jobs;
    std::FILE *file = std::fopen(list.c_str(), "re");
    if (!file)
        return jobs;
    long number = 0;
    while (std::fscanf(file, "%ld", &number) == 1)
        jobs.insert(static_cast<std::int32_t>(number));
    std::fclose(file);
    return jobs;
}

// The request files of `folder` in name order, when the folder changed
// since `seen` (which is then updated).
std::vector<std::string> requestFiles(const std::string &folder, std::filesystem::file_time_type &seen) {
    std::error_code error;
    const std::filesystem::file_time_type changed = std::filesystem::last_write_time(folder, error);
    // A folder time is as coarse as the clock tick, so a file made in the
    // tick of the last look leaves it as it was: a time that recent is no
    // proof of no change.
    if (error || (changed == seen && std::filesystem::file_time_type::clock::now() - changed > kRecentChange))
        return {};
    // Taken before the listing: a request written during it is seen next time.
    seen = changed;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= kRequestSuffix.size() ||
            name.compare(name.size() - kRequestSuffix.size(), kRequestSuffix.size(), kRequestSuffix) != 0)
            continue;
        std::error_code kindError;
        if (!entry.is_regular_file(kindError))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void removeQueuedJob(const std::string &path) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        DaemonLog("Cannot delete %s: %s", path.c_str(), std::strerror(errno));
}

} // namespace

void ScanCanceledJobs(DaemonLoopState &state) {
    const DaemonFolders &folders = daemonFolders();
    struct Queue {
        const std::string &folder;
        std::filesystem::file_time_type &seen;
        const char *kind;
    };
    const Queue queues[] = {{folders.hipriJobs, state.hipriCancelScanTime, "hipri"},
                            {folders.stdJobs, state.standardCancelScanTime, "standard"}};
    std::vector<CancelRequest> requests;
    std::vector<std::string> unnumbered;
    for (const Queue &queue : queues) {
        for (const std::string &name : requestFiles(queue.folder, queue.seen)) {
            const std::int32_t job = jobNumberOfName(name);
            if (job <= 0)
                unnumbered.push_back(queue.folder + name);
            else
                requests.push_back({queue.folder + name, job});
        }
    }
    for (const std::string &path : unnumbered) {
        // Nothing to cancel; kept, it would be looked at on every pass.
        DaemonLog("Cancel request %s names no job number; removed", path.c_str());
        removeQueuedJob(path);
    }
    if (requests.empty())
        return;

    const std::string list = folders.temp + kCancelListName;
    std::set<std::int32_t> listed = listedJobs(list);
    std::FILE *file = std::fopen(list.c_str(), "ae");
    if (!file) {
        DaemonLog("Cannot open %s: %s", list.c_str(), std::strerror(errno));
        return;
    }
    bool written = true;
    for (const CancelRequest &request : requests) {
        if (listed.insert(request.job).second)
            written = std::fprintf(file, "%d\n", request.job) > 0 && written;
        DaemonLog(request.path.rfind(folders.hipriJobs, 0) == 0 ? "Found request to cancel hipri job %d"
                                                                : "Found request to cancel standard job %d",
                  request.job);
    }
    written = std::fclose(file) == 0 && written;
    if (!written) {
        // The requests stay for the next scan.
        DaemonLog("Cannot write %s: %s", list.c_str(), std::strerror(errno));
        state.hipriCancelScanTime = {};
        state.standardCancelScanTime = {};
        return;
    }
    // The job files go first: a stop from here on finds the requests again.
    for (const CancelRequest &request : requests) {
        removeQueuedJob(folders.hipriJobs + std::to_string(request.job) + ".job");
        removeQueuedJob(folders.stdJobs + std::to_string(request.job) + ".job");
    }
    state.highPriorityQueue.forget();
    state.standardQueue.forget();
    killPoint(kKillPointCancelListed);
    DaemonLog("Found %d canceled jobs", static_cast<int>(requests.size()));
    state.cancellationPending = true;
    bool everySlot = true;
    for (std::size_t n = 0; n < state.config.hosts.size(); ++n)
        everySlot = putFileIntoHostZip(hostZipPath(n), list, kCancelListName).ok() && everySlot;
    if (!everySlot) {
        // The requests stay, so the next scan tries the slots again.
        state.hipriCancelScanTime = {};
        state.standardCancelScanTime = {};
        return;
    }
    for (const CancelRequest &request : requests)
        removeQueuedJob(request.path);
}

} // namespace qp::daemon
