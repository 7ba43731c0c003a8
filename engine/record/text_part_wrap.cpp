// Word wrapping and HTML wrapping of text part files.
#include "engine/record/text_part_wrap.h"

#include <cstdio>
#include <memory>

#include "base/file_handle.h"
#include "engine/services/part_file_swap.h"

namespace qp::engine {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

using File = FileHandle;

// Receives the text's lines as they are read: characters, then line ends.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void character(char c, std::string &out) = 0;
    virtual void lineEnd(std::string &out) = 0;
};

// Keeps no state: each byte is written at once, so `a<b` gives `a&lt;b`. Bytes outside the four
// cases, those of multi-byte characters included, pass unchanged.
class HtmlLines : public LineSink {
public:
    void character(char c, std::string &out) override {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    void lineEnd(std::string &out) override { out += "<br>\n"; }
};

// Holds the unfinished output line back until a break or a line end settles it. Between calls
// `collected_` is never longer than `width_`.
class WrappedLines : public LineSink {
public:
    explicit WrappedLines(std::size_t width) : width_(width) {}
    void character(char c, std::string &out) override {
        collected_ += c;
        if (collected_.size() <= width_)
            return;
        // Break at the last blank after the first character, dropping it.
        std::size_t blank = collected_.find_last_of(' ');
        // With width 7, "hello wo" has 8 characters and its blank is at 5: "hello" goes out and
        // "wo" starts the next line. A blank at 0 does not count, since breaking there would put
        // out an empty line.
        if (blank != std::string::npos && blank > 0) {
            out.append(collected_, 0, blank);
            out += '\n';
            collected_.erase(0, blank + 1);
        } else {
            out += collected_;
            out += '\n';
            collected_.clear();
        }
    }
    void lineEnd(std::string &out) override {
        out += collected_;
        out += '\n';
        collected_.clear();
    }

private:
    std::size_t width_;
    std::string collected_;
};

} // namespace

void wrapTextPart(const std::string &path, std::string_view workDir, int width) {
    if (width > kMaxWrapWidth || width < kWrapAsHtml)
        return;
    File in(std::fopen(path.c_str(), "rb"));
    if (!in)
        return;
    const std::string workPath = std::string(workDir) + "wrapped.tmp";
    File out(std::fopen(workPath.c_str(), "wb"));
    if (!out)
        return;

    HtmlLines html;
    // Built for HTML too, where it stays unused; the clamp keeps -1 from becoming a huge unsigned
    // width.
    WrappedLines wrapped(width < 0 ? 0 : static_cast<std::size_t>(width));
    LineSink &sink = width == kWrapAsHtml ? static_cast<LineSink &>(html) : wrapped;

    std::string output = width == kWrapAsHtml ? "<html>\n" : "";
    std::string chunk(kChunkSize, '\0');
    bool ok = true;
    bool inLine = false;  // characters of a line not yet ended
    bool afterCr = false; // the last character was a CR (its LF may follow)
    while (ok) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (n == 0)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            char c = chunk[i];
            // The flag outlives the chunk, so a CR LF split between two reads still ends one line.
            // Clearing it here lets the second LF of CR LF LF end an empty line.
            if (c == '\n' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                sink.lineEnd(output);
                inLine = false;
            } else {
                sink.character(c, output);
                inLine = true;
            }
        }
        ok = std::fwrite(output.data(), 1, output.size(), out.get()) == output.size();
        output.clear();
    }
    // fread gives 0 at the end and on an error alike; without this check a partly read text could
    // replace the file.
    ok = ok && std::ferror(in.get()) == 0;
    if (inLine)
        sink.lineEnd(output); // a last line without its line end
    output += width == kWrapAsHtml ? "</html>\n" : "\n";
    ok = ok && std::fwrite(output.data(), 1, output.size(), out.get()) == output.size();
    // fclose stands first so that it runs even after a failure; buffered bytes may fail to reach
    // the disk only here.
    ok = std::fclose(out.release()) == 0 && ok;
    in.reset();
    // The swap is tried only when all reading and writing succeeded.
    if (!ok || !replaceWithWorkFile(workPath, path).ok())
        std::remove(workPath.c_str());
}

} // namespace qp::engine
