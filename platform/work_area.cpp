// Private work folders and the check that a folder takes a file.
#include "platform/work_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/system_reason.h"

namespace qp::platform {

namespace {

// The bytes of the file the check writes: one block of the file system.
constexpr std::size_t kCheckFileSize = 4096;

} // namespace

Result<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix) {
    std::string pattern = parent + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        const int error = errno;
        return Result<std::string>::failure("cannot create a work folder in " + pathReason(parent, error), error);
    }
    return std::string(name.data()) + "/";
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
    if (::close(fd) != 0 && error == 0)
        error = errno;
    (void)::unlink(path.c_str());
    if (error != 0)
        return Status::failure("cannot write " + pathReason(path, error), error);
    return Status::success();
}

} // namespace qp::platform
