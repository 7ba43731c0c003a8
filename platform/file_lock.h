// A lock that jobs sharing one file take around reading and replacing it: an
// exclusive advisory lock (flock) on a lock file beside it. The lock is on
// its own file, not on the shared file, because the shared file is replaced
// by rename and a lock on the old one would guard nothing. The system drops
// the lock when the holder ends, however it ends.
#pragma once

#include <string>

#include "base/result.h"

namespace qp::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Opens (creating with mode 0600, never through a symbolic link) the
    // lock file `lockPath` and waits for its exclusive lock. The failure
    // names the file and the system's reason.
    static Result<FileLock> acquire(const std::string &lockPath);

    bool held() const { return fd_ >= 0; }
    // Releases the lock; the lock file stays for the next holder.
    void release();

private:
    int fd_ = -1;
};

} // namespace qp::platform
