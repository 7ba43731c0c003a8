// Whole appends to the writer's output files.
#include "connectors/qpole/output_append.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::qpole {

// Appends a text to an open output file by calling write until every byte is out, since one call
// may take only part. The size found by the first lseek is where a failed append is truncated to.
// The shorter overload discards that size.
bool appendWhole(std::FILE *file, std::string_view text, off_t &start, int &error) {
    const int fd = ::fileno(file);
    start = ::lseek(fd, 0, SEEK_END);
    if (start < 0) {
        error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write returning 0 sets no errno, so EIO is reported in its place.
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            (void)::ftruncate(fd, start);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool appendWhole(std::FILE *file, std::string_view text, int &error) {
    off_t start = 0;
    return appendWhole(file, text, start, error);
}

void closeFile(std::FILE *&file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

std::string reasonOf(int error) { return std::strerror(error); }

} // namespace qp::qpole
