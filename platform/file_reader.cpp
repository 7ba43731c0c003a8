// FileReader over open(2) and read(2).
#include "platform/file_reader.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace qp::platform {

FileReader::FileReader(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileReader::~FileReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

long FileReader::read(char *buffer, std::size_t size) {
    if (fd_ < 0) {
        // No system call runs on this path, so errno is set by hand to keep the promise that -1
        // comes with a reason.
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        // A short read is returned as it is; errno counts only when the result is negative.
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

} // namespace qp::platform
