// Short aliases of directories through /proc/self/fd.
#include "platform/directory_alias.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qp::platform {

Result<DirectoryAlias> DirectoryAlias::open(const std::string &directory) {
    // O_PATH yields a descriptor that only marks the place, so no read permission on the directory
    // is needed. O_DIRECTORY rejects anything else, and O_CLOEXEC keeps the descriptor from
    // passing to executed programs.
    const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since building the message could change errno.
        const int error = errno;
        return Result<DirectoryAlias>::failure("cannot open the folder " + directory + ": " + std::strerror(error),
                                               error);
    }
    return DirectoryAlias(fd, "/proc/self/fd/" + std::to_string(fd) + "/");
}

// Leaves -1 behind, so the moved-from object's destructor closes nothing.
DirectoryAlias::DirectoryAlias(DirectoryAlias &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DirectoryAlias &DirectoryAlias::operator=(DirectoryAlias &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

DirectoryAlias::~DirectoryAlias() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace qp::platform
