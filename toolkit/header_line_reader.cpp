// ReadHeaderLine: logical header lines with the parser's unfolding rules.
#include "toolkit/header_line_reader.h"

#include <algorithm>
#include <string>

#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// One logical line being read: the stored text, its count of double quotes
// (kept as it grows, so the odd-quote test of a continuation costs nothing)
// and the raw copy of the current physical line.
class LineReader {
public:
    LineReader(std::string &line, std::string &raw, MessageInput &input, std::FILE *copy)
        : line_(line), raw_(raw), input_(input), copy_(copy) {
        quotes_ = static_cast<std::size_t>(std::count(line_.begin(), line_.end(), '"'));
        raw_.clear();
    }

    // Reads the physical line that begins with `c` (already read; -1 at the
    // end of the input) up to and including its line end.
    void readPhysicalLine(int c) {
        while (true) {
            if (c < 0) {
                hitEnd_ = true;
                break;
            }
            if (c == '\n')
                break;
            if (c == '\r') {
                int next = input_.get();
                if (next == '\r') {
                    int third = input_.get();
                    if (third != '\n')
                        input_.pushBack(third < 0 ? 1 : 2); // a lone CR; the second CR begins a line
                } else if (next != '\n' && next >= 0) {
                    input_.pushBack(); // a lone CR ends the line
                }
                break;
            }
            takeRaw(c);
            store(static_cast<char>(c));
            c = input_.get();
        }
        endPhysicalLine();
    }

    void store(char c) {
        if (line_.size() >= kHeaderLineLimit)
            return;
        if (c == '\t')
            c = ' ';
        else if (c == '"')
            ++quotes_;
        line_.push_back(c);
    }
    void takeRaw(int c) {
        if (copy_ && raw_.size() < kHeaderCopyLineLimit)
            raw_.push_back(static_cast<char>(c));
    }
    void endPhysicalLine() {
        if (!copy_)
            return;
        if (!raw_.empty())
            std::fwrite(raw_.data(), 1, raw_.size(), copy_);
        std::fwrite("\r\n", 1, 2, copy_);
        raw_.clear();
    }

    // The continuation is joined with a blank rather than ";".
    bool joinsWithBlank() const {
        std::string_view text(line_);
        if (!text.empty() && text.back() == '=')
            return true;
        if (startsWithNoCase(text, "Subject:") || startsWithNoCase(text, "To:") || startsWithNoCase(text, "From:") ||
            startsWithNoCase(text, "cc:"))
            return true;
        return quotes_ % 2 == 1;
    }

    bool hitEnd() const { return hitEnd_; }

private:
    std::string &line_;
    std::string &raw_;
    MessageInput &input_;
    std::FILE *copy_;
    std::size_t quotes_ = 0;
    bool hitEnd_ = false;
};

// The raw copy of the current physical line; one buffer for the connector,
// so reading a line allocates nothing.
std::string &rawLineBuffer() {
    static std::string buffer = [] {
        std::string b;
        b.reserve(kHeaderCopyLineLimit + 1);
        return b;
    }();
    return buffer;
}

} // namespace

int readHeaderLine(ToolkitState &state, MessageInput &input, std::FILE *copy, bool unfold, std::size_t start) {
    std::string &line = state.HeaderLineBuffer;
    line.resize(std::min(start, line.size()));
    int c = input.get();
    if (c < 0)
        return 1;

    LineReader reader(line, rawLineBuffer(), input, copy);
    reader.readPhysicalLine(c);
    while (unfold && !reader.hitEnd()) {
        c = input.get();
        if ((c != ' ' && c != '\t') || line.empty()) {
            if (c >= 0)
                input.pushBack();
            break;
        }
        // A continuation line: its folding character belongs to its raw copy.
        reader.takeRaw(c);
        if (reader.joinsWithBlank()) {
            reader.store(' ');
        } else {
            reader.store(';');
        }
        c = input.get();
        while (c == ' ' || c == '\t') {
            reader.takeRaw(c);
            c = input.get();
        }
        reader.readPhysicalLine(c);
    }
    return (reader.hitEnd() && line.empty() && start == 0) ? 1 : 0;
}

int ReadHeaderLine(std::FILE *input, std::FILE *copy, int unfold, int start) {
    ToolkitState &state = toolkitState();
    MessageInput reader(input, state.inputChunkSize);
    int result = readHeaderLine(state, reader, copy, unfold != 0, start < 0 ? 0 : static_cast<std::size_t>(start));
    reader.release();
    return result;
}

} // namespace qp::toolkit
