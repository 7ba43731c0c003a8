// Folders for the owner only.
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::platform {

Status ensurePrivateFolder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away, never added: 0700 stands, but
        // say it once more so a strange umask cannot leave the owner out.
        if (::chmod(path.c_str(), 0700) != 0)
            return Status::failure("cannot set the mode of " + path + ": " + std::strerror(errno), errno);
        return Status::success();
    }
    if (errno != EEXIST)
        return Status::failure("cannot create the folder " + path + ": " + std::strerror(errno), errno);
    struct stat info {};
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    if (::lstat(bare.c_str(), &info) != 0)
        return Status::failure("cannot read " + path + ": " + std::strerror(errno), errno);
    if (S_ISLNK(info.st_mode))
        return Status::failure(path + " is a symbolic link, not a folder", ELOOP);
    if (!S_ISDIR(info.st_mode))
        return Status::failure(path + " is not a folder", ENOTDIR);
    if (info.st_uid != ::geteuid())
        return Status::failure(path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")", EPERM);
    if ((info.st_mode & 07777) != 0700 && ::chmod(bare.c_str(), 0700) != 0)
        return Status::failure("cannot set the mode of " + path + ": " + std::strerror(errno), errno);
    return Status::success();
}

} // namespace qp::platform
