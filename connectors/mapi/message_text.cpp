// The message text of a new MAPI mail item.
#include "connectors/mapi/message_text.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

bool isBodyKind(int kind) { return kind == PartText || kind == PartHtml; }

// A part's size: its Size field, or its file's length where the reader left
// Size at 0 ("not yet measured").
long long partSize(const PartRecord &part, const std::string &path) {
    if (part.Size != 0)
        return part.Size;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(size);
}

// The next piece of a line: up to and including its "\n", at most
// kMessageTextLineLimit - 1 bytes. False at the end of the file.
bool readLinePiece(std::FILE *file, std::string &piece) {
    piece.clear();
    int c = 0;
    while (piece.size() < kMessageTextLineLimit - 1 && (c = getc_unlocked(file)) != EOF) {
        piece += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

// The charset named after the first "charset=" of `line`, or "" when the
// line names none.
std::string charsetIn(std::string_view line) {
    std::size_t at = findNoCase(line, "charset=");
    if (at == std::string_view::npos)
        return {};
    at += 8;
    if (at < line.size() && line[at] == '"')
        ++at;
    std::string charset;
    for (; at < line.size() && charset.size() < kMaxBodyCharsetLength; ++at) {
        const char c = line[at];
        if (c == '"' || c == ' ' || c == '\r' || c == '\n' || c == '&' || c == ';')
            break;
        charset += c;
    }
    return charset;
}

} // namespace

Result<MessageText> BuildMessageText(const ExhState &state, MessageRecord &record, const std::string &workDir) {
    const ExhSwitches &s = state.switches;
    const int count = record::get(record.Fields.PartCount);
    const int messageNumber = record::get(record.Fields.MessageNumber);
    auto pathOf = [&](int i) { return record::partFileName(workDir, messageNumber, i); };

    long long total = 0;
    bool hasText = false, hasHtml = false;
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || !isBodyKind(part->Kind))
            continue;
        const long long size = partSize(*part, pathOf(i));
        total += 256 + size;
        hasText = hasText || part->Kind == PartText;
        hasHtml = hasHtml || (part->Kind == PartHtml && size > 4);
    }
    if (hasText && hasHtml && s.d28 && !s.d50) {
        total = 0;
        for (int i = 0; i < count; ++i) {
            PartRecord *part = record.Parts[i];
            if (!part)
                continue;
            if (part->Kind == PartHtml) {
                total += 256 + partSize(*part, pathOf(i));
            } else if (part->Kind == PartText && partSize(*part, pathOf(i)) > 2) {
                part->Kind = PartAttachment;
                if (findNoCase(record::text(part->Name), ".txt") == std::string_view::npos)
                    (void)record::setText(part->Name, kMessageTextAttachmentName);
            }
        }
    }

    MessageText result;
    result.html = hasHtml;
    if (total > kMaxMessageTextSize) {
        com_Log("QP Warning: Text size (%lld) exceeded max allowed - not converted", total);
        result.text = kNotConvertedText;
        return result;
    }
    std::string piece;
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || !isBodyKind(part->Kind))
            continue;
        const bool framed = part->Kind == PartText && hasHtml;
        if (framed && !s.d50)
            continue;
        const std::string path = pathOf(i);
        FileHandle file = openFile(path, "rb");
        if (!file) {
            com_Log("QP Warning: cannot open the body part file %s", path.c_str());
            return Result<MessageText>::failure("cannot open the body part file " + path);
        }
        if (framed)
            result.text += "<html>\n";
        while (static_cast<long long>(result.text.size()) < total && readLinePiece(file.get(), piece)) {
            if (!s.noHtml && findNoCase(piece, "<html>") != std::string::npos)
                result.html = true;
            if (part->Kind == PartHtml && result.charset.empty())
                result.charset = charsetIn(piece);
            // "<BR>" goes before the line end; a piece without one is the
            // last line, or the front of a line longer than a piece.
            const bool lineEnds = piece.back() == '\n';
            if (framed && (lineEnds || piece.size() < kMessageTextLineLimit - 1)) {
                std::size_t end = 0;
                if (lineEnds)
                    end = piece.size() >= 2 && piece[piece.size() - 2] == '\r' ? 2 : 1;
                piece.insert(piece.size() - end, "<BR>");
            }
            result.text += piece;
        }
        if (framed)
            result.text += "</html>\n";
        file.reset();
        if (!s.noDeleteTemp)
            std::remove(path.c_str());
    }
    // The text ends with a line end; one is added only where the last part
    // lacks it, so a body read from a store and written again keeps its bytes.
    if (result.text.empty() || result.text.back() != '\n')
        result.text += '\n';
    return result;
}

} // namespace qp::exh
