// A buffered view of the caller's open file for the toolkit's line readers:
// bytes are taken from a block read ahead, so that a line costs a search
// for its end and a copy, not a stdio call per character, and a line read
// ahead is given back by moving an index, not by seeking the file.
//
// The caller's file keeps its meaning for the caller: sync() (and the
// view's end) sets the file to the position of the first byte the view has
// not handed out, so whoever reads the file next (the host, or a routine
// that reads it directly) continues exactly there. A file that cannot
// tell its position (a pipe) is read a byte at a time through stdio
// instead, and then nothing is read ahead.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace qp::toolkit {

class FileView {
public:
    explicit FileView(std::FILE *file);
    ~FileView() { sync(); }
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;

    std::FILE *file() const { return file_; }

    // The next byte, or EOF at the end of the file.
    int get() {
        if (index_ < size_)
            return static_cast<unsigned char>(block_[index_++]);
        return getSlow();
    }
    // Hands back the byte the last get() gave (EOF hands back nothing).
    void unget(int c);

    // Appends the bytes up to the next line feed to `out`, and takes the
    // line feed (which is not appended). At most `limit` bytes in `out`
    // (counting what it held before): with `dropRest` the rest of a longer
    // line is taken and dropped, else it stays for the next read and
    // `ended` is false. Returns false when the file was at its end (nothing
    // taken).
    bool readLine(std::string &out, std::size_t limit, bool dropRest, bool &ended);

    // Where the next byte comes from in the file; -1 when the file cannot
    // tell.
    long tell() const { return buffered_ ? base_ + static_cast<long>(index_) : std::ftell(file_); }
    // Goes back (or on) to `position` (a tell() value). False when the
    // file cannot be positioned.
    bool seek(long position);
    // Sets the file to tell() and drops what was read ahead, so that the
    // caller can read the file directly.
    void sync();
    // Goes on from wherever the file stands now (after the caller read it
    // directly since sync()).
    void reattach();

private:
    int getSlow();
    bool refill();

    // The first block: a line or two, so that a view made for one line
    // (ReadIcsLine on the caller's file) costs no allocation and reads
    // little ahead; later blocks are larger, in grown_.
    static constexpr std::size_t kFirstBlockSize = 256;

    std::FILE *file_;
    bool buffered_ = false;
    long base_ = 0; // the file position of block_[0]
    char first_[kFirstBlockSize];
    std::vector<char> grown_;
    char *block_ = first_;
    std::size_t capacity_ = kFirstBlockSize;
    std::size_t size_ = 0;  // bytes in block_
    std::size_t index_ = 0; // the next byte to hand out
};

} // namespace qp::toolkit
