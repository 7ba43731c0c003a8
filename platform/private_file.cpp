// Owner-only files for secrets.
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qp::platform {

std::FILE *createPrivateFile(const std::string &path) { return createPrivateFile(path, 0600); }

std::FILE *createPrivateFile(const std::string &path, unsigned mode) {
    mode &= 0700;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return nullptr;
    // An existing file keeps its mode through O_CREAT; narrow it.
    if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "w");
    if (!file) {
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace qp::platform
