// The message builder.
#include "toolkit/message_builder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/html_text.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/body_writer.h"
#include "toolkit/file_name_parameters.h"
#include "toolkit/header_writer.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr const char *kRawCopyName = "RAWRFC.dat";

// The boundary of the current multipart level: "prefix/level".
struct Boundary {
    std::string prefix;
    long long level = 1;
    std::string text() const { return prefix + "/" + std::to_string(level); }
};

Boundary boundaryFromSeed(const std::string &seed) {
    Boundary b;
    std::size_t slash = seed.rfind('/');
    long long number = 0;
    if (slash == std::string::npos) {
        b.prefix = seed;
    } else {
        b.prefix = seed.substr(0, slash);
        number = std::strtoll(seed.c_str() + slash + 1, nullptr, 10);
    }
    b.prefix = headerValueText(b.prefix);
    b.level = number + 1;
    return b;
}

class Output {
public:
    explicit Output(std::FILE *file) : file_(file) {}
    Output &operator<<(std::string_view text) {
        if (!text.empty())
            std::fwrite(text.data(), 1, text.size(), file_);
        return *this;
    }
    std::FILE *file() const { return file_; }

private:
    std::FILE *file_;
};

std::string partName(const PartRecord &part) { return std::string(record::text(part.Name)); }

bool nameHasImageExtension(std::string_view name) {
    for (std::string_view ext : {".jpeg", ".jpg", ".gif", ".bmp", ".png"})
        if (containsNoCase(name, ext))
            return true;
    return false;
}

// The upper-case extension of a name (com_ExtractFileExt).
std::string extensionOf(const std::string &name) {
    std::vector<char> ext(256, '\0');
    com_ExtractFileExt(name.c_str(), ext.data());
    return ext.data();
}

// A part's name as a file name on its part headers: blanks and surrounding
// quotes removed, line breaks and control characters dropped.
std::string attachmentFileName(const PartRecord &part) {
    std::string name = partName(part);
    std::vector<char> buffer(name.size() + 1, '\0');
    std::copy(name.begin(), name.end(), buffer.begin());
    com_ltrim(buffer.data());
    com_rtrim(buffer.data());
    com_Remove_Quotes(buffer.data());
    return headerValueText(buffer.data());
}

std::string inlineContentType(const std::string &extension) {
    switch (extension.empty() ? '\0' : extension.front()) {
    case 'J': return "image/jpeg";
    case 'G': return "image/gif";
    case 'B': return "image/bmp";
    case 'P': return "image/png";
    default: return "application/octet-stream";
    }
}

struct Survey {
    bool html = false;
    bool smime = false;
    bool related = false;
    bool mixed = false;
};

Survey surveyParts(const MessageRecord &record, int count) {
    Survey s;
    bool plainAttachment = false;
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        const std::string name = partName(*part);
        s.html = s.html || part->Kind == PartHtml;
        s.smime = s.smime || containsNoCase(name, "smime.p7m");
        bool inlineImage = !record::text(part->ContentId).empty() && nameHasImageExtension(name);
        s.related = s.related || part->Kind == PartEmbedded || inlineImage;
        plainAttachment = plainAttachment || (part->Kind == PartAttachment && !inlineImage);
    }
    s.mixed = s.related || plainAttachment;
    return s;
}

// Step 1: the message as the bytes of its "RAWRFC.dat" part, when the
// host asks for raw copies. True when the copy was written.
bool writeRawCopy(const ToolkitSettings &settings, const MessageRecord &record, int count, std::FILE *output,
                  const std::string &workDir) {
    bool wanted = settings.RawMessageCopy == 1;
    if (settings.RawMessageCopy == 2) {
        for (int i = 0; i < count && !wanted; ++i)
            wanted = record.Parts[i] && containsNoCase(partName(*record.Parts[i]), "smime.p7");
        if (wanted)
            com_Log("QP Info: importing S/MIME message in original format");
    }
    if (!wanted)
        return false;
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartAttachment && partName(*part) == kRawCopyName)
            return appendFile(partFilePath(workDir, record, i), output) >= 0;
    }
    return false;
}

void removePartFiles(const MessageRecord &record, int count, const std::string &workDir) {
    for (int i = 0; i < count; ++i)
        std::remove(partFilePath(workDir, record, i).c_str());
}

} // namespace

namespace {
int writeMessageAt(ToolkitState &state, MessageRecord &record, std::FILE *file, const std::string &seed,
                   const std::string &workDir, const std::string &pattern, bool embedded);
}

int writeMessage(ToolkitState &state, MessageRecord &record, std::FILE *file, const std::string &seed,
                 const std::string &workDir, const std::string &pattern) {
    return writeMessageAt(state, record, file, seed, workDir, pattern, false);
}

namespace {

int writeMessageAt(ToolkitState &state, MessageRecord &record, std::FILE *file, const std::string &seed,
                   const std::string &workDir, const std::string &pattern, bool embedded) {
    const ToolkitSettings &settings = state.settings;
    const int count = std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots);
    const int codePage = record.Fields.CodePage;
    Output out(file);

    if (writeRawCopy(settings, record, count, file, workDir))
        return 0;

    Boundary boundary = boundaryFromSeed(seed);
    const long long topLevel = boundary.level;
    const Survey survey = surveyParts(record, count);
    auto path = [&](int i) { return partFilePath(workDir, record, i); };
    auto boundaryLine = [&] { out << "--" << boundary.text() << "\r\n"; };

    // Header lines: the item's own, the bare minimum of the header-block
    // mode, or generated ones.
    int headerPart = -1;
    for (int i = 0; i < count && headerPart < 0; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHeaders)
            headerPart = i;
    std::string headerCharset;
    if (settings.KeepHeaderPart && settings.ReuseHeaderPart && headerPart >= 0) {
        headerCharset = writeReusedHeaders(state, record, file, path(headerPart));
    } else if (settings.HeaderBlockMode) {
        out << "MIME-Version: 1.0\r\n" << MigratedMarkerHeader << "\r\n";
        encodedHeaderText("", codePage, headerCharset);
    } else {
        headerCharset = writeGeneratedHeaders(state, record, file, workDir, pattern);
    }
    if (settings.HeadersOnly) {
        removePartFiles(record, count, workDir);
        return 0;
    }

    // a: the top-level multipart.
    out << (survey.smime
                ? "Content-Type: application/pkcs7-mime;boundary=\""
                : "Content-Type: multipart/" + std::string(survey.mixed ? "mixed" : "alternative") + ";boundary=\"")
        << boundary.text() << "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n";

    // b: related, with the bodies in an alternative part inside it.
    if (survey.related) {
        boundaryLine();
        ++boundary.level;
        out << "Content-type: multipart/related; boundary=\"" << boundary.text() << "\"\r\n\r\n";
        boundaryLine();
        ++boundary.level;
        out << "Content-type: multipart/alternative; boundary=\"" << boundary.text() << "\"\r\n\r\n";
    }

    // c: text bodies, and the item's header text as a body of its own.
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartText && (!survey.html || settings.TextWithHtml)) {
            if (!openFile(path(i), "rb"))
                continue;
            boundaryLine();
            out << "Content-type: " << (partName(*part) == "pgp message" ? "application/pgp-encrypted" : "text/plain")
                << "; charset=\"UTF-8\"\r\n";
            writeBodyPart(state, file, workDir, [&](std::FILE *body) {
                return writeBodyWithHeaderBlock(state, body, record, path(i), false, false, "UTF-8");
            });
        } else if (part->Kind == PartHeaders && settings.KeepHeaderPart && !settings.ReuseHeaderPart) {
            if (!openFile(path(i), "rb"))
                continue;
            boundaryLine();
            out << "Content-type: text/plain; charset=\"" << headerCharset << "\"\r\n";
            writeBodyPart(state, file, workDir,
                          [&](std::FILE *body) { return copyBodyLines(settings, path(i), body); });
        }
    }

    // d: the first HTML body.
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartHtml)
            continue;
        std::string charset = htmlPartCharset(record, *part, path(i));
        boundaryLine();
        out << "Content-type: text/html; charset=\"" << charset << "\"\r\n";
        if (settings.HtmlAsBase64) {
            out << "Content-Transfer-Encoding: base64\r\n\r\n";
            writeFileAsBase64(state, path(i), file);
            out << "\r\n";
        } else {
            writeBodyPart(state, file, workDir, [&](std::FILE *body) {
                return writeBodyWithHeaderBlock(state, body, record, path(i), false, true, charset);
            });
        }
        break;
    }

    // e: the end of the alternative part.
    if (survey.related) {
        out << "\r\n--" << boundary.text() << "--\r\n\r\n";
        --boundary.level;
    }

    // f: inline parts with a content id (a PDF one becomes an attachment).
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartAttachment || record::text(part->ContentId).empty())
            continue;
        const std::string extension = extensionOf(partName(*part));
        if (extension == "PDF") {
            record::setText(part->ContentId, "");
            continue;
        }
        boundaryLine();
        out << "Content-type: " << inlineContentType(extension) << ";\r\n  "
            << fileNameParameters(attachmentFileName(*part), codePage).name << "\r\n"
            << "Content-ID: <" << headerValueText(record::text(part->ContentId)) << ">\r\n"
            << "Content-Transfer-Encoding: base64\r\n\r\n";
        writeFileAsBase64(state, path(i), file);
        out << "\r\n";
    }

    // g: the end of the related part.
    if (survey.related) {
        out << "\r\n--" << boundary.text() << "--\r\n\r\n";
        --boundary.level;
    }

    // h: embedded messages, cloud links and attachments, in slot order.
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded) {
            if (!part->SubMessage)
                continue;
            boundaryLine();
            out << "Content-type: message/rfc822\r\n\r\n";
            // A message embedded in an embedded message numbers its
            // boundaries on from this one's, so that none of its delimiter
            // lines is one of a multipart still open around it.
            const std::string childSeed =
                embedded ? std::string("ABCDEFG/") + std::to_string(topLevel) : std::string(kEmbeddedBoundarySeed);
            writeMessageAt(state, *part->SubMessage, file, childSeed, workDir, pattern, true);
            continue;
        }
        if (equalsNoCase(partName(*part), kRawCopyName) || part->Kind == PartRemoved)
            continue;
        const std::string contentId(record::text(part->ContentId));
        if (part->Kind == PartCloudLink && !contentId.empty()) {
            const FileNameParameters names = fileNameParameters(attachmentFileName(*part) + ".html", codePage);
            std::string link = headerValueText(contentId);
            if (!startsWithNoCase(link, "http"))
                link = kCloudFileOpenAddress + link;
            boundaryLine();
            out << "Content-type: text/html;\r\n  " << names.name << "\r\n"
                << "Content-Disposition: inline;\r\n  " << names.fileName << "\r\n\r\n"
                << "<html>\r\nYour attachment has been moved here: <A HREF=\"" << htmlEscaped(link) << "\">"
                << htmlEscaped(link) << "</A>\r\n</html>\r\n\r\n";
            continue;
        }
        if (part->Kind != PartAttachment || part->Size == 0 || !contentId.empty())
            continue;
        const std::string name = partName(*part);
        const FileNameParameters names = fileNameParameters(attachmentFileName(*part), codePage);
        std::string type = "application/octet-stream";
        if (startsWithNoCase(name, "smime.p7s"))
            type = "application/x-pkcs7-signature";
        else if (startsWithNoCase(name, "smime.p7m"))
            type = "application/pkcs7-mime;smime-type=enveloped-data";
        boundaryLine();
        out << "Content-type: " << type << ";\r\n  " << names.name << "\r\n"
            << "Content-Transfer-Encoding: base64\r\n"
            << "Content-Disposition: attachment;\r\n  " << names.fileName << "\r\n\r\n";
        writeFileAsBase64(state, path(i), file);
        out << "\r\n";
    }

    // i: the closing boundary.
    out << "--" << boundary.text() << "--\r\n";
    removePartFiles(record, count, workDir);
    return 0;
}

} // namespace

int Write_RFC822_Msg(MessageRecord *record, std::FILE *output, const char *seed, const char *workDir,
                     const char *pattern) {
    if (!record || !output)
        return 0;
    return writeMessage(toolkitState(), *record, output, seed ? seed : "", workDir ? workDir : "",
                        pattern ? pattern : "");
}

} // namespace qp::toolkit
