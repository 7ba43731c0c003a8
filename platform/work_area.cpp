// Private work folders and the check that a folder takes a file.
#include "platform/work_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/system_reason.h"

namespace qp::platform {

namespace {

// The bytes of the file the check writes: one block of the file system.
constexpr std::size_t kCheckFileSize = 4096;

} // namespace

// mkdtemp writes the chosen characters over the six X's, so it needs a writable, NUL-terminated
// copy of the pattern. The path is then read back from that buffer.
Result<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix) {
    std::string pattern = parent + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        return Result<std::string>::failure("cannot create a work folder in " + pathReason(parent, error), error);
    }
    return std::string(name.data()) + "/";
}

// Closing the descriptor drops the lock but leaves the lock file on disk. A folder still there
// afterwards therefore counts as abandoned for removeAbandonedFolders, unless keepFolder was
// called.
FolderClaim::~FolderClaim() {
    if (fd_ >= 0)
        (void)::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
FolderClaim::FolderClaim(FolderClaim &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lockPath_(std::move(other.lockPath_)) {}

FolderClaim &FolderClaim::operator=(FolderClaim &&other) noexcept {
    // Without this test, a self-move would close the descriptor and so give up the lock it is
    // meant to keep.
    if (this != &other) {
        if (fd_ >= 0)
            (void)::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        lockPath_ = std::move(other.lockPath_);
    }
    return *this;
}

Result<FolderClaim> FolderClaim::claim(const std::string &folder) {
    std::string pattern = folder + ".owner-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FolderClaim made;
    // O_CLOEXEC matters for the lock too: flock belongs to the open file, so a copy inherited by a
    // started program would keep the folder claimed after this process has ended.
    made.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (made.fd_ < 0) {
        const int error = errno;
        return Result<FolderClaim>::failure("cannot create " + pathReason(pattern, error), error);
    }
    const std::string passing = name.data();
    made.lockPath_ = folder + kOwnerLockName;
    int error = 0;
    // The lock is tied to the open file and not to its name, so it survives the rename. When flock
    // fails, the rename is not tried.
    if (::flock(made.fd_, LOCK_EX) != 0 || ::rename(passing.c_str(), made.lockPath_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        (void)::unlink(passing.c_str());
        return Result<FolderClaim>::failure("cannot lock " + pathReason(made.lockPath_, error), error);
    }
    return made;
}

// The lock itself is held until the claim is destroyed; only the name goes. The cleared path makes
// a second call do nothing.
void FolderClaim::keepFolder() {
    if (!lockPath_.empty())
        (void)::unlink(lockPath_.c_str());
    lockPath_.clear();
}

std::vector<std::string> removeAbandonedFolders(const std::string &parent, std::string_view prefix) {
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(parent, error);
    if (error)
        return removed;
    for (const auto &entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        // is_directory follows links, so a link to a folder passes it and needs the separate
        // is_symlink test.
        if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_directory(kind) || entry.is_symlink(kind))
            continue;
        const std::string folder = parent + name + "/";
        // A missing lock file makes the open fail, which is how kept and unclaimed folders are
        // skipped. LOCK_NB below makes a lock held by a running owner fail at once instead of
        // waiting for it.
        const int fd = ::open((folder + FolderClaim::kOwnerLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Held while the folder goes, so that no other run removes it too.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && removeFolderTree(folder))
            removed.push_back(folder);
        (void)::close(fd);
    }
    return removed;
}

Status removeFolderTree(const std::string &folder) {
    std::error_code error;
    (void)std::filesystem::remove_all(folder, error);
    if (error)
        return Status::failure("cannot remove " + folder + ": " + error.message(), error.value());
    return Status::success();
}

Status checkFolderTakesFile(const std::string &folder) {
    std::string pattern = folder + ".qp-check-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Status::failure("cannot create a file in " + pathReason(folder, error), error);
    }
    const std::string path = name.data();
    const std::vector<char> block(kCheckFileSize, 'q');
    int error = 0;
    std::size_t done = 0;
    // A write may take only part of the block: after 1000 of 4096 bytes, the next one starts at
    // offset 1000 with 3096 left. An interrupted write changes neither counter and is tried again.
    while (done < block.size() && error == 0) {
        const ssize_t wrote = ::write(fd, block.data() + done, block.size() - done);
        if (wrote < 0 && errno != EINTR)
            error = errno;
        else if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
    }
    // The space is taken only when the data reaches the disk.
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    // The descriptor is closed and the file removed on failure too. A close error counts only when
    // nothing failed before it, so the message names the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    (void)::unlink(path.c_str());
    if (error != 0)
        return Status::failure("cannot write " + pathReason(path, error), error);
    return Status::success();
}

} // namespace qp::platform
