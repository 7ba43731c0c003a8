// Committing files whole.
#include "platform/file_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::platform {

namespace {

std::string reason(int error) { return std::strerror(error); }

Status syncDescriptor(int fd, const std::string &what) {
    while (::fsync(fd) != 0) {
        int error = errno;
        if (error == EINTR)
            continue;
        return Status::failure("cannot flush " + what + " to disk: " + reason(error), error);
    }
    return Status::success();
}

} // namespace

Status flushToDisk(std::FILE *stream) {
    if (!stream)
        return Status::failure("no file to flush");
    if (std::fflush(stream) != 0) {
        int error = errno;
        return Status::failure("cannot write the file: " + reason(error), error);
    }
    return syncDescriptor(::fileno(stream), "the file");
}

Status flushFileToDisk(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return Status::failure("cannot open " + path + ": " + reason(error), error);
    }
    Status synced = syncDescriptor(fd, path);
    ::close(fd);
    return synced;
}

Status commitFile(const std::string &temporary, const std::string &finalPath, CommitMode mode) {
    if (mode == CommitMode::Replace) {
        if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
            int error = errno;
            return Status::failure("cannot rename " + temporary + " to " + finalPath + ": " + reason(error), error);
        }
        return Status::success();
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0)
        return Status::success();
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot rename without replacing: a new link
        // fails as well when the name is taken.
        if (::link(temporary.c_str(), finalPath.c_str()) == 0) {
            ::unlink(temporary.c_str());
            return Status::success();
        }
        error = errno;
    }
    return Status::failure("cannot rename " + temporary + " to " + finalPath + ": " + reason(error), error);
}

} // namespace qp::platform
