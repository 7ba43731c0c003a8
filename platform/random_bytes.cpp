// Random bytes through getrandom(2).
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qp::platform {

// Calls getrandom until the span is full; an empty span succeeds at once.
Status randomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in.
            int error = n < 0 ? errno : EIO;
            return Status::failure(std::string("the system's random generator failed: ") + std::strerror(error), error);
        }
        // A call may fall short: 256 of 300 bytes leaves 44 to fetch.
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

} // namespace qp::platform
