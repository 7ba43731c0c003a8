// The message builder's bodies.
#include "toolkit/body_writer.h"

#include <memory>
#include <vector>

#include "qp/com_encoding.h"
#include "toolkit/header_writer.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kCharsetScanLineLimit = 9000;
constexpr std::size_t kCharsetScanLength = 64;
constexpr std::size_t kCharsetKeptLength = 30;
} // namespace

bool copyBodyLines(const ToolkitSettings &settings, const std::string &path, std::FILE *output) {
    FileHandle input = openFile(path, "rb");
    if (!input)
        return false;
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
    return copyBodyLines(state.settings, path, output);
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
