// Where the RTF reader takes its bytes from: a small source that hands out
// up to a given number of bytes per read, so the reader can be fed from a
// stream, a text, or (in tests) one byte at a time.
#pragma once

#include <cstddef>
#include <istream>
#include <string_view>

namespace rtf {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `most` bytes into `into` and returns how many; 0 means the
    // input has ended, or could not be read any further (the reader treats a
    // read error as the end of its input).
    virtual std::size_t read(char *into, std::size_t most) = 0;
};

// A source over a standard input stream. A stream that fails (a read error
// of its buffer sets its bad bit) ends the input where it failed.
class StreamByteSource : public ByteSource {
public:
    explicit StreamByteSource(std::istream &stream) : stream_(stream) {}
    std::size_t read(char *into, std::size_t most) override;

private:
    std::istream &stream_;
};

// A source over a text held in memory; the text must outlive the source.
class TextByteSource : public ByteSource {
public:
    explicit TextByteSource(std::string_view text) : text_(text) {}
    std::size_t read(char *into, std::size_t most) override;

private:
    std::string_view text_;
};

} // namespace rtf
