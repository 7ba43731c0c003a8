// The job's status file held open for appending.
#include "runner/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qp::runner {

StatusFileAppender::~StatusFileAppender() { close(); }

StatusFileAppender::StatusFileAppender(StatusFileAppender &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {}

StatusFileAppender &StatusFileAppender::operator=(StatusFileAppender &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

void StatusFileAppender::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool StatusFileAppender::openAt(const std::string &path) {
    close();
    // Mode 0666 less the umask, as a stream opened for appending creates it.
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = path;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    return true;
}

bool StatusFileAppender::holdsFileAt(const std::string &path) const {
    if (fd_ < 0 || path_ != path)
        return false;
    // The path must still name the file held: one removed, moved away or
    // replaced since the last record is left for a file at the path.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

bool StatusFileAppender::append(const std::string &path, const void *bytes, std::size_t size) {
    if (!holdsFileAt(path) && !openAt(path))
        return false;
    const auto *at = static_cast<const unsigned char *>(bytes);
    std::size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close();
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace qp::runner
