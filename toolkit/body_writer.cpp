// The message builder's bodies.
#include "toolkit/body_writer.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "toolkit/base64_encoder.h"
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
// Whether a file is 7-bit text: no NUL, no 8-bit byte, no line longer than
// kSevenBitLineLimit.
bool isSevenBitText(const std::string &path) {
    bool sevenBit = true;
    std::size_t lineLength = 0;
    scanLines(path, [&](std::string_view piece, bool lineEnds) {
        for (char c : piece) {
            auto b = static_cast<unsigned char>(c);
            if (b == 0 || b >= 0x80)
                sevenBit = false;
        }
        lineLength += piece.size();
        sevenBit = sevenBit && lineLength <= kSevenBitLineLimit;
        if (lineEnds)
            lineLength = 0;
        return sevenBit;
    });
    return sevenBit;
}

// 6 ("<html>") when the file begins with the parser's META line opening an
// <html> element and has another <html> element after that line, else 0.
std::size_t doubledHtmlTagLength(const std::string &path) {
    bool firstLine = true, metaFirst = false, another = false;
    std::string start;
    LinePatternSearch element("<html", true);
    scanLines(path, [&](std::string_view piece, bool lineEnds) {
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
    FileHandle input = openFile(path, "rb");
    if (!input)
        return false;
    if (skipBytes > 0)
        std::fseek(input.get(), static_cast<long>(skipBytes), SEEK_SET);
    const std::string &separator = settings.MessageSeparator;
    std::string out;
    std::string line;
    auto endLine = [&] {
        if (!separator.empty() && startsWithNoCase(line, separator))
            out += '>';
        out += line;
        out += "\r\n";
        line.clear();
    };
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    bool afterCr = false;
    while (true) {
        std::size_t n = std::fread(chunk.get(), 1, kChunkSize, input.get());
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
            line += c;
            if (line.size() >= kBodyLineLimit)
                endLine();
        }
        std::fwrite(out.data(), 1, out.size(), output);
        out.clear();
    }
    endLine();
    std::fwrite(out.data(), 1, out.size(), output);
    return true;
}

bool writeBodyWithHeaderBlock(ToolkitState &state, std::FILE *output, const MessageRecord &record,
                              const std::string &path, bool headerBlock, bool html, const std::string &charset) {
    {
        FileHandle probe = openFile(path, "rb");
        if (!probe)
            return false;
    }
    if (headerBlock || state.settings.HeaderBlockMode) {
        std::string block = headerBlockText(record, html, charset);
        std::fwrite(block.data(), 1, block.size(), output);
    }
    return copyBodyLines(state.settings, path, output, html ? doubledHtmlTagLength(path) : 0);
}

bool writeBodyPart(ToolkitState &state, std::FILE *output, const std::string &workDir,
                   const std::function<bool(std::FILE *)> &render) {
    const std::string work = workDir + kBodyWorkFileName;
    FileHandle rendered = openFile(work, "wb");
    if (!rendered) {
        com_Log("debug: cannot open %s, errno=%d", work.c_str(), errno);
        std::fwrite("\r\n", 1, 2, output);
        return render(output);
    }
    const bool wrote = render(rendered.get());
    const bool complete = closeWritten(rendered);
    if (!wrote) {
        std::remove(work.c_str());
        std::fwrite("\r\n", 1, 2, output); // the part's header lines end all the same
        return false;
    }
    if (complete && isSevenBitText(work)) {
        std::fwrite("\r\n", 1, 2, output);
        appendFile(work, output);
    } else {
        std::fputs("Content-Transfer-Encoding: base64\r\n\r\n", output);
        writeFileAsBase64(state, work, output);
        std::fwrite("\r\n", 1, 2, output);
    }
    std::remove(work.c_str());
    return true;
}

std::string htmlPartCharset(const MessageRecord &record, PartRecord &part, const std::string &path) {
    std::string charset(record::text(part.Charset));
    if (charset.empty()) {
        std::string line;
        bool found = false;
        scanLines(path, [&](std::string_view piece, bool lineEnds) {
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
