// DecodePartFiles and FindUuencodedAttachment.
#include "toolkit/part_decoding.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text_buffer.h"
#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "toolkit/html_part_checks.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr char kWorkFileName[] = "TEMPFILE.TMP";
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kPartCharsetLimit = 30;
constexpr std::size_t kPartNameLimit = 511;
// Room for a decoded header text (com_Decode_iso's limit and its NUL).
constexpr std::size_t kDecodeBuffer = 4800;

void decodePartName(PartRecord &part, const MessageRecord &record) {
    std::string_view name = qp::record::text(part.Name);
    if (isPlainAscii(name))
        return; // no encoded word, and the same in every code page
    std::vector<char> buffer(kDecodeBuffer, '\0');
    copyToBuffer(buffer.data(), buffer.size(), name);
    // A name without encoded words is UTF-8 when it reads as UTF-8 (RFC
    // 6532, and the names taken from RFC 2231 parameters and from the
    // subject); otherwise it is in the part's charset.
    if (com_Decode_iso(buffer.data(), 0) == 0 && !isWellFormedUtf8(buffer.data())) {
        std::string_view charset = qp::record::text(part.Charset);
        int from = !charset.empty() ? codePageOfCharset(charset) : qp::record::get(record.Fields.CodePage);
        if (from == 0)
            from = platform::kCodePageLatin1;
        com_CodepageToWindows(buffer.data(), from, platform::kCodePageUtf8);
    }
    qp::record::setText(part.Name, std::string_view(buffer.data()));
}

void logCannotOpen(const std::string &path, int error) {
    com_Log("debug: cannot open %s, errno=%d", path.c_str(), error);
}

// Scans the part file's lines for the HTML checks.
LineScan fileScan(const std::string &path) {
    return [&path](const LineScanner::OnPiece &onPiece) { scanLines(path, onPiece); };
}

// Rewrites an HTML part with the META line naming its charset in front
// (metaLineToAdd).
bool addMetaLine(PartRecord &part, const std::string &path, const std::string &workDir) {
    const std::string meta = metaLineToAdd(qp::record::text(part.Charset), htmlStartOf(fileScan(path)));
    if (meta.empty())
        return true;
    const std::string work = workDir + kWorkFileName;
    FileHandle out = openFile(work, "wb");
    if (!out) {
        logCannotOpen(work, errno);
        return false;
    }
    std::fwrite(meta.data(), 1, meta.size(), out.get());
    bool ok = appendFile(path, out.get()) >= 0;
    ok = closeWritten(out) && ok;
    if (!ok || !replaceWithWorkFile(work, path)) {
        std::remove(work.c_str());
        return false;
    }
    part.Size = sizeField(fileLength(path));
    return true;
}

// Converts a text part from the code page of its charset to UTF-8.
bool convertToUtf8(PartRecord &part, const std::string &path, const std::string &workDir) {
    int codePage = codePageOfCharset(qp::record::text(part.Charset));
    if (codePage == platform::kCodePageUtf8)
        return true; // already UTF-8
    auto converter = platform::CodePageConverter::create(codePage, platform::kCodePageUtf8);
    if (!converter.ok())
        return false;
    FileHandle in = openFile(path, "rb");
    if (!in)
        return false;
    const std::string work = workDir + kWorkFileName;
    FileHandle out = openFile(work, "wb");
    if (!out) {
        logCannotOpen(work, errno);
        return false;
    }
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    std::string converted;
    while (true) {
        std::size_t n = std::fread(chunk.get(), 1, kChunkSize, in.get());
        if (n == 0)
            break;
        converted.clear();
        (*converter)->feed(std::string_view(chunk.get(), n), converted);
        std::fwrite(converted.data(), 1, converted.size(), out.get());
    }
    converted.clear();
    (*converter)->finish(converted);
    std::fwrite(converted.data(), 1, converted.size(), out.get());
    bool ok = std::ferror(in.get()) == 0;
    in.reset();
    ok = closeWritten(out) && ok;
    if (!ok || !replaceWithWorkFile(work, path)) {
        std::remove(work.c_str());
        return false;
    }
    part.Size = sizeField(fileLength(path));
    qp::record::setText(part.Charset, "UTF-8");
    return true;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The first PartConvertBody part as HTML: its lines inside "<pre>".
bool convertBodyToHtml(PartRecord &part, const std::string &path, const std::string &workDir) {
    const std::string work = workDir + kWorkFileName;
    FileHandle out = openFile(work, "wb");
    if (!out) {
        logCannotOpen(work, errno);
        return false;
    }
    std::fwrite("<HR><pre>\r\n", 1, 11, out.get());
    bool opened = scanLines(path, [&](std::string_view piece, bool lineEnds) {
        std::string text = escapeHtml(piece);
        if (lineEnds)
            text += "\r\n";
        std::fwrite(text.data(), 1, text.size(), out.get());
        return true;
    });
    std::fwrite("</pre>\r\n", 1, 8, out.get());
    bool ok = closeWritten(out) && opened;
    if (!ok || !replaceWithWorkFile(work, path)) {
        std::remove(work.c_str());
        return false;
    }
    part.Kind = PartHtml;
    return true;
}

} // namespace

void findUuencodedAttachment(MessageRecord &record, const std::string &workDir) {
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText || part->Size == 0)
            continue;
        std::string name;
        bool found = false;
        scanLines(partFilePath(workDir, record, i), [&](std::string_view piece, bool) {
            if (!startsWithNoCase(piece, "begin 6"))
                return true;
            std::string_view rest = piece.substr(6);
            std::size_t blank = rest.find(' ');
            if (blank != std::string_view::npos)
                name.assign(rest.substr(blank + 1, kPartNameLimit));
            found = true;
            return false;
        });
        if (found) {
            part->Kind = PartUuencoded;
            qp::record::setText(part->Name, name.empty() ? std::string("noname.dat") : name);
        }
        return; // only the first text part with data is searched
    }
}

int decodePartFiles(ToolkitState &state, MessageRecord &record, const std::string &workDir) {
    const ToolkitSettings &settings = state.settings;
    if (settings.FindUuencodedText)
        findUuencodedAttachment(record, workDir);

    bool decodedAny = false;
    bool firstTextSeen = false;
    bool hasHtml = false;
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        int kind = part->Kind;
        if ((kind == PartHtml || kind == PartText) && part->Size == 2) {
            part->Kind = PartRemoved;
            continue;
        }
        if (kind == PartEmbedded || kind == PartHeaders || kind == PartRemoved)
            continue;
        decodePartName(*part, record);

        const std::string path = partFilePath(workDir, record, i);
        std::vector<char> pathBuffer(path.begin(), path.end());
        pathBuffer.push_back('\0');
        // What the parser did to the body while it read it: those steps are
        // only recorded here.
        std::optional<PartDoneWhileRead> done;
        if (auto entry = state.partsDoneWhileRead.find(path); entry != state.partsDoneWhileRead.end()) {
            done = std::move(entry->second);
            state.partsDoneWhileRead.erase(entry);
        }
        // A part that cannot be decoded is kept as it was stored, its raw
        // text as an attachment, and the message goes on.
        auto keptAsStored = [&](const char *encoding) {
            com_Log("QP Warning: part %d (%s) cannot be decoded from %s; it is kept as stored, as an attachment", i,
                    std::string(qp::record::text(part->Name)).c_str(), encoding);
            kind = PartAttachment;
        };
        switch (kind) {
        case 3:    // PendingBase64
        case 15:   // PendingBase64Attachment
        case 6:    // PendingBase64Text
        case 10: { // PendingBase64Html
            kind = kind == 6 ? PartText : kind == 10 ? PartHtml : PartAttachment;
            if (!(done && done->base64) && com_convert_base64(pathBuffer.data(), workDir.c_str()) != 0 &&
                fileLength(path) > 0)
                keptAsStored("base64");
            decodedAny = true;
            break;
        }
        case PartUuencoded:
            kind = PartAttachment;
            if (com_uudecode(pathBuffer.data(), workDir.c_str()) != 0)
                keptAsStored("uuencode");
            decodedAny = true;
            break;
        default: break;
        }
        if (kind == PartText) {
            if (firstTextSeen)
                kind = PartAttachment;
            firstTextSeen = true;
        }
        part->Kind = kind;
        if (decodedAny)
            part->Size = sizeField(done ? done->size : fileLength(path));

        const bool htmlDone = done && done->html;
        if (kind == PartHtml && settings.DropBrokenHtml &&
            (htmlDone ? done->brokenHtml : hasBrokenHtmlLine(fileScan(path)))) {
            part->Kind = PartRemoved;
            continue;
        }
        if (kind == PartHtml && settings.HtmlMetaCharset) {
            std::string charset = htmlDone ? done->metaCharset : htmlMetaCharset(fileScan(path));
            if (!charset.empty())
                qp::record::setText(part->Charset, headOf(charset, kPartCharsetLimit));
        }
        if (!qp::record::text(part->Charset).empty() && kind != PartAttachment) {
            if (kind == PartHtml && htmlDone) {
                part->Size = sizeField(done->size); // the META line is in
            } else if (kind == PartHtml) {
                addMetaLine(*part, path, workDir);
            } else if (done && done->converted) {
                part->Size = sizeField(done->size);
                qp::record::setText(part->Charset, "UTF-8");
            } else {
                convertToUtf8(*part, path, workDir);
            }
        }
        if (part->Kind == PartHtml)
            hasHtml = true;
    }

    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartConvertBody)
            continue;
        const std::string path = partFilePath(workDir, record, i);
        if (fileLength(path) < 0)
            break;
        if (hasHtml)
            convertBodyToHtml(*part, path, workDir);
        part->Size = sizeField(fileLength(path));
        break;
    }
    return 0;
}

void FindUuencodedAttachment(MessageRecord *record, const char *workDir) {
    if (record && workDir)
        findUuencodedAttachment(*record, workDir);
}

int DecodePartFiles(MessageRecord *record, const char *workDir) {
    if (!record || !workDir)
        return 0;
    // The host's own part files: none of them was written by the parser.
    ToolkitState &state = toolkitState();
    state.partsDoneWhileRead.clear();
    return decodePartFiles(state, *record, workDir);
}

} // namespace qp::toolkit
