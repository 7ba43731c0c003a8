// Committing files whole.
#include "platform/file_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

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

// Opens `path` for flushing (a file or a folder); -1 with `status` set.
int openForFlush(const std::string &path, int flags, Status &status) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        int error = errno;
        status = Status::failure("cannot open " + path + ": " + reason(error), error);
    }
    return fd;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

void UnflushedFiles::add(const std::string &path, std::uint64_t bytes) {
    files_.push_back(path);
    bytes_ += bytes;
}

bool UnflushedFiles::full() const { return files_.size() >= kFileLimit || bytes_ >= kByteLimit; }

Status UnflushedFiles::flush() {
    Status first = Status::success();
    auto keep = [&first](Status status) {
        if (first.ok() && !status.ok())
            first = std::move(status);
    };
    auto syncPath = [&keep](const std::string &path, int flags, bool wholeFileSystem) {
        Status opened = Status::success();
        int fd = openForFlush(path, flags, opened);
        if (fd < 0) {
            keep(std::move(opened));
            return;
        }
        if (!wholeFileSystem) {
            keep(syncDescriptor(fd, path));
        } else if (::syncfs(fd) != 0) {
            int error = errno;
            keep(Status::failure("cannot flush the file system of " + path + " to disk: " + reason(error), error));
        }
        ::close(fd);
    };
    if (files_.size() <= kSyncEachUpTo) {
        // A few files: each, then each folder that holds one.
        std::set<std::string> folders;
        for (const std::string &path : files_) {
            syncPath(path, 0, false);
            folders.insert(folderOf(path));
        }
        for (const std::string &folder : folders)
            syncPath(folder, O_DIRECTORY, false);
    } else {
        // Many files: every fsync waits for a journal commit and a flush of
        // the disk's cache, a few milliseconds each, while one syncfs per
        // file system puts all of them, their folders and the renames on
        // disk with one. Each file is looked up in its folder, which is
        // opened once for the run of files it holds (the writers note the
        // files of one folder one after another), so that a file gone
        // since its commit is still reported by name.
        std::set<dev_t> devices;
        std::string folder;
        int folderFd = -1;
        int folderError = 0;
        for (const std::string &path : files_) {
            if (std::string of = folderOf(path); folderFd < 0 || of != folder) {
                if (folderFd >= 0)
                    ::close(folderFd);
                folder = std::move(of);
                folderFd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
                folderError = folderFd < 0 ? errno : 0;
            }
            const std::size_t slash = path.find_last_of('/');
            const char *name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
            struct stat status {};
            if (folderFd < 0 || ::fstatat(folderFd, name, &status, 0) != 0) {
                int error = folderFd < 0 ? folderError : errno;
                keep(Status::failure("cannot flush " + path + " to disk: " + reason(error), error));
                continue;
            }
            if (devices.insert(status.st_dev).second && ::syncfs(folderFd) != 0) {
                int error = errno;
                keep(
                    Status::failure("cannot flush the file system of " + folder + " to disk: " + reason(error), error));
            }
        }
        if (folderFd >= 0)
            ::close(folderFd);
    }
    files_.clear();
    bytes_ = 0;
    return first;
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
