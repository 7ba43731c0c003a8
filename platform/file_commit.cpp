// Committing files whole.
#include "platform/file_commit.h"

#include <fcntl.h>
#include <stdio.h>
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
    // Write-back of every file starts first: ext4 then allocates them all in
    // one journal transaction, which the first fsync commits, and the
    // fsyncs after it find little left to do.
    for (const std::string &path : files_) {
        Status ignored = Status::success();
        int fd = openForFlush(path, 0, ignored);
        if (fd < 0)
            continue; // the second pass reports it
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
    std::set<std::string> folders;
    for (const std::string &path : files_) {
        Status opened = Status::success();
        int fd = openForFlush(path, 0, opened);
        if (fd < 0) {
            keep(std::move(opened));
            continue;
        }
        keep(syncDescriptor(fd, path));
        ::close(fd);
        folders.insert(folderOf(path));
    }
    for (const std::string &folder : folders) {
        Status opened = Status::success();
        int fd = openForFlush(folder, O_DIRECTORY, opened);
        if (fd < 0) {
            keep(std::move(opened));
            continue;
        }
        keep(syncDescriptor(fd, folder));
        ::close(fd);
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
