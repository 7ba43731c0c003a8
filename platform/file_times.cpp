// The time stamps of files, through stat and utimensat.
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/filetime.h"

namespace qp::platform {

namespace {
// Takes errno before building the message can change it, so it has to be called directly after the
// call that failed.
Status systemFailure(const std::string &what, const std::string &path) {
    int error = errno;
    return Status::failure(what + " " + path + ": " + std::strerror(error), error);
}
} // namespace

Result<std::uint64_t> fileLastWriteTicks(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return systemFailure("cannot read the time of", path);
    // A tick is 100 nanoseconds, so the remainder is dropped: 1,234 ns adds 12 ticks.
    return ticksFromUnixSeconds(st.st_mtim.tv_sec) + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

Status setFileTimes(const std::string &path, std::uint64_t ticks) {
    if (ticks < kUnixEpochTicks)
        return Status::failure("cannot set the time of " + path + " before 1970");
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unixSecondsFromTicks(ticks));
    // The ticks beyond the whole second, as nanoseconds: 5 ticks left over give 500.
    times[0].tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
    // Entry 0 is the last-access time and entry 1 the last-write time.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return systemFailure("cannot set the time of", path);
    return Status::success();
}

} // namespace qp::platform
