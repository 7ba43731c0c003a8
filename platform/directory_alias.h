// A short path for a directory whose own path may be longer than a caller's
// fixed path buffer can hold (the engine's exports that hand back a path
// take 512-byte buffers, while Linux paths run to 4,096 bytes): the
// directory is held open and named through the process's own descriptor
// list, "/proc/self/fd/<n>/", for as long as the alias lives. Everything
// that goes through the alias happens in the directory itself.
#pragma once

#include <string>

#include "base/result.h"

namespace qp::platform {

class DirectoryAlias {
public:
    // Holds `directory` open; the failure names it and the system's reason.
    static Result<DirectoryAlias> open(const std::string &directory);

    DirectoryAlias(DirectoryAlias &&other) noexcept;
    DirectoryAlias &operator=(DirectoryAlias &&other) noexcept;
    DirectoryAlias(const DirectoryAlias &) = delete;
    DirectoryAlias &operator=(const DirectoryAlias &) = delete;
    ~DirectoryAlias();

    // "/proc/self/fd/<n>/": a path that names the directory, ending in "/".
    const std::string &path() const { return path_; }

private:
    DirectoryAlias(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

} // namespace qp::platform
