// A binary file held by one opener at a time: the Linux form of a file
// opened "with sharing denied". The open file carries an exclusive advisory
// lock (flock), so a second opener, in this process or another, is refused
// while the first holds it. Reads and writes name their 64-bit position, so
// the holder never depends on a shared file pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace qp::platform {

enum class FileAccess {
    ReadExisting,      // read only; the file must exist
    ReadWriteExisting, // read and write; the file must exist
    CreateTruncate     // read and write; created, or emptied once the lock is held
};

class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile &&other) noexcept;
    ExclusiveFile &operator=(ExclusiveFile &&other) noexcept;
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    // Opens `path` and takes the lock without waiting. Fails (with the
    // system error number as the code) when the file cannot be opened or
    // another opener holds it; CreateTruncate never empties a file that
    // someone else holds. New files get mode 0600.
    // Only a regular file is opened: anything else (a named pipe, a device,
    // a socket, a folder) is refused at once, without waiting for a writer
    // or a reader at its other end, with the code NotRegularFile and the
    // message "<path> is not a regular file".
    static Result<ExclusiveFile> open(const std::string &path, FileAccess access);
    static constexpr int NotRegularFile = -2;

    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    // Reads up to out.size() bytes at `offset`; fewer only at the end of
    // the file. Returns the number read.
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads exactly out.size() bytes at `offset`; a short file is a failure.
    Status readExactAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Writes all of `data` at `offset`.
    Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    // The file's current length in bytes.
    Result<std::uint64_t> size() const;
    // Cuts or extends the file to `length` bytes.
    Status truncate(std::uint64_t length);
    // Makes what was written reach the disk (fdatasync).
    Status sync();
    // Releases the lock and closes; reports a failed close (data that did
    // not reach the file). Closing a closed file succeeds.
    Status close();

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace qp::platform
