// Exclusive binary files: open with flock, positioned reads and writes.
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace qp::platform {

namespace {
std::string systemReason(int error) { return std::strerror(error); }

// Tells whether the range ends within off_t without adding the two numbers, since the sum could
// wrap. The first test keeps the subtraction from going below zero. Were the limit 100, offset 90
// with length 10 would pass and length 11 would not.
bool offsetFits(std::uint64_t offset, std::size_t length) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    return offset <= limit && length <= limit - offset;
}
} // namespace

// A destructor cannot report a failed close, so a caller that needs to know calls close() itself
// first.
ExclusiveFile::~ExclusiveFile() { (void)close(); }

// The source is left with -1, so its destructor closes nothing and one object owns the descriptor.
ExclusiveFile::ExclusiveFile(ExclusiveFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ExclusiveFile &ExclusiveFile::operator=(ExclusiveFile &&other) noexcept {
    // Moving an object onto itself must not reach close(), which would give up its own descriptor
    // and lock. For another source, the file held so far is closed first and the result dropped.
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Result<ExclusiveFile> ExclusiveFile::open(const std::string &path, FileAccess access) {
    int flags = O_CLOEXEC;
    switch (access) {
    case FileAccess::ReadExisting: flags |= O_RDONLY; break;
    case FileAccess::ReadWriteExisting: flags |= O_RDWR; break;
    case FileAccess::CreateTruncate: flags |= O_RDWR | O_CREAT; break; // emptied after the lock
    }
    // Opened without waiting (a named pipe would wait for its other end),
    // then checked, then made blocking again.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0600);
    if (fd < 0) {
        int error = errno;
        return Result<ExclusiveFile>::failure("cannot open " + path + ": " + systemReason(error), error);
    }
    struct stat status {};
    // Checked on the descriptor, not the path, so the file examined is the one that was opened
    // even if the name changes meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Result<ExclusiveFile>::failure(path + " is not a regular file", NotRegularFile);
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return Result<ExclusiveFile>::failure("cannot open " + path + ": " + systemReason(error), error);
    }
    // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK instead of waiting; that case gets
    // its own message below.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result<ExclusiveFile>::failure(path + " is in use by another opener", error);
        return Result<ExclusiveFile>::failure("cannot lock " + path + ": " + systemReason(error), error);
    }
    // The old content goes only now, with the lock held; O_TRUNC among the open flags would empty
    // a file that another opener still holds.
    if (access == FileAccess::CreateTruncate && ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return Result<ExclusiveFile>::failure("cannot empty " + path + ": " + systemReason(error), error);
    }
    // From here the object owns the descriptor; the failure paths above had to close it
    // themselves.
    ExclusiveFile file;
    file.fd_ = fd;
    file.path_ = path;
    return file;
}

Result<std::size_t> ExclusiveFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0)
        return Result<std::size_t>::failure("file is not open");
    if (!offsetFits(offset, out.size()))
        return Result<std::size_t>::failure("read position beyond what a file can hold");
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked, so the loop goes on where it stopped: with 100 bytes
        // wanted at offset 40 and 30 delivered, the next call asks for 70 bytes at offset 70.
        ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            return Result<std::size_t>::failure("cannot read " + path_ + ": " + systemReason(error), error);
        }
        // The end of the file is no error here; the caller learns of it from the smaller count.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status ExclusiveFile::readExactAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    auto got = readAt(offset, out);
    if (!got)
        return got.status();
    // A short count becomes a failure naming where the data stopped: 16 bytes wanted at offset 100
    // with 10 delivered gives "ends at byte 110".
    if (*got != out.size())
        return Status::failure(path_ + " ends at byte " + std::to_string(offset + *got) + ", inside the " +
                               std::to_string(out.size()) + " bytes read at " + std::to_string(offset));
    return Status::success();
}

Status ExclusiveFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0)
        return Status::failure("file is not open");
    if (!offsetFits(offset, data.size()))
        return Status::failure("write position beyond what a file can hold");
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A pwrite that takes no bytes sets no errno, so EIO stands in for it, and trying again
        // could loop without end. Bytes written by earlier rounds stay in the file.
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            return Status::failure("cannot write " + path_ + ": " + systemReason(error), error);
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

Result<std::uint64_t> ExclusiveFile::size() const {
    if (fd_ < 0)
        return Result<std::uint64_t>::failure("file is not open");
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        int error = errno;
        return Result<std::uint64_t>::failure("cannot measure " + path_ + ": " + systemReason(error), error);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

Status ExclusiveFile::truncate(std::uint64_t length) {
    if (fd_ < 0)
        return Status::failure("file is not open");
    // Only the range matters here, hence the length of 0: a larger value would not survive the
    // cast to off_t.
    if (!offsetFits(length, 0))
        return Status::failure("length beyond what a file can hold");
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        int error = errno;
        return Status::failure("cannot cut " + path_ + ": " + systemReason(error), error);
    }
    return Status::success();
}

Status ExclusiveFile::sync() {
    if (fd_ < 0)
        return Status::failure("file is not open");
    while (fdatasync(fd_) != 0) {
        int error = errno;
        if (error == EINTR)
            continue;
        return Status::failure("cannot flush " + path_ + " to disk: " + systemReason(error), error);
    }
    return Status::success();
}

Status ExclusiveFile::close() {
    if (fd_ < 0)
        return Status::success();
    // Cleared before the close, so that even after a failure the object counts as closed and the
    // destructor does not close the same number again, which may by then belong to another file.
    int fd = std::exchange(fd_, -1);
    // Unlocked explicitly because a flock lock belongs to the open file, not to this descriptor: a
    // copy inherited by a forked child would otherwise keep it held.
    flock(fd, LOCK_UN);
    if (::close(fd) != 0) {
        int error = errno;
        return Status::failure("cannot close " + path_ + ": " + systemReason(error), error);
    }
    return Status::success();
}

} // namespace qp::platform
