// The lock file beside a shared file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qp::platform {

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
    // Without this test, moving a lock onto itself would release it. Otherwise the lock held so
    // far is released before the new one is taken over.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<FileLock> FileLock::acquire(const std::string &lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result<FileLock>::failure("cannot open lock file " + lockPath + ": " + std::strerror(errno), errno);
    // Without LOCK_NB this waits until the holder lets go; a signal that interrupts the wait only
    // starts it again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        return Result<FileLock>::failure("cannot lock " + lockPath + ": " + std::strerror(error), error);
    }
    FileLock lock;
    lock.fd_ = fd;
    return lock;
}

void FileLock::release() {
    if (fd_ >= 0) {
        (void)::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // Makes a second release(), or the destructor after one, do nothing.
    fd_ = -1;
}

} // namespace qp::platform
