// One queue folder of job files (std_jobs or hipri_jobs) as the main loop
// takes from it: the "*.job" files of a listing, in name order, one at a
// time. The folder is listed again only when the files of the last listing
// are used up, so taking a job costs the same with ten or ten thousand
// queued. A job file that must wait (its read failed, or its handler is not
// there yet) is deferred: the loop goes on with the next file and lists it
// again after the deferral, so one file never holds up the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace qp::daemon {

class JobQueueFolder {
public:
    explicit JobQueueFolder(std::string folder = {}) : folder_(std::move(folder)) {}
    const std::string &folder() const { return folder_; }

    // The name of the job file to take next, or nothing when the folder
    // holds none. A folder that is gone is made again (logged).
    std::optional<std::string> next(std::uint64_t nowMilliseconds);
    // The file given by next() left the queue (renamed, or deleted).
    void taken();
    // The file given by next() stays queued and is given again by the next
    // call (a job that waits for a slot).
    void keep() {}
    // The file given by next() stays queued and is passed over until
    // `untilMilliseconds`.
    void defer(std::uint64_t untilMilliseconds);
    // Forgets the listing, so that the next call lists the folder again.
    void forget() { pending_.clear(); }

private:
    void list(std::uint64_t nowMilliseconds);

    std::string folder_;
    std::deque<std::string> pending_;
    std::map<std::string, std::uint64_t> deferred_; // name -> until
};

} // namespace qp::daemon
