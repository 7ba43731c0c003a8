// An open C stream that closes itself: the one owner type of a FILE * in
// the system, so no early return can leak a stream. Code that must know
// whether the close of a written file succeeded releases the pointer and
// closes it itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace qp {

struct FileCloser {
    void operator()(std::FILE *file) const noexcept {
        if (file)
            std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// fopen as a FileHandle; empty when the file cannot be opened (errno says
// why).
inline FileHandle openFile(const std::string &path, const char *mode) {
    return FileHandle(std::fopen(path.c_str(), mode));
}

// Closes a file that was written: false when a write failed (the stream's
// error flag) or the close did, or when there was no file.
inline bool closeWritten(FileHandle &file) {
    std::FILE *raw = file.release();
    if (!raw)
        return false;
    const bool ok = std::ferror(raw) == 0;
    return std::fclose(raw) == 0 && ok;
}

} // namespace qp
