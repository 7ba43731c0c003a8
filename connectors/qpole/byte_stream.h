// A byte stream over chunks of any size: what the contact CSV and the
// nickname-cache readers take their bytes from, so that their parsing is
// the same for a file, a converted file and a buffer in memory (tests and
// fuzz targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::qpole {

// Fills `buffer` with up to `size` bytes; 0 at the end of the input.
using ChunkReader = std::function<std::size_t(char *buffer, std::size_t size)>;

// Chunks of an open file (read with fread).
ChunkReader fileChunks(std::FILE *file);
// Chunks of a text that must outlive the reader.
ChunkReader memoryChunks(std::string_view bytes);
// The UTF-8 form of UTF-16 chunks (little-endian, or big-endian when
// `bigEndian`): a character split between chunks waits for the next one.
ChunkReader utf16ToUtf8Chunks(ChunkReader utf16, bool bigEndian);

class ByteStream {
public:
    explicit ByteStream(ChunkReader read, std::size_t chunkSize = 65536);
    // The next byte (0-255), or -1 at the end.
    int get() {
        if (at_ == end_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[at_++]);
    }
    // The next byte without taking it, or -1 at the end.
    int peek() {
        if (at_ == end_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[at_]);
    }
    // Appends up to `count` bytes to `out`; returns how many there were.
    std::size_t read(std::string &out, std::uint64_t count);
    // Passes over up to `count` bytes; returns how many there were.
    std::uint64_t skip(std::uint64_t count);
    // Bytes taken so far.
    std::uint64_t position() const { return consumed_ + at_; }

private:
    bool fill();
    ChunkReader read_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0; // bytes of the chunks before the current one
};

} // namespace qp::qpole
