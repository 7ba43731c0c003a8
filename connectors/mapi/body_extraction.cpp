// The body parts of a mail item.
#include "connectors/mapi/body_extraction.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/mapi/body_line_writer.h"
#include "connectors/mapi/html_cleanup.h"
#include "connectors/mapi/utf16_chunks.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_rtf.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

constexpr const char *kUncompressedRtfName = "htmlpart.tmp";
constexpr const char *kHtmlPartName = "HTML Part";
constexpr const char *kTextPartName = "Message Text";
constexpr const char *kRtfPartName = "Message.rtf";
constexpr ULONG kNotFoundLowBits = 0x010F; // MAPI_E_NOT_FOUND's code
constexpr int kUtf8CodePage = 65001;
constexpr std::string_view kUtf7LessThan = "+ADw";
constexpr std::string_view kMetaHttp = "<meta http";

using com::ComPtr;

unsigned long lowBits(HRESULT result) { return static_cast<ULONG>(result) & 0xFFFF; }
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

bool isHtmlKind(ULONG kind) { return kind == mapi::PR_HTML || kind == mapi::PR_BODY_HTML_A; }

std::uint32_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

// The body kind the property list names: PR_BODY_W unless PR_BODY_HTML_A
// or PR_HTML is listed (the one listed last when both are).
ULONG bodyKindOf(ExhState &state, mapi::IMessage *message) {
    ULONG kind = mapi::PR_BODY_W;
    mapi::SPropTagArray *tags = nullptr;
    if (com::SUCCEEDED(message->GetPropList(0, &tags)) && tags) {
        for (ULONG i = 0; i < tags->cValues; ++i) {
            const ULONG tag = tags->aulPropTag[i];
            if (tag == mapi::PR_BODY_HTML_A || tag == mapi::PR_HTML)
                kind = tag;
        }
    }
    state.mapi.MAPIFreeBuffer(tags);
    return kind;
}

// Adds a part to the record and counts it (so that the record owns it and
// its file from here on); nullptr when the record has no room.
PartRecord *newPart(MessageRecord &record, const char *name, int kind) {
    if (!com_AllocPart(&record))
        return nullptr;
    PartRecord *part = record.Parts[record.Fields.PartCount];
    (void)record::setText(part->Name, name);
    part->Kind = kind;
    record.Fields.PartCount = record.Fields.PartCount + 1;
    return part;
}

// The file of the next part (the one newPart adds next).
std::string nextPartPath(const MessageRecord &record, const std::string &workDir) {
    return record::partFileName(workDir, record.Fields.MessageNumber, record.Fields.PartCount);
}

// Adds a part for the file already at nextPartPath; the file goes when
// the record has no room.
void addFilePart(MessageRecord &record, const std::string &path, const char *name, int kind) {
    PartRecord *part = newPart(record, name, kind);
    if (!part) {
        com_Log("QP Warning: no room for the part %s of the message", name);
        std::remove(path.c_str());
        return;
    }
    part->Size = fileSize(path);
}

// The uncompressed RTF body in "htmlpart.tmp"; false when the message has
// none or it cannot be read or written.
bool writeUncompressedRtf(ExhState &state, mapi::IMessage *message, const std::string &path) {
    ComPtr<mapi::IStream> compressed;
    if (message->OpenProperty(mapi::PR_RTF_COMPRESSED, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                              reinterpret_cast<mapi::IUnknown **>(compressed.receive())) != com::S_OK ||
        !compressed)
        return false;
    ComPtr<mapi::IStream> rtf;
    if (state.mapi.WrapCompressedRTFStream(compressed.get(), 0, reinterpret_cast<mapi::IStream **>(rtf.receive())) !=
            com::S_OK ||
        !rtf)
        return false;
    FileHandle file = openFile(path, "wb");
    if (!file)
        return false;
    std::vector<char> &buffer = state.bodies.body;
    bool ok = true;
    for (;;) {
        ULONG got = 0;
        if (com::FAILED(rtf->Read(buffer.data(), kBodyChunkSize, &got))) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, got, file.get()) != got) {
            ok = false;
            break;
        }
    }
    if (!closeWritten(file) || !ok) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// The RTF body: "Message.rtf" under /RTFATTACH (the body kind then becomes
// PR_BODY_W), else an "HTML Part" when the engine can convert it.
void takeRtfBody(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                 ULONG &kind) {
    const std::string rtfPath = uncompressedRtfPath(workDir);
    if (!writeUncompressedRtf(state, message, rtfPath))
        return;
    if (state.switches.rtfAttach) {
        const std::string target = nextPartPath(record, workDir);
        if (com_fcopy(rtfPath.c_str(), target.c_str()) >= 0) // a failure is logged by the copy
            addFilePart(record, target, kRtfPartName, PartAttachment);
        std::remove(rtfPath.c_str());
        kind = mapi::PR_BODY_W;
        return;
    }
    int rtfCodePage = 0;
    if (!com_Convert_RTF(rtfPath.c_str(), workDir.c_str(), &rtfCodePage))
        return; // not converted: the RTF stays in the work folder
    const std::string target = nextPartPath(record, workDir);
    if (std::rename(rtfPath.c_str(), target.c_str()) != 0) {
        com_Log("QP Warning: %s: cannot take the converted RTF body (%s)", target.c_str(), std::strerror(errno));
        return;
    }
    addFilePart(record, target, kHtmlPartName, PartHtml);
}

// Whether `mark` stands in this chunk of a text, or across its start
// (`tail`: the end of the text before, kept between calls); ASCII case is
// ignored when `anyCase`.
bool findMark(std::string &tail, const char *bytes, std::size_t length, std::string_view mark, bool anyCase) {
    const auto has = [&](std::string_view text) {
        if (!anyCase)
            return text.find(mark) != std::string_view::npos;
        for (std::size_t at = 0; at + mark.size() <= text.size(); ++at)
            if (equalsNoCase(text.substr(at, mark.size()), mark))
                return true;
        return false;
    };
    const std::size_t keep = mark.size() - 1;
    std::string window = tail;
    window.append(bytes, std::min(length, keep));
    const bool found = has(window) || has(std::string_view(bytes, length));
    window = tail;
    window.append(bytes + (length > keep ? length - keep : 0), std::min(length, keep));
    tail = window.substr(window.size() > keep ? window.size() - keep : 0);
    return found;
}

// How a PR_HTML stream is encoded: UTF-16 when it begins with the UTF-16
// byte-order mark or its first bytes alternate with zeros. Decided once,
// on the first chunk, for the whole stream.
enum class HtmlEncoding { Undecided, Bytes, Utf16 };

HtmlEncoding htmlEncodingOf(const unsigned char *bytes, std::size_t length) {
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return HtmlEncoding::Utf16;
    if (length > 5 && bytes[1] == 0 && bytes[3] == 0 && bytes[5] == 0)
        return HtmlEncoding::Utf16;
    return HtmlEncoding::Bytes;
}

struct BodyMarks {
    bool utf7 = false, meta = false;
    std::string utf7Tail, metaTail;
};

// One body part of `kind` from the open stream (none: an empty body):
// chunks through the line writer, the report text, the final line end
// (where the body lacks one).
BodyResult writeBodyPart(ExhState &state, MessageRecord &record, mapi::IStream *stream, ULONG kind,
                         const std::string &path, const ReportTextWriter &report, BodyMarks &marks, bool &wasUtf16) {
    FileHandle file = openFile(path, "wb");
    if (!file) {
        com_Log("QP Warning: %s: cannot create the body part (%s)", path.c_str(), std::strerror(errno));
        return BodyResult::PartFileFailed;
    }
    const int codePage = record.Fields.CodePage;
    const bool html = isHtmlKind(kind);
    std::vector<char> &buffer = state.bodies.body;
    std::string &text = state.bodies.text;
    std::string &line = state.bodies.line;
    Utf16Chunks unicode(kind == mapi::PR_BODY_W ? Utf16Chunks::Zero::EndsChunk : Utf16Chunks::Zero::Blank);
    HtmlEncoding encoding = HtmlEncoding::Undecided;
    bool written = true, endsWithLineEnd = false;
    while (stream) {
        ULONG got = 0;
        const HRESULT read = stream->Read(buffer.data(), kBodyChunkSize, &got);
        if (com::FAILED(read)) {
            com_Log("QP Warning: Error %lu reading the body (%s)", bitsOf(read), path.c_str());
            return BodyResult::Abandoned;
        }
        if (got == 0)
            break;
        const char *bytes = buffer.data();
        std::size_t length = got;
        bool utf8 = bodyIsUtf8(kind, codePage);
        if (kind == mapi::PR_BODY_W) {
            text.clear();
            unicode.convert(bytes, length, text);
            bytes = text.data();
            length = text.size();
        } else if (kind == mapi::PR_HTML) {
            if (encoding == HtmlEncoding::Undecided) {
                encoding = htmlEncodingOf(reinterpret_cast<const unsigned char *>(bytes), length);
                if (encoding == HtmlEncoding::Utf16 && length >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                    static_cast<unsigned char>(bytes[1]) == 0xFE) {
                    bytes += 2; // the byte-order mark
                    length -= 2;
                }
            }
            if (encoding == HtmlEncoding::Utf16) {
                text.clear();
                unicode.convert(bytes, length, text);
                bytes = text.data();
                length = text.size();
                utf8 = true;
                wasUtf16 = true;
            }
        }
        if (kind != mapi::PR_BODY_W && encoding != HtmlEncoding::Utf16 && std::memchr(bytes, 0, length)) {
            // Zero bytes of an 8-bit body (a stored terminator) are no
            // text: they are left out, the rest kept.
            text.clear();
            for (std::size_t i = 0; i < length; ++i)
                if (bytes[i] != 0)
                    text += bytes[i];
            bytes = text.data();
            length = text.size();
        }
        written = writeBodyChunk(line, file.get(), bytes, length, kind, codePage, utf8) && written;
        if (length > 0)
            endsWithLineEnd = bytes[length - 1] == '\n';
        if (html) {
            marks.utf7 = findMark(marks.utf7Tail, bytes, length, kUtf7LessThan, false) || marks.utf7;
            marks.meta = findMark(marks.metaTail, bytes, length, kMetaHttp, true) || marks.meta;
        }
    }
    if (encoding == HtmlEncoding::Utf16 || kind == mapi::PR_BODY_W) {
        text.clear();
        unicode.finish(text);
        if (!text.empty()) {
            written = writeBodyChunk(line, file.get(), text.data(), text.size(), kind, codePage, true) && written;
            endsWithLineEnd = text.back() == '\n';
        }
    }
    if (report) {
        written = report(file.get()) && written;
        endsWithLineEnd = false;
    }
    // Every body part ends with a line end; one is added only where the
    // body lacks it, so that a body read from a store, written into another
    // and read again keeps its bytes.
    if (!endsWithLineEnd)
        written = writeBodyChunk(line, file.get(), "\n", 1, mapi::PR_BODY_W, codePage, false) && written;
    if (!closeWritten(file) || !written) {
        com_Log("QP Warning: %s: cannot write the body part (%s)", path.c_str(), std::strerror(errno));
        return BodyResult::PartFileFailed;
    }
    return BodyResult::Done;
}

} // namespace

std::string uncompressedRtfPath(const std::string &workDir) { return workDir + kUncompressedRtfName; }

BodyResult addBodyPart(ExhState &state, MessageRecord &record, mapi::IStream *stream, ULONG kind,
                       const std::string &workDir, const ReportTextWriter &report) {
    const bool html = isHtmlKind(kind);
    const std::string path = nextPartPath(record, workDir);
    PartRecord *part = newPart(record, html ? kHtmlPartName : kTextPartName, html ? PartHtml : PartText);
    if (!part) {
        com_Log("QP Warning: no room for the body part of the message");
        return BodyResult::PartFileFailed;
    }
    BodyMarks marks;
    bool wasUtf16 = false;
    const BodyResult result = writeBodyPart(state, record, stream, kind, path, report, marks, wasUtf16);
    if (result != BodyResult::Done)
        return result;
    if (marks.utf7)
        (void)decodeUtf7Runs(path, workDir);
    if (html && !marks.meta)
        (void)addCharsetMeta(path, workDir, wasUtf16 ? kUtf8CodePage : static_cast<int>(record.Fields.CodePage));
    part->Size = fileSize(path);
    return BodyResult::Done;
}

BodyResult extractBodies(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                         const ReportTextWriter &report) {
    record.Fields.PartCount = 0;
    ULONG kind = bodyKindOf(state, message);
    if (kind == mapi::PR_BODY_W || state.switches.rtfAttach)
        takeRtfBody(state, record, message, workDir, kind);
    for (;;) {
        ComPtr<mapi::IStream> stream;
        HRESULT opened = com::S_OK;
        for (;;) {
            opened = message->OpenProperty(kind, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                           reinterpret_cast<mapi::IUnknown **>(stream.receive()));
            if (opened != com::S_OK && lowBits(opened) == kNotFoundLowBits && kind == mapi::PR_BODY_W) {
                kind = mapi::PR_BODY_A;
                continue;
            }
            break;
        }
        if (opened != com::S_OK && lowBits(opened) != kNotFoundLowBits) {
            com_Log("QP Warning: Error %lu on OpenProperty (A)", lowBits(opened));
            return BodyResult::Abandoned;
        }
        if (opened != com::S_OK)
            stream.reset();
        const BodyResult result = addBodyPart(state, record, stream.get(), kind, workDir, report);
        if (result != BodyResult::Done)
            return result; // a part begun goes with the record
        stream.reset();
        const bool html = isHtmlKind(kind);
        if (report || !html)
            break;
        kind = mapi::PR_BODY_W;
    }
    return BodyResult::Done;
}

} // namespace qp::exh
