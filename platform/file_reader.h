// A file opened for reading by its descriptor: bytes go straight into the
// caller's buffer, with no stream buffer and no look-up of the file's size,
// for readers that want only the first few bytes of a file.
#pragma once

#include <cstddef>
#include <string>

namespace qp::platform {

class FileReader {
public:
    // Opens `path` read-only; isOpen() is false when it cannot be opened
    // (errno says why).
    explicit FileReader(const std::string &path);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Reads up to `size` bytes into `buffer`: how many, 0 at the end of the
    // file, -1 on an error (errno says which; an interrupted read is tried
    // again).
    long read(char *buffer, std::size_t size);

private:
    int fd_ = -1;
};

} // namespace qp::platform
