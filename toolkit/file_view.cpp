// The buffered view of a caller's file.
#include "toolkit/file_view.h"

#include <cstring>

namespace qp::toolkit {

namespace {

// Bytes read ahead: first a line or two, so that a view that lives for one
// line, card or entry reads little it gives back; twice as many at each
// further read, up to the largest block.
constexpr std::size_t kLargestBlockSize = 64 * 1024;

} // namespace

// With no file, or one that cannot tell its position, buffered_ stays false and the other methods
// take their stdio or end-of-file path.
FileView::FileView(std::FILE *file) : file_(file) {
    if (!file_)
        return;
    const long start = std::ftell(file_);
    if (start < 0)
        return;
    buffered_ = true;
    base_ = start;
}

// Call only when the whole block is handed out: base_ moves on by size_ and the old bytes are
// overwritten. The block doubles only after a read that filled it (256, 512, up to 65536), so the
// first read stays small.
bool FileView::refill() {
    base_ += static_cast<long>(size_);
    index_ = 0;
    if (size_ == capacity_ && capacity_ < kLargestBlockSize) {
        capacity_ *= 2;
        grown_.resize(capacity_);
        block_ = grown_.data();
    }
    size_ = std::fread(block_, 1, capacity_, file_);
    return size_ > 0;
}

int FileView::getSlow() {
    if (!file_)
        return EOF;
    if (!buffered_)
        return std::getc(file_);
    if (!refill())
        return EOF;
    // The cast keeps a byte 0xFF distinct from EOF.
    return static_cast<unsigned char>(block_[index_++]);
}

void FileView::unget(int c) {
    if (c == EOF || !file_)
        return;
    if (!buffered_) {
        std::ungetc(c, file_);
        return;
    }
    // Only the index moves; the value of c is not stored. After sync() there is nothing to step
    // back to.
    if (index_ > 0)
        --index_;
}

// With limit 5 and no dropRest, "abcdefg" and its line feed come as "abcde", then "fg" with ended
// set. The caller must empty `out` in between: when it is already full, the call returns true
// without taking a byte of the rest.
bool FileView::readLine(std::string &out, std::size_t limit, bool dropRest, bool &ended) {
    ended = false;
    bool any = false;
    if (!buffered_) {
        int c = EOF;
        while ((c = get()) != EOF) {
            any = true;
            if (c == '\n') {
                ended = true;
                return true;
            }
            if (out.size() < limit)
                out.push_back(static_cast<char>(c));
            else if (!dropRest) {
                unget(c);
                return true;
            }
        }
        return any;
    }
    for (;;) {
        // A last line without a line feed returns true with ended false; the call after it returns
        // false.
        if (index_ == size_ && (!file_ || !refill()))
            return any;
        const char *from = block_ + index_;
        const std::size_t available = size_ - index_;
        const void *feed = std::memchr(from, '\n', available);
        const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char *>(feed) - from) : available;
        any = true;
        const std::size_t room = out.size() < limit ? limit - out.size() : 0;
        if (length > room && !dropRest) {
            out.append(from, room);
            index_ += room;
            return true;
        }
        out.append(from, std::min(length, room));
        index_ += length;
        if (feed) {
            ++index_; // the line feed
            ended = true;
            return true;
        }
    }
}

bool FileView::seek(long position) {
    if (!file_ || position < 0)
        return false;
    if (!buffered_)
        return std::fseek(file_, position, SEEK_SET) == 0;
    // The position just past the block counts as inside, since the file already stands there and
    // the next get() refills.
    if (position >= base_ && position <= base_ + static_cast<long>(size_)) {
        index_ = static_cast<std::size_t>(position - base_);
        return true;
    }
    if (std::fseek(file_, position, SEEK_SET) != 0)
        return false;
    base_ = position;
    size_ = index_ = 0;
    return true;
}

void FileView::sync() {
    if (!buffered_ || !file_)
        return;
    // When the block is used up, the file is already at the right place.
    if (index_ != size_)
        (void)std::fseek(file_, base_ + static_cast<long>(index_), SEEK_SET);
    base_ += static_cast<long>(index_);
    size_ = index_ = 0;
}

void FileView::reattach() {
    if (!buffered_ || !file_)
        return;
    // Does nothing if the caller called sync() before reading the file directly; otherwise unread
    // bytes in the block would make it seek back to the view's old position.
    sync();
    const long position = std::ftell(file_);
    if (position < 0) {
        buffered_ = false;
        return;
    }
    base_ = position;
}

} // namespace qp::toolkit
