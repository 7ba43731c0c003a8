// File services of the parser's part files: open and close with checked
// writes, lengths, copies, replacement through a work file, and a line
// scan that keeps memory bounded however long a line is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "qp/message_record.h"

namespace qp::toolkit {

using qp::closeWritten;
using qp::FileHandle;
using qp::openFile;

// The part file of part `index` of the record, in `workDir`.
std::string partFilePath(const std::string &workDir, const MessageRecord &record, int index);

// A written part file's stream buffer: a stream's own is a page, a system
// call for every 4 KiB of a decoded attachment. It must outlive the stream
// (declared before it).
struct PartWriteBuffer {
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> bytes{new char[kSize]};
    void use(std::FILE *file) { (void)std::setvbuf(file, bytes.get(), _IOFBF, kSize); }
};

// The length of a file, or -1 when it cannot be found.
std::int64_t fileLength(const std::string &path);
// A length as the record's 32-bit Size (the largest value when it is more).
std::uint32_t sizeField(std::int64_t length);

// Appends the bytes of the file at `source` to `output`. Returns the bytes
// copied, or -1 when the source cannot be opened (nothing written).
std::int64_t appendFile(const std::string &source, std::FILE *output);

// Replaces `target` by `workFile` (remove, then rename). False when the
// rename failed; the work file is then removed.
bool replaceWithWorkFile(const std::string &workFile, const std::string &target);

// Splits a text that comes in chunks into lines: `onPiece` gets each line
// without its line end (LF, CR LF or a lone CR), a line longer than 64 KB
// in several pieces with `lineEnds` false for all but the last. `onPiece`
// returns false to stop. The pieces depend on where the chunks are cut only
// for such long lines: scanLines feeds 64 KB chunks, from a file or a text
// alike, so both give the same pieces for the same bytes.
class LineScanner {
public:
    using OnPiece = std::function<bool(std::string_view piece, bool lineEnds)>;
    explicit LineScanner(const OnPiece &onPiece) : onPiece_(onPiece) {}
    void feed(std::string_view chunk);
    // Hands on a last line without a line end.
    void finish();
    bool stopped() const { return stopped_; }

private:
    const OnPiece &onPiece_;
    std::string line_;
    bool afterCr_ = false;
    bool stopped_ = false;
};

// A LineScanner fed the way scanLines feeds it from a file that holds the
// same bytes (in 64 KB chunks from the start), however the caller cuts them:
// it gives the pieces scanLines would give for the file, long lines
// included. Holds at most one chunk.
class FileChunkLineScanner {
public:
    explicit FileChunkLineScanner(const LineScanner::OnPiece &onPiece) : scanner_(onPiece) {}
    void feed(std::string_view bytes);
    // Hands on what is pending and a last line without a line end.
    void finish();
    bool stopped() const { return scanner_.stopped(); }

private:
    LineScanner scanner_;
    std::string pending_;
};

// Reads the file line by line through a LineScanner. Returns false when the
// file cannot be opened.
bool scanLines(const std::string &path, const LineScanner::OnPiece &onPiece);
// The same scan over an open file, from where it stands to its end (or to
// where `onPiece` stopped it).
void scanLines(std::FILE *input, const LineScanner::OnPiece &onPiece);
// The same scan over a text in memory.
void scanTextLines(std::string_view text, const LineScanner::OnPiece &onPiece);

// A search for a pattern in a line that comes in pieces: feed the pieces of
// one line, then reset() before the next line.
class LinePatternSearch {
public:
    explicit LinePatternSearch(std::string pattern, bool ignoreCase)
        : pattern_(std::move(pattern)), ignoreCase_(ignoreCase) {}
    // True when the pattern occurs in the line so far.
    bool feed(std::string_view piece);
    void reset() { tail_.clear(); }

private:
    std::string pattern_;
    bool ignoreCase_;
    std::string tail_;
};

} // namespace qp::toolkit
