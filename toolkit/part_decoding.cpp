// DecodePartFiles and FindUuencodedAttachment.
#include "toolkit/part_decoding.h"

#include <algorithm>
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

// The first PartConvertBody part as HTML: its lines inside "<pre>".
bool convertBodyToHtml(PartRecord &part, const std::string &path, const std::string &workDir) {
    const std::string work = workDir + kWorkFileName;
    FileHandle out = openFile(work, "wb");
    if (!out) {
        logCannotOpen(work, errno);
        return false;
    }
    std::fwrite(kPreformattedStart.data(), 1, kPreformattedStart.size(), out.get());
    bool opened = scanLines(path, [&](std::string_view piece, bool lineEnds) {
        const std::string text = preformattedLine(piece, lineEnds);
        std::fwrite(text.data(), 1, text.size(), out.get());
        return true;
    });
    std::fwrite(kPreformattedEnd.data(), 1, kPreformattedEnd.size(), out.get());
    bool ok = closeWritten(out) && opened;
    if (!ok || !replaceWithWorkFile(work, path)) {
        std::remove(work.c_str());
        return false;
    }
    part.Kind = PartHtml;
    return true;
}

const PartDoneWhileRead *doneWhileRead(const ToolkitState &state, const std::string &path) {
    auto entry = state.partsDoneWhileRead.find(path);
    return entry == state.partsDoneWhileRead.end() ? nullptr : &entry->second;
}

// The search for a uuencoded file, taking the parser's search where it made
// one while it read the text.
void findUuencodedAttachment(const ToolkitState *state, MessageRecord &record, const std::string &workDir) {
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText || part->Size == 0)
            continue;
        const std::string path = partFilePath(workDir, record, i);
        const PartDoneWhileRead *done = state ? doneWhileRead(*state, path) : nullptr;
        std::optional<std::string> name;
        if (done && done->uuencodeSearched) {
            if (done->uuencodedFound)
                name = done->uuencodedName;
        } else {
            name = uuencodedFileName([&path](const LineScanner::OnPiece &onPiece) { scanLines(path, onPiece); });
        }
        if (name) {
            part->Kind = PartUuencoded;
            qp::record::setText(part->Name, *name);
        }
        return; // only the first text part with data is searched
    }
}

// Whether the pass surely keeps the part an HTML part: not an empty line,
// decoded when it is Base64, and (DropBrokenHtml) checked while read and
// found whole. Any doubt gives false.
bool keptAsHtml(const ToolkitSettings &settings, const PartRecord &part, const PartDoneWhileRead *done) {
    if (part.Kind == PartHtml) {
        if (part.Size == 2)
            return false;
    } else if (part.Kind == 10) { // PendingBase64Html
        if (!done || !done->base64)
            return false;
    } else {
        return false;
    }
    return !settings.DropBrokenHtml || (done && done->html && !done->brokenHtml);
}

} // namespace

std::optional<std::string> uuencodedFileName(const LineScan &scan) {
    std::optional<std::string> found;
    scan([&](std::string_view piece, bool) {
        if (!startsWithNoCase(piece, "begin 6"))
            return true;
        std::string name;
        std::string_view rest = piece.substr(6);
        std::size_t blank = rest.find(' ');
        if (blank != std::string_view::npos)
            name.assign(rest.substr(blank + 1, kPartNameLimit));
        found = name.empty() ? std::string("noname.dat") : name;
        return false;
    });
    return found;
}

void findUuencodedAttachment(MessageRecord &record, const std::string &workDir) {
    findUuencodedAttachment(nullptr, record, workDir);
}

EarlierParts earlierPartsOf(const ToolkitState &state, const MessageRecord &record, const std::string &workDir) {
    EarlierParts earlier;
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartText || part->Kind == 6)
            earlier.textBody = true;
        if (part->Kind == PartText && part->Size != 0)
            earlier.textWithData = true;
        if (part->Kind == PartConvertBody)
            earlier.convertBody = true;
        if (!earlier.htmlBody && (part->Kind == PartHtml || part->Kind == 10))
            earlier.htmlBody =
                keptAsHtml(state.settings, *part, doneWhileRead(state, partFilePath(workDir, record, i)));
    }
    return earlier;
}

int decodePartFiles(ToolkitState &state, MessageRecord &record, const std::string &workDir) {
    const ToolkitSettings &settings = state.settings;
    if (settings.FindUuencodedText)
        findUuencodedAttachment(&state, record, workDir);

    bool decodedAny = false;
    bool firstTextSeen = false;
    bool hasHtml = false;
    int count = qp::record::get(record.Fields.PartCount);
    // By slot, the file length of an "Inline.txt" part written in its HTML
    // form while read (-1: none).
    std::vector<std::int64_t> preformattedWhileRead(static_cast<std::size_t>(std::max(count, 0)), -1);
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
            if (done && done->uuencodeSearched) {
                if (!done->uudecoded)
                    keptAsStored("uuencode");
            } else {
                if (com_uudecode(pathBuffer.data(), workDir.c_str()) != 0)
                    keptAsStored("uuencode");
                // The file no longer holds what the parser wrote: its size
                // is the file's.
                done.reset();
            }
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
            } else if (!(done && done->preformattedHtml)) {
                convertToUtf8(*part, path, workDir);
            }
        }
        if (done && done->preformattedHtml)
            preformattedWhileRead[static_cast<std::size_t>(i)] = done->size;
        if (part->Kind == PartHtml)
            hasHtml = true;
    }

    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartConvertBody)
            continue;
        if (const std::int64_t size = preformattedWhileRead[static_cast<std::size_t>(i)]; size >= 0) {
            // Written in this form while read: an HTML body came before it.
            part->Kind = PartHtml;
            part->Size = sizeField(size);
            break;
        }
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
