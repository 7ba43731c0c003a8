// DecodePartFiles and FindUuencodedAttachment.
#include "toolkit/part_decoding.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text_buffer.h"
#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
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

// The Windows code page of a charset name (com_iso_codepage's table).
int codePageOfCharset(std::string_view charset) {
    char buffer[128] = {};
    copyToBuffer(buffer, charset);
    return com_iso_codepage(0, buffer);
}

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

// The charset that the first meta tag of an HTML file names, or "" when
// none is found (or it names a UTF-16 form).
std::string metaCharset(const std::string &path) {
    std::string found;
    LinePatternSearch http("<meta http", true), charsetTag("<meta charset", true);
    std::string line;
    bool done = false;
    scanLines(path, [&](std::string_view piece, bool lineEnds) {
        // Keep the start of the line (where a meta tag of a head is) to read
        // its charset; the tests themselves see every piece.
        if (line.size() < 64 * 1024)
            line.append(piece.substr(0, 64 * 1024 - line.size()));
        bool httpTag = http.feed(piece);
        bool charsetOnly = charsetTag.feed(piece); // both searches see every piece
        bool hit = httpTag || charsetOnly;
        if (hit) {
            std::size_t at = findNoCase(line, "charset=");
            if (at != std::string::npos) {
                std::string_view value = std::string_view(line).substr(at + 8, 30);
                if (!value.empty() && value.front() == '"')
                    value.remove_prefix(1);
                std::size_t stop = value.find_first_of("\">");
                if (stop != std::string_view::npos)
                    value = value.substr(0, stop);
                if (!equalsNoCase(value, "unicode") && !equalsNoCase(value, "utf-16"))
                    found.assign(value);
            }
            done = true;
            return false;
        }
        if (lineEnds) {
            line.clear();
            http.reset();
            charsetTag.reset();
        }
        return true;
    });
    (void)done;
    return found;
}

bool hasBrokenHtmlLine(const std::string &path) {
    bool broken = false;
    LinePatternSearch search("????", false);
    scanLines(path, [&](std::string_view piece, bool lineEnds) {
        if (search.feed(piece)) {
            broken = true;
            return false;
        }
        if (lineEnds)
            search.reset();
        return true;
    });
    return broken;
}

void logCannotOpen(const std::string &path, int error) {
    com_Log("debug: cannot open %s, errno=%d", path.c_str(), error);
}

// What an HTML file holds at its start: its first line, and whether it
// has an <html> element of its own.
struct HtmlStart {
    std::string firstLine;
    bool htmlElement = false;
};

HtmlStart htmlStartOf(const std::string &path) {
    HtmlStart start;
    bool firstLineDone = false;
    LinePatternSearch element("<html", true);
    scanLines(path, [&](std::string_view piece, bool lineEnds) {
        if (!firstLineDone && start.firstLine.size() < 4096)
            start.firstLine.append(piece.substr(0, 4096 - start.firstLine.size()));
        firstLineDone = firstLineDone || lineEnds;
        if (element.feed(piece)) {
            start.htmlElement = true;
            return false;
        }
        if (lineEnds)
            element.reset();
        return true;
    });
    return start;
}

// Rewrites an HTML part with the META line naming its charset in front. The
// line opens an <html> element only when the text has none of its own (a
// document gets one <html> element, not two), and is not added again to a
// text that already begins with it (a message read a second time).
bool addMetaLine(PartRecord &part, const std::string &path, const std::string &workDir) {
    std::string meta = "<META http-equiv=\"Content-Type\" content=\"text/html; charset=";
    meta += qp::record::text(part.Charset);
    meta += "\">";
    const HtmlStart start = htmlStartOf(path);
    if (start.firstLine == meta || start.firstLine == "<html>" + meta)
        return true;
    if (!start.htmlElement)
        meta = "<html>" + meta;
    meta += "\r\n";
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
            if (com_convert_base64(pathBuffer.data(), workDir.c_str()) != 0 && fileLength(path) > 0)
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
            part->Size = sizeField(fileLength(path));

        if (kind == PartHtml && settings.DropBrokenHtml && hasBrokenHtmlLine(path)) {
            part->Kind = PartRemoved;
            continue;
        }
        if (kind == PartHtml && settings.HtmlMetaCharset) {
            std::string charset = metaCharset(path);
            if (!charset.empty())
                qp::record::setText(part->Charset, headOf(charset, kPartCharsetLimit));
        }
        if (!qp::record::text(part->Charset).empty() && kind != PartAttachment) {
            if (kind == PartHtml)
                addMetaLine(*part, path, workDir);
            else
                convertToUtf8(*part, path, workDir);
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
    return decodePartFiles(toolkitState(), *record, workDir);
}

} // namespace qp::toolkit
