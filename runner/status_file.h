// The job's status file held open for appending. Each record goes in with
// one write at the file's end (the file is opened for appending), so a
// reader of the growing file sees whole records as before, while the job
// no longer opens, positions and closes the file for every record.
//
// The file is opened at the first record and kept. Before each record the
// path is looked up (one stat): when it changed, or no longer names the
// file held (the file was removed, moved away or replaced since the last
// record), the file at the path is opened or made, as when the file was
// opened for each record. A file that cannot be opened or written is
// closed; the next record tries again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace qp::runner {

class StatusFileAppender {
public:
    StatusFileAppender() = default;
    ~StatusFileAppender();
    StatusFileAppender(StatusFileAppender &&other) noexcept;
    StatusFileAppender &operator=(StatusFileAppender &&other) noexcept;
    StatusFileAppender(const StatusFileAppender &) = delete;
    StatusFileAppender &operator=(const StatusFileAppender &) = delete;

    // Appends `size` bytes to the file at `path` (created when missing).
    // False when the file cannot be opened or the bytes were not all
    // written.
    bool append(const std::string &path, const void *bytes, std::size_t size);
    void close();

private:
    bool openAt(const std::string &path);
    bool holdsFileAt(const std::string &path) const;

    int fd_ = -1;
    std::string path_;
    // The file held, to tell whether the path still names it.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace qp::runner
