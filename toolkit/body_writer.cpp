// The message builder's bodies.
#include "toolkit/body_writer.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/body_line_breaker.h"
#include "toolkit/header_writer.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr char kBodyWorkFileName[] = "bodypart.tmp";
// The longest line that 7-bit data may have (RFC 5322), without its CR LF.
constexpr std::size_t kSevenBitLineLimit = 998;
constexpr std::string_view kParserMetaLineStart = "<html><META http-equiv=";
constexpr std::size_t kCharsetScanLineLimit = 9000;
constexpr std::size_t kCharsetScanLength = 64;
constexpr std::size_t kCharsetKeptLength = 30;
// The most bytes of a rendered body held in memory.
constexpr std::size_t kBodyMemoryLimit = 1024 * 1024;

// Output into a C stream.
BodyOutput fileOutput(std::FILE *output) {
    return [output](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), output); };
}

// Unencoded text into a C stream: its long lines broken where that is safe.
class UnencodedFileOutput {
public:
    explicit UnencodedFileOutput(std::FILE *output) : breaker_(fileOutput(output)) {}
    ~UnencodedFileOutput() { breaker_.finish(); }
    UnencodedFileOutput(const UnencodedFileOutput &) = delete;
    UnencodedFileOutput &operator=(const UnencodedFileOutput &) = delete;
    BodyOutput output() {
        return [this](std::string_view bytes) { breaker_.feed(bytes); };
    }

private:
    BodyLineBreaker breaker_;
};

// Whether a text that a scan hands on in line pieces is 7-bit text: no NUL,
// no 8-bit byte, no line longer than kSevenBitLineLimit.
class SevenBitCheck {
public:
    LineScanner::OnPiece onPiece() {
        return [this](std::string_view piece, bool lineEnds) {
            for (char c : piece) {
                auto b = static_cast<unsigned char>(c);
                if (b == 0 || b >= 0x80)
                    sevenBit_ = false;
            }
            lineLength_ += piece.size();
            sevenBit_ = sevenBit_ && lineLength_ <= kSevenBitLineLimit;
            if (lineEnds)
                lineLength_ = 0;
            return sevenBit_;
        };
    }
    bool sevenBit() const { return sevenBit_; }

private:
    bool sevenBit_ = true;
    std::size_t lineLength_ = 0;
};

bool isSevenBitText(const std::string &path) {
    SevenBitCheck check;
    scanLines(path, check.onPiece());
    return check.sevenBit();
}

bool isSevenBitText(std::string_view text) {
    SevenBitCheck check;
    scanTextLines(text, check.onPiece());
    return check.sevenBit();
}

// A body as it is rendered: held in memory up to kBodyMemoryLimit bytes (a
// body is read twice, for the 7-bit test and for the copy, and most bodies
// are small), beyond that in the work file, so memory stays bounded. When
// the work file cannot be made, the body goes on straight into the message
// (after the empty line that ends the part's header lines), as it stands.
class RenderedBody {
public:
    RenderedBody(std::string workFile, std::FILE *message)
        : workFile_(std::move(workFile)), message_(message), direct_(fileOutput(message)) {}
    ~RenderedBody() {
        if (file_) {
            file_.reset();
            std::remove(workFile_.c_str());
        }
    }
    RenderedBody(const RenderedBody &) = delete;
    RenderedBody &operator=(const RenderedBody &) = delete;

    void put(std::string_view bytes) {
        if (isDirect_) {
            direct_.feed(bytes);
            return;
        }
        if (!file_ && memory_.size() + bytes.size() <= kBodyMemoryLimit) {
            memory_.append(bytes);
            return;
        }
        if (!file_ && !spill())
            return put(bytes);
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
    }

    // Whether the body went straight into the message.
    bool direct() const { return isDirect_; }
    // Ends a body that went straight into the message.
    void finishDirect() { direct_.finish(); }
    bool inFile() const { return static_cast<bool>(file_); }
    const std::string &workFile() const { return workFile_; }
    std::string_view memory() const { return memory_; }
    // Ends the work file's writes: false when one failed.
    bool closeFile() {
        FileHandle file = std::move(file_);
        return closeWritten(file);
    }

private:
    // Moves what memory holds into the work file; when that cannot be
    // made, into the message instead, and the rest follows it there,
    // unencoded, its long lines broken where that is safe.
    bool spill() {
        file_ = openFile(workFile_, "wb");
        if (file_) {
            std::fwrite(memory_.data(), 1, memory_.size(), file_.get());
        } else {
            com_Log("debug: cannot open %s, errno=%d", workFile_.c_str(), errno);
            std::fwrite("\r\n", 1, 2, message_);
            isDirect_ = true;
            direct_.feed(memory_);
        }
        std::string().swap(memory_);
        return !isDirect_;
    }

    std::string workFile_;
    std::FILE *message_;
    FileHandle file_;
    std::string memory_;
    BodyLineBreaker direct_;
    bool isDirect_ = false;
};

// 6 ("<html>") when the file begins with the parser's META line opening an
// <html> element and has another <html> element after that line, else 0.
// The file is read from where it stands, which is its start.
std::size_t doubledHtmlTagLength(std::FILE *input) {
    bool firstLine = true, metaFirst = false, another = false;
    std::string start;
    LinePatternSearch element("<html", true);
    scanLines(input, [&](std::string_view piece, bool lineEnds) {
        if (firstLine) {
            if (start.size() < kParserMetaLineStart.size())
                start.append(piece.substr(0, kParserMetaLineStart.size() - start.size()));
            metaFirst = start == kParserMetaLineStart;
            firstLine = !lineEnds;
            return metaFirst || !lineEnds;
        }
        if (element.feed(piece)) {
            another = true;
            return false;
        }
        if (lineEnds)
            element.reset();
        return true;
    });
    return metaFirst && another ? 6 : 0;
}

} // namespace

bool copyBodyLines(const ToolkitSettings &settings, const std::string &path, std::FILE *output, std::size_t skipBytes) {
    UnencodedFileOutput unencoded(output);
    return copyBodyLines(settings, path, unencoded.output(), skipBytes);
}

bool copyBodyLines(const ToolkitSettings &settings, const std::string &path, const BodyOutput &output,
                   std::size_t skipBytes) {
    FileHandle input = openFile(path, "rb");
    if (!input)
        return false;
    if (skipBytes > 0)
        std::fseek(input.get(), static_cast<long>(skipBytes), SEEK_SET);
    copyBodyLines(settings, input.get(), output);
    return true;
}

void copyBodyLines(const ToolkitSettings &settings, std::FILE *input, const BodyOutput &output) {
    const std::string &separator = settings.MessageSeparator;
    std::string out;
    // The start of the current line, held until it is known whether the
    // line begins with the separator; the rest of a line goes straight on,
    // so a line of any length takes no more memory than a chunk.
    std::string head;
    bool headDecided = separator.empty();
    auto decideHead = [&] {
        if (!separator.empty() && startsWithNoCase(head, separator))
            out += '>';
        out += head;
        head.clear();
        headDecided = true;
    };
    auto endLine = [&] {
        if (!headDecided)
            decideHead();
        out += "\r\n";
        headDecided = separator.empty();
    };
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    bool afterCr = false;
    while (true) {
        std::size_t n = std::fread(chunk.get(), 1, kChunkSize, input);
        if (n == 0)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            char c = chunk[i];
            if (afterCr) {
                afterCr = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                afterCr = c == '\r';
                endLine();
                continue;
            }
            if (headDecided) {
                out += c;
                continue;
            }
            head += c;
            if (head.size() >= separator.size())
                decideHead();
        }
        output(out);
        out.clear();
    }
    endLine();
    output(out);
}

bool writeBodyWithHeaderBlock(ToolkitState &state, std::FILE *output, const MessageRecord &record,
                              const std::string &path, bool headerBlock, bool html, const std::string &charset) {
    UnencodedFileOutput unencoded(output);
    return writeBodyWithHeaderBlock(state, unencoded.output(), record, path, headerBlock, html, charset);
}

bool writeBodyWithHeaderBlock(ToolkitState &state, const BodyOutput &output, const MessageRecord &record,
                              const std::string &path, bool headerBlock, bool html, const std::string &charset) {
    FileHandle input = openFile(path, "rb");
    return writeBodyWithHeaderBlock(state, output, record, input.get(), headerBlock, html, charset);
}

bool writeBodyWithHeaderBlock(ToolkitState &state, const BodyOutput &output, const MessageRecord &record,
                              std::FILE *input, bool headerBlock, bool html, const std::string &charset) {
    if (!input)
        return false;
    if (headerBlock || state.settings.HeaderBlockMode) {
        output(headerBlockText(record, html, charset));
    }
    if (html)
        std::fseek(input, static_cast<long>(doubledHtmlTagLength(input)), SEEK_SET);
    copyBodyLines(state.settings, input, output);
    return true;
}

bool writeBodyPart(ToolkitState &state, std::FILE *output, const std::string &workDir,
                   const std::function<bool(const BodyOutput &)> &render) {
    RenderedBody body(workDir + kBodyWorkFileName, output);
    const bool wrote = render([&body](std::string_view bytes) { body.put(bytes); });
    if (body.direct()) {
        body.finishDirect();
        return wrote;
    }
    if (!wrote) {
        std::fwrite("\r\n", 1, 2, output); // the part's header lines end all the same
        return false;
    }
    if (body.inFile()) {
        const bool complete = body.closeFile();
        if (complete && isSevenBitText(body.workFile())) {
            std::fwrite("\r\n", 1, 2, output);
            appendFile(body.workFile(), output);
        } else {
            std::fputs("Content-Transfer-Encoding: base64\r\n\r\n", output);
            writeFileAsBase64(state, body.workFile(), output);
            std::fwrite("\r\n", 1, 2, output);
        }
        std::remove(body.workFile().c_str());
    } else if (isSevenBitText(body.memory())) {
        std::fwrite("\r\n", 1, 2, output);
        std::fwrite(body.memory().data(), 1, body.memory().size(), output);
    } else {
        std::fputs("Content-Transfer-Encoding: base64\r\n\r\n", output);
        writeTextAsBase64(state, body.memory(), output);
        std::fwrite("\r\n", 1, 2, output);
    }
    return true;
}

std::string htmlPartCharset(const MessageRecord &record, PartRecord &part, const std::string &path) {
    FileHandle input = part.Charset[0] == '\0' ? openFile(path, "rb") : FileHandle();
    return htmlPartCharset(record, part, input.get());
}

std::string htmlPartCharset(const MessageRecord &record, PartRecord &part, std::FILE *input) {
    std::string charset(record::text(part.Charset));
    if (charset.empty() && input) {
        std::string line;
        bool found = false;
        scanLines(input, [&](std::string_view piece, bool lineEnds) {
            if (line.size() < kCharsetScanLineLimit)
                line.append(piece.substr(0, kCharsetScanLineLimit - line.size()));
            if (!lineEnds)
                return true;
            std::size_t at = findNoCase(line, "charset=");
            if (at != std::string::npos) {
                std::string_view value = std::string_view(line).substr(at + 8, kCharsetScanLength);
                if (!value.empty() && value.front() == '"')
                    value.remove_prefix(1);
                if (!value.empty() && value.front() == '>')
                    value = {};
                std::size_t stop = value.find_first_of("\"';");
                if (stop != std::string_view::npos)
                    value = value.substr(0, stop);
                charset = std::string(value.substr(0, kCharsetKeptLength));
                found = true;
            }
            line.clear();
            return !found;
        });
        if (found)
            record::setText(part.Charset, charset);
        std::rewind(input);
    }
    if (equalsNoCase(charset, "unicode"))
        charset.clear();
    charset = headerValueText(charset);
    if (charset.empty()) {
        std::vector<char> name(256, '\0');
        com_iso_codepage(record.Fields.CodePage, name.data());
        charset = name.data();
    }
    return charset;
}

int WriteBodyWithHeaderBlock(std::FILE *output, MessageRecord *record, const char *path, int headerBlock, int html,
                             const char *charset) {
    if (!output || !record || !path)
        return 1;
    return writeBodyWithHeaderBlock(toolkitState(), output, *record, path, headerBlock != 0, html != 0,
                                    charset ? charset : "")
               ? 0
               : 1;
}

} // namespace qp::toolkit
