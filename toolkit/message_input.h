// The parser's reader of a message file: a buffer over the caller's open
// FILE with byte reads, short push-backs, set-backs to a remembered
// position and a record of read errors.
//
// The parser reads the file once, front to back, with short look-aheads; a
// set-back (tell, then seek) goes to a position read before. Up to
// kMaxPushBack bytes just read can be pushed back. A read error ends the
// input like the end of the file and is remembered, so the caller can fail
// the item instead of using what was read.
//
// The FILE's own position runs ahead of the reader's while it buffers;
// release() sets it to the reader's position, so that a caller who goes on
// reading the file starts where the parser stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace qp::toolkit {

class MessageInput {
public:
    static constexpr std::size_t kMaxPushBack = 8;

    // `chunkSize`: bytes asked of the FILE at a time (at least 1).
    MessageInput(std::FILE *file, std::size_t chunkSize);
    ~MessageInput() = default;
    MessageInput(const MessageInput &) = delete;
    MessageInput &operator=(const MessageInput &) = delete;

    // The next byte (0..255), or -1 at the end of the input or after a read
    // error.
    int get() {
        if (position_ == end_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[position_++]);
    }
    // Steps back over the last `count` bytes read (count <= kMaxPushBack,
    // and no seek since they were read).
    void pushBack(std::size_t count = 1) { position_ -= count; }
    // The next byte without taking it, or -1.
    int peek() {
        if (position_ == end_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[position_]);
    }
    // The bytes available now without a read (at least one unless the input
    // is at its end); consume() takes some of them.
    std::string_view available() {
        if (position_ == end_)
            fill();
        return std::string_view(buffer_.get() + position_, end_ - position_);
    }
    void consume(std::size_t count) { position_ += count; }

    // The position of the next byte in the file.
    std::int64_t tell() const { return filePosition_ - static_cast<std::int64_t>(end_ - position_); }
    // Goes to a position; false (and the input counts as failed) when the
    // file cannot be positioned.
    bool seek(std::int64_t position);
    bool atEnd() { return peek() < 0; }

    // True once a read or a seek failed.
    bool failed() const { return failed_; }
    // Sets the FILE's position to this reader's.
    void release();
    std::FILE *file() const { return file_; }

private:
    bool fill();

    std::FILE *file_;
    std::size_t chunkSize_;
    std::unique_ptr<char[]> buffer_; // kMaxPushBack + chunkSize_ bytes, not zeroed
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::int64_t filePosition_ = 0; // file position of buffer_[end_]
    bool failed_ = false;
    bool atFileEnd_ = false;
};

} // namespace qp::toolkit
