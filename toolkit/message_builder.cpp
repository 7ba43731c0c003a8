// The message builder.
#include "toolkit/message_builder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/html_text.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"
#include "toolkit/attached_message.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/body_writer.h"
#include "toolkit/file_name_parameters.h"
#include "toolkit/header_writer.h"
#include "toolkit/media_types.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr const char *kRawCopyName = "RAWRFC.dat";
constexpr std::string_view kMessageFileExtension = ".eml";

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

// The charset parameter of a text attachment: its part file holds the
// bytes as they came, so the reader needs the charset they came in. None
// for other types, for a part without a charset and for a name that is not
// a MIME token (RFC 2045 section 5.1).
std::string attachmentCharsetParameter(std::string_view type, const PartRecord &part) {
    std::string_view charset = record::text(part.Charset);
    if (!startsWithNoCase(type, "text/") || charset.empty())
        return {};
    for (char c : charset) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos)
            return {};
    }
    return "; charset=\"" + std::string(charset) + "\"";
}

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

// The message as the bytes of its "RAWRFC.dat" part, when the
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

// Through the engine, which then does not try to remove them again when it
// frees the record.
void removePartFiles(MessageRecord &record, const std::string &workDir) {
    com_RemovePartFiles(&record, workDir.c_str());
}

} // namespace

namespace {

// Writes one message (and, through a writer of their own, the messages
// embedded in it) as MIME, phase by phase (write() lists them).
class MessageWriter {
public:
    // `openBoundaries`: those of the multiparts still open around this
    // message when it is embedded in another.
    MessageWriter(ToolkitState &state, MessageRecord &record, std::FILE *file, const std::string &seed,
                  const std::string &workDir, const std::string &pattern, bool embedded,
                  std::vector<std::string> openBoundaries = {})
        : state_(state), settings_(state.settings), record_(record), file_(file), workDir_(workDir), pattern_(pattern),
          embedded_(embedded), count_(std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots)),
          codePage_(record.Fields.CodePage), out_(file), boundary_(boundaryFromSeed(seed)), topLevel_(boundary_.level),
          survey_(surveyParts(record, count_)), openBoundaries_(std::move(openBoundaries)) {}

    // The whole message; returns 0.
    int write();

private:
    // How many MIME parts the content phases will write.
    struct Plan {
        int bodies = 0;  // text, header-text and HTML bodies (the alternative part)
        int inlines = 0; // parts with a content id (in the related part)
        int others = 0;  // embedded messages, cloud links, attachments
    };
    Plan planParts() const;
    bool partFileOpens(int i) const { return static_cast<bool>(openFile(path(i), "rb")); }

    void writeHeaderLines();
    void openTopMultipart();
    void openRelated();
    void openAlternative();
    void writeEmptyTextBody();
    void writeTextBodies();
    void writeFirstHtmlBody();
    void closeInnerMultipart();
    void writeInlineParts();
    void writeEmbeddedMessagesAndAttachments();
    void writeEmbeddedMessage(PartRecord &part);
    void writeCloudLink(PartRecord &part, const std::string &contentId);
    void writeAttachment(int i, PartRecord &part);
    bool writeAttachedMessage(int i, PartRecord &part);
    void closeTopMultipart();

    std::string path(int i) const { return partFilePath(workDir_, record_, i); }
    void boundaryLine() { out_ << "--" << boundary_.text() << "\r\n"; }

    ToolkitState &state_;
    const ToolkitSettings &settings_;
    MessageRecord &record_;
    std::FILE *file_;
    const std::string &workDir_;
    const std::string &pattern_;
    const bool embedded_;
    const int count_;
    const int codePage_;
    Output out_;
    Boundary boundary_;
    const long long topLevel_;
    const Survey survey_;
    const std::vector<std::string> openBoundaries_;
    std::string headerCharset_; // the charset the header lines were written in
};

int MessageWriter::write() {
    if (writeRawCopy(settings_, record_, count_, file_, workDir_))
        return 0;
    writeHeaderLines();
    if (settings_.HeadersOnly) {
        removePartFiles(record_, workDir_);
        return 0;
    }
    // No multipart is written without a part (RFC 2046 section 5.1.1): the
    // related and alternative parts only around what they hold, and a
    // message without any part gets one empty text body.
    const Plan plan = planParts();
    const bool related = survey_.related && plan.bodies + plan.inlines > 0;
    const bool alternative = related && plan.bodies > 0;
    openTopMultipart();
    if (related)
        openRelated();
    if (alternative)
        openAlternative();
    writeTextBodies();
    writeFirstHtmlBody();
    if (alternative)
        closeInnerMultipart(); // the alternative part
    writeInlineParts();
    if (related)
        closeInnerMultipart(); // the related part
    if (plan.bodies + plan.inlines + plan.others == 0)
        writeEmptyTextBody();
    writeEmbeddedMessagesAndAttachments();
    closeTopMultipart();
    removePartFiles(record_, workDir_);
    return 0;
}

// Header lines: the item's own, the bare minimum of the header-block mode,
// or generated ones.
void MessageWriter::writeHeaderLines() {
    int headerPart = -1;
    for (int i = 0; i < count_ && headerPart < 0; ++i)
        if (record_.Parts[i] && record_.Parts[i]->Kind == PartHeaders)
            headerPart = i;
    if (settings_.KeepHeaderPart && settings_.ReuseHeaderPart && headerPart >= 0) {
        headerCharset_ = writeReusedHeaders(state_, record_, file_, path(headerPart));
    } else if (settings_.HeaderBlockMode) {
        out_ << "MIME-Version: 1.0\r\n" << MigratedMarkerHeader << "\r\n";
        encodedHeaderText("", codePage_, headerCharset_);
    } else {
        headerCharset_ = writeGeneratedHeaders(state_, record_, file_, workDir_, pattern_);
    }
}

void MessageWriter::openTopMultipart() {
    out_ << (survey_.smime
                 ? "Content-Type: application/pkcs7-mime;boundary=\""
                 : "Content-Type: multipart/" + std::string(survey_.mixed ? "mixed" : "alternative") + ";boundary=\"")
         << boundary_.text() << "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n";
}

MessageWriter::Plan MessageWriter::planParts() const {
    Plan plan;
    bool html = false;
    for (int i = 0; i < count_; ++i) {
        const PartRecord *part = record_.Parts[i];
        if (!part)
            continue;
        const std::string name = partName(*part);
        const bool hasContentId = !record::text(part->ContentId).empty();
        if (part->Kind == PartText && (!survey_.html || settings_.TextWithHtml))
            plan.bodies += partFileOpens(i) ? 1 : 0;
        else if (part->Kind == PartHeaders && settings_.KeepHeaderPart && !settings_.ReuseHeaderPart)
            plan.bodies += partFileOpens(i) ? 1 : 0;
        else if (part->Kind == PartHtml)
            html = true;
        else if (part->Kind == PartEmbedded)
            plan.others += part->SubMessage ? 1 : 0;
        else if (part->Kind == PartAttachment && hasContentId && extensionOf(name) != "PDF")
            ++plan.inlines;
        else if (equalsNoCase(name, kRawCopyName) || part->Kind == PartRemoved)
            continue;
        else if (part->Kind == PartCloudLink)
            plan.others += hasContentId ? 1 : 0;
        else if (part->Kind == PartAttachment && part->Size != 0 && !settings_.LeaveOutAttachments)
            ++plan.others;
    }
    plan.bodies += html ? 1 : 0;
    return plan;
}

// A related part; the bodies go in an alternative part inside it.
void MessageWriter::openRelated() {
    boundaryLine();
    ++boundary_.level;
    out_ << "Content-type: multipart/related; boundary=\"" << boundary_.text() << "\"\r\n\r\n";
}

void MessageWriter::openAlternative() {
    boundaryLine();
    ++boundary_.level;
    out_ << "Content-type: multipart/alternative; boundary=\"" << boundary_.text() << "\"\r\n\r\n";
}

// The one part of a message that has no content: an empty text body, as an
// empty text part is written.
void MessageWriter::writeEmptyTextBody() {
    boundaryLine();
    out_ << "Content-type: text/plain; charset=\"UTF-8\"\r\n\r\n\r\n";
}

// The text bodies, and the item's header text as a body of its own.
void MessageWriter::writeTextBodies() {
    for (int i = 0; i < count_; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartText && (!survey_.html || settings_.TextWithHtml)) {
            FileHandle input = openFile(path(i), "rb");
            if (!input)
                continue;
            boundaryLine();
            out_ << "Content-type: " << (partName(*part) == "pgp message" ? "application/pgp-encrypted" : "text/plain")
                 << "; charset=\"UTF-8\"\r\n";
            writeBodyPart(state_, file_, workDir_, [&](const BodyOutput &body) {
                return writeBodyWithHeaderBlock(state_, body, record_, input.get(), false, false, "UTF-8");
            });
        } else if (part->Kind == PartHeaders && settings_.KeepHeaderPart && !settings_.ReuseHeaderPart) {
            FileHandle input = openFile(path(i), "rb");
            if (!input)
                continue;
            boundaryLine();
            out_ << "Content-type: text/plain; charset=\"" << headerCharset_ << "\"\r\n";
            writeBodyPart(state_, file_, workDir_, [&](const BodyOutput &body) {
                copyBodyLines(settings_, input.get(), body);
                return true;
            });
        }
    }
}

void MessageWriter::writeFirstHtmlBody() {
    for (int i = 0; i < count_; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part || part->Kind != PartHtml)
            continue;
        if (settings_.HtmlAsBase64) {
            std::string charset = htmlPartCharset(record_, *part, path(i));
            boundaryLine();
            out_ << "Content-type: text/html; charset=\"" << charset << "\"\r\n";
            out_ << "Content-Transfer-Encoding: base64\r\n\r\n";
            writeFileAsBase64(state_, path(i), file_);
            out_ << "\r\n";
        } else {
            // One opening serves the charset search, the META line check and the copy.
            FileHandle input = openFile(path(i), "rb");
            std::string charset = htmlPartCharset(record_, *part, input.get());
            boundaryLine();
            out_ << "Content-type: text/html; charset=\"" << charset << "\"\r\n";
            writeBodyPart(state_, file_, workDir_, [&](const BodyOutput &body) {
                return writeBodyWithHeaderBlock(state_, body, record_, input.get(), false, true, charset);
            });
        }
        break;
    }
}

// The end of the innermost open multipart, back to the one around it.
void MessageWriter::closeInnerMultipart() {
    out_ << "\r\n--" << boundary_.text() << "--\r\n\r\n";
    --boundary_.level;
}

// Inline parts with a content id (a PDF one becomes an attachment).
void MessageWriter::writeInlineParts() {
    for (int i = 0; i < count_; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part || part->Kind != PartAttachment || record::text(part->ContentId).empty())
            continue;
        const std::string extension = extensionOf(partName(*part));
        if (extension == "PDF") {
            record::setText(part->ContentId, "");
            continue;
        }
        boundaryLine();
        out_ << "Content-type: " << inlineContentType(extension) << ";\r\n  "
             << fileNameParameters(attachmentFileName(*part), codePage_).name << "\r\n"
             << "Content-ID: <" << headerValueText(record::text(part->ContentId)) << ">\r\n"
             << "Content-Transfer-Encoding: base64\r\n\r\n";
        writeFileAsBase64(state_, path(i), file_);
        out_ << "\r\n";
    }
}

// Embedded messages, cloud links and attachments, in slot order.
void MessageWriter::writeEmbeddedMessagesAndAttachments() {
    for (int i = 0; i < count_; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded) {
            if (part->SubMessage)
                writeEmbeddedMessage(*part);
            continue;
        }
        if (equalsNoCase(partName(*part), kRawCopyName) || part->Kind == PartRemoved)
            continue;
        const std::string contentId(record::text(part->ContentId));
        if (part->Kind == PartCloudLink && !contentId.empty()) {
            writeCloudLink(*part, contentId);
            continue;
        }
        if (part->Kind != PartAttachment || part->Size == 0 || !contentId.empty() || settings_.LeaveOutAttachments)
            continue;
        if (!writeAttachedMessage(i, *part))
            writeAttachment(i, *part);
    }
}

void MessageWriter::writeEmbeddedMessage(PartRecord &part) {
    boundaryLine();
    out_ << "Content-type: message/rfc822\r\n\r\n";
    // A message embedded in an embedded message numbers its boundaries on
    // from this one's, so that none of its delimiter lines is one of a
    // multipart still open around it.
    const std::string childSeed =
        embedded_ ? std::string("ABCDEFG/") + std::to_string(topLevel_) : std::string(kEmbeddedBoundarySeed);
    std::vector<std::string> open = openBoundaries_;
    open.push_back(boundary_.text());
    MessageWriter(state_, *part.SubMessage, file_, childSeed, workDir_, pattern_, true, std::move(open)).write();
}

// A cloud attachment: an HTML part with the link to where it was moved.
void MessageWriter::writeCloudLink(PartRecord &part, const std::string &contentId) {
    const FileNameParameters names = fileNameParameters(attachmentFileName(part) + ".html", codePage_);
    std::string link = headerValueText(contentId);
    if (!startsWithNoCase(link, "http"))
        link = kCloudFileOpenAddress + link;
    boundaryLine();
    out_ << "Content-type: text/html;\r\n  " << names.name << "\r\n"
         << "Content-Disposition: inline;\r\n  " << names.fileName << "\r\n\r\n"
         << "<html>\r\nYour attachment has been moved here: <A HREF=\"" << htmlEscaped(link) << "\">"
         << htmlEscaped(link) << "</A>\r\n</html>\r\n\r\n";
}

void MessageWriter::writeAttachment(int i, PartRecord &part) {
    const std::string name = partName(part);
    const FileNameParameters names = fileNameParameters(attachmentFileName(part), codePage_);
    // By the file name's extension; the S/MIME parts' own types win.
    std::string type = attachmentMediaType(systemMediaTypes(), attachmentFileName(part));
    if (startsWithNoCase(name, "smime.p7s"))
        type = "application/x-pkcs7-signature";
    else if (startsWithNoCase(name, "smime.p7m"))
        type = "application/pkcs7-mime;smime-type=enveloped-data";
    boundaryLine();
    out_ << "Content-type: " << type << attachmentCharsetParameter(type, part) << ";\r\n  " << names.name << "\r\n"
         << "Content-Transfer-Encoding: base64\r\n"
         << "Content-Disposition: attachment;\r\n  " << names.fileName << "\r\n\r\n";
    writeFileAsBase64(state_, path(i), file_);
    out_ << "\r\n";
}

// A "*.eml" attachment whose bytes are a message goes out as the message it
// is: a message/rfc822 part, unencoded as RFC 2046 section 5.2.1 requires,
// so that mail programs show it as a forwarded message. One that holds a
// delimiter line of a multipart open around it stays an ordinary
// attachment (base64 keeps it from ending that multipart). False when the
// part is not written here.
bool MessageWriter::writeAttachedMessage(int i, PartRecord &part) {
    const std::string fileName = attachmentFileName(part);
    if (!endsWithNoCase(fileName, kMessageFileExtension))
        return false;
    std::vector<std::string> open = openBoundaries_;
    open.push_back(boundary_.text());
    const AttachedMessage message = examineAttachedMessage(path(i), open);
    if (!message.isMessage || message.holdsDelimiter)
        return false;
    const FileNameParameters names = fileNameParameters(fileName, codePage_);
    boundaryLine();
    out_ << "Content-type: message/rfc822;\r\n  " << names.name << "\r\n"
         << "Content-Transfer-Encoding: " << message.encoding << "\r\n"
         << "Content-Disposition: attachment;\r\n  " << names.fileName << "\r\n\r\n";
    appendFile(path(i), file_);
    out_ << "\r\n";
    return true;
}

void MessageWriter::closeTopMultipart() { out_ << "--" << boundary_.text() << "--\r\n"; }

} // namespace

int writeMessage(ToolkitState &state, MessageRecord &record, std::FILE *file, const std::string &seed,
                 const std::string &workDir, const std::string &pattern) {
    return MessageWriter(state, record, file, seed, workDir, pattern, false).write();
}

int Write_RFC822_Msg(MessageRecord *record, std::FILE *output, const char *seed, const char *workDir,
                     const char *pattern) {
    if (!record || !output)
        return 0;
    return writeMessage(toolkitState(), *record, output, seed ? seed : "", workDir ? workDir : "",
                        pattern ? pattern : "");
}

} // namespace qp::toolkit
