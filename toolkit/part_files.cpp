// File services of the parser's part files.
#include "toolkit/part_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {
// The read size of the file services, and the longest piece of a line that
// a line scan hands on at once.
constexpr std::size_t kChunkSize = 64 * 1024;
} // namespace

std::string partFilePath(const std::string &workDir, const MessageRecord &record, int index) {
    return qp::record::partFileName(workDir, qp::record::get(record.Fields.MessageNumber), index);
}

// The error_code overload keeps file_size from throwing, so a missing file comes back as -1, while
// an existing empty file gives 0.
std::int64_t fileLength(const std::string &path) {
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error)
        return -1;
    return static_cast<std::int64_t>(length);
}

// Clamps instead of wrapping: the -1 of a failed fileLength becomes 0, and a length of 5000000000
// becomes 4294967295.
std::uint32_t sizeField(std::int64_t length) {
    if (length <= 0)
        return 0;
    if (length > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(length);
}

// An empty source returns 0, which callers can tell from the -1 of a source that did not open. The
// output stays open and belongs to the caller.
std::int64_t appendFile(const std::string &source, std::FILE *output) {
    FileHandle input = openFile(source, "rb");
    if (!input)
        return -1;
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    std::int64_t total = 0;
    while (true) {
        std::size_t n = std::fread(chunk.get(), 1, kChunkSize, input.get());
        if (n == 0)
            break;
        std::fwrite(chunk.get(), 1, n, output);
        total += static_cast<std::int64_t>(n);
    }
    return total;
}

bool replaceWithWorkFile(const std::string &workFile, const std::string &target) {
    // The old target goes first because rename does not replace an existing file on every platform
    // (Windows refuses). The result of remove is ignored, so a target that does not exist yet is
    // no error.
    std::remove(target.c_str());
    if (std::rename(workFile.c_str(), target.c_str()) != 0) {
        std::remove(workFile.c_str());
        return false;
    }
    return true;
}

// Collects the current line in line_ across calls and hands it on at its line end. Once onPiece_
// has returned false, stopped_ makes every later call do nothing.
void LineScanner::feed(std::string_view chunk) {
    if (stopped_)
        return;
    std::size_t i = 0;
    const std::size_t n = chunk.size();
    if (afterCr_ && n > 0 && chunk[0] == '\n')
        i = 1; // the LF of a CR LF cut between two chunks
    afterCr_ = false;
    while (i < n) {
        std::size_t start = i;
        while (i < n && chunk[i] != '\n' && chunk[i] != '\r')
            ++i;
        line_.append(chunk.data() + start, i - start);
        if (i == n) {
            // This test runs only where a chunk ends inside a line, so a piece can exceed
            // kChunkSize: 65535 bytes held from one chunk plus a full chunk without a line end
            // give a piece of 131071. Shorter rests wait in line_ for the next chunk.
            if (line_.size() >= kChunkSize) {
                if (!onPiece_(line_, false)) {
                    stopped_ = true;
                    return;
                }
                line_.clear();
            }
            break;
        }
        if (chunk[i] == '\r') {
            if (i + 1 < n && chunk[i + 1] == '\n')
                ++i;
            else if (i + 1 == n)
                afterCr_ = true;
        }
        ++i;
        if (!onPiece_(line_, true)) {
            stopped_ = true;
            return;
        }
        line_.clear();
    }
}

// Text that ended with a line end leaves line_ empty, so "a\n" gives one line and not a second,
// empty one. Setting stopped_ makes a repeated finish() harmless.
void LineScanner::finish() {
    if (!stopped_ && !line_.empty())
        onPiece_(line_, true);
    stopped_ = true;
}

void FileChunkLineScanner::feed(std::string_view bytes) {
    while (!bytes.empty() && !scanner_.stopped()) {
        // pending_ is below kChunkSize at the start of each round, so take is at least 1 and the
        // loop advances. With 65000 bytes pending and 1000 arriving, 536 complete the chunk and
        // 464 start the next.
        const std::size_t take = std::min(bytes.size(), kChunkSize - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() == kChunkSize) {
            scanner_.feed(pending_);
            pending_.clear();
        }
    }
}

void FileChunkLineScanner::finish() {
    // The short last chunk must reach the scanner before scanner_.finish(), which ignores whatever
    // is fed after it.
    if (!pending_.empty())
        scanner_.feed(pending_);
    pending_.clear();
    scanner_.finish();
}

bool scanLines(const std::string &path, const LineScanner::OnPiece &onPiece) {
    FileHandle input = openFile(path, "rb");
    if (!input)
        return false;
    scanLines(input.get(), onPiece);
    return true;
}

void scanLines(std::FILE *input, const LineScanner::OnPiece &onPiece) {
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    LineScanner scanner(onPiece);
    while (!scanner.stopped()) {
        std::size_t n = std::fread(chunk.get(), 1, kChunkSize, input);
        if (n == 0)
            break;
        scanner.feed(std::string_view(chunk.get(), n));
    }
    scanner.finish();
}

void scanTextLines(std::string_view text, const LineScanner::OnPiece &onPiece) {
    LineScanner scanner(onPiece);
    // substr shortens the last chunk to what is left of the text. The step must stay kChunkSize,
    // or long lines would be cut differently than in a file.
    for (std::size_t at = 0; at < text.size() && !scanner.stopped(); at += kChunkSize)
        scanner.feed(text.substr(at, kChunkSize));
    scanner.finish();
}

bool LinePatternSearch::feed(std::string_view piece) {
    std::string joined = tail_;
    // The start of the piece is joined to the kept tail to find a match that spans two pieces. For
    // the pattern "begin", the pieces "xxbe" and "gin 6" give "xxbegin 6".
    joined.append(piece.substr(0, std::min(piece.size(), pattern_.size())));
    auto contains = [this](std::string_view text) {
        return ignoreCase_ ? containsNoCase(text, pattern_) : text.find(pattern_) != std::string_view::npos;
    };
    if (contains(joined) || contains(piece))
        return true;
    // One character less than the pattern is enough: a longer tail could only hold a match already
    // reported. Taking the tail from the old tail plus the piece lets a match run over several
    // very short pieces.
    std::size_t keep = pattern_.empty() ? 0 : pattern_.size() - 1;
    std::string combined = tail_ + std::string(piece);
    tail_ = combined.substr(combined.size() > keep ? combined.size() - keep : 0);
    return false;
}

} // namespace qp::toolkit
