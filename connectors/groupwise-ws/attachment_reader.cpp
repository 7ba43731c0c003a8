// Attachments of GroupWise items.
#include "connectors/groupwise-ws/attachment_reader.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/attachment_fetch.h"
#include "connectors/groupwise-ws/embedded_item.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::gws {

namespace {

constexpr std::size_t kAttachmentLineLimit = 1999;
// The view of fetched items and of their attachments.
constexpr const char *kEmbeddedView = "default recipients message/RTF attachments recipientStatus peek";
// Code-page conversion works on pieces that the engine's converter takes
// whole: its result (at most three bytes a byte) stays within its 64,000.
constexpr std::size_t kConversionPiece = 8000;
// One byte more than the converter's 64,000, for the closing NUL.
constexpr std::size_t kConversionBuffer = 64'001;

// The value line after a tag, cut at "</gwt:" wherever it stands.
std::string valueLine(std::FILE *answer) {
    std::string line;
    if (!readAnswerLine(answer, kAttachmentLineLimit, line))
        return {};
    // A line that is itself the closing tag is cut to nothing, so an empty element reads as an
    // empty value.
    const std::size_t end = findNoCase(line, "</gwt:");
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

// Reads leading digits and stops at the first other character; a text without any gives 0, which
// the chunk fetch treats as an unknown size.
std::int64_t sizeValue(const std::string &text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Further digits are ignored once the value reaches 2^40, which keeps the multiplication
        // far from overflowing 64 bits.
        if (value < (std::int64_t(1) << 40))
            value = value * 10 + (c - '0');
    }
    return value;
}

std::int64_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The pieces of a part file to convert: each up to a line feed (kept), or,
// in a longer line, up to a byte below 0x40, which no multi-byte code page
// uses inside a character, else kConversionPiece bytes.
class PieceReader {
public:
    // The reader only borrows the file; the caller closes it after the last piece.
    explicit PieceReader(std::FILE *in) : in_(in) {}
    bool next(std::string &piece) {
        piece = std::move(carry_);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        carry_.clear();
        if (!piece.empty() && piece.find('\n') != std::string::npos) {
            const std::size_t end = piece.find('\n') + 1;
            carry_ = piece.substr(end);
            piece.resize(end);
            return true;
        }
        for (int c = getc_unlocked(in_); c != EOF; c = getc_unlocked(in_)) {
            piece.push_back(static_cast<char>(c));
            if (c == '\n')
                return true;
            if (piece.size() >= kConversionPiece) {
                // Walks back to just behind a byte below 0x40, such as a space. With a space at
                // index 7,900 the piece keeps 7,901 bytes and the other 99 open the next one. The
                // search gives up at half the piece, which then goes out whole, so each call makes
                // progress.
                std::size_t cut = piece.size();
                while (cut > kConversionPiece / 2 && static_cast<unsigned char>(piece[cut - 1]) >= 0x40)
                    --cut;
                if (cut > kConversionPiece / 2) {
                    carry_ = piece.substr(cut);
                    piece.resize(cut);
                }
                return true;
            }
        }
        // Delivers a last line without a line feed; false comes only when nothing is left.
        return !piece.empty();
    }

private:
    std::FILE *in_;
    std::string carry_;
};

// Converts the part file from `codePage` to UTF-8 through "utf8file.tmp".
void convertToUtf8(const std::string &path, const std::string &workDir, int codePage) {
    // The result goes to a work file that replaces the part only when it is complete. Each failure
    // on the way leaves the part in its old code page and does not stop the attachment from being
    // added.
    com_Log("Converting message text from codepage %d to UTF-8", codePage);
    const std::string work = workDir + "utf8file.tmp";
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return;
    std::FILE *out = std::fopen(work.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        com_Log("QP Warning: cannot create %s: %s; %s stays in code page %d", work.c_str(), std::strerror(errno),
                path.c_str(), codePage);
        return;
    }
    std::vector<char> buffer(kConversionBuffer);
    std::string piece;
    bool failed = false;
    PieceReader pieces(in);
    while (pieces.next(piece)) {
        // A piece holds at most 8,000 bytes, so it fits with its NUL. The conversion works on this
        // copy, and `piece` keeps the original bytes for the raw write when the converter does not
        // succeed.
        std::memcpy(buffer.data(), piece.data(), piece.size());
        buffer[piece.size()] = '\0';
        // A piece with NUL bytes is no text to convert.
        if (std::memchr(piece.data(), '\0', piece.size()) == nullptr &&
            com_CodepageToWindows(buffer.data(), codePage, 65001) > 0)
            std::fputs(buffer.data(), out);
        else
            std::fwrite(piece.data(), 1, piece.size(), out);
        failed = failed || std::ferror(out);
    }
    std::fclose(in);
    // The close stands first in the condition so that it happens even after a failed write; it can
    // also bring up an error of the last buffered bytes.
    if (std::fclose(out) != 0 || failed) {
        com_Log("QP Warning: cannot write %s; %s stays in code page %d", work.c_str(), path.c_str(), codePage);
        (void)std::remove(work.c_str());
        return;
    }
    std::error_code error;
    // Both files are closed by now, so the part holds either its old text or the full converted
    // one.
    std::filesystem::rename(work, path, error);
    if (error)
        com_Log("QP Warning: cannot replace %s: %s", path.c_str(), error.message().c_str());
}

int codePageOf(const std::string &charset) {
    std::vector<char> name(charset.begin(), charset.end());
    // The lookup takes a writable buffer. The padding ends the name with at least 16 NUL bytes and
    // makes the buffer 64 bytes or more: a name of 12 characters gives 64, one of 60 gives 76.
    name.resize(std::max<std::size_t>(name.size() + 16, 64), '\0');
    return com_iso_codepage(0, name.data());
}

// A text the answer did not carry leaves its label with nothing behind it; all lines are written
// regardless.
void writeTaskInformation(std::FILE *out, const TaskTexts &task) {
    std::fprintf(out, "Task Information:\r\n\r\n");
    std::fprintf(out, "From: %s\r\n", task.displayName.c_str());
    std::fprintf(out, "Subject: %s\r\n", task.subject.c_str());
    std::fprintf(out, "Assigned Date: %s\r\n", task.assignedDate.c_str());
    std::fprintf(out, "Start Date: %s\r\n", task.startDate.c_str());
    std::fprintf(out, "Due Date: %s\r\n", task.dueDate.c_str());
    std::fprintf(out, "Priority: %s\r\n", task.priority.c_str());
    std::fprintf(out, "Task Priority: %s\r\n", task.taskPriority.c_str());
}

// The attribute lets the compiler check the arguments against the format. Texts longer than 511
// characters are cut, which is enough for the warning reasons built here.
__attribute__((format(printf, 1, 2))) std::string formatted(const char *format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Why an attachment adds no part; logged as a warning naming both.
AttachmentResult failed(const std::string &partPath, const AttachmentInfo &info, std::string_view itemId,
                        const std::string &reason) {
    (void)std::remove(partPath.c_str());
    // The part file is gone and PartCount was not raised, so the next attachment takes the same
    // index and file name.
    com_Log("QP Warning: attachment %s (id %s) of item %s: %s", info.name.c_str(), info.id.c_str(),
            std::string(itemId).c_str(), reason.c_str());
    return AttachmentResult::Failed;
}

// Fetches an attached mail or appointment and renders it into `out`; sets
// the fallback name. False with the reason logged when it cannot be fetched.
bool renderItemReference(GwsState &state, MessageRecord &record, const AttachmentInfo &info, bool appointment,
                         std::FILE *out, std::string &fallbackName, int &httpStatus, int &code) {
    ChunkFetch fetch;
    fetch.method = "getItemRequest";
    fetch.id = info.id;
    fetch.view = kEmbeddedView;
    fetch.answerPath = state.session.workDir + "base64.tmp";
    // The caller tells the two failures apart by httpStatus: anything but 200 is a failed request,
    // while 200 with a false result means a nonzero code.
    if (!fetchWhole(state, fetch, httpStatus))
        return false;
    // Under the test switch the answer may be a substituted one, for which the transport holds no
    // status code.
    code = state.switches.calTest ? 0 : state.transport.LastStatusCode;
    if (code != 0)
        return false;
    auto nested = std::make_unique<MessageRecord>();
    std::memset(nested.get(), 0, sizeof(MessageRecord));
    (void)com_ResetObject(nested.get());
    // Part file names are built from the message number and the part index. The next number keeps
    // the parts of the embedded item from overwriting those of the enclosing record.
    nested->Fields.MessageNumber = record.Fields.MessageNumber + 1;
    if (state.switches.debug)
        com_Log("debug: starting parse of embedded message");
    (void)ParseEmbeddedMessage(state, *nested, fetch.answerPath);
    // A single HTML part is enough to render the whole item as HTML.
    bool html = false;
    for (int i = 0; i < nested->Fields.PartCount; ++i)
        html = html || nested->Parts[i]->Kind == PartHtml;
    com_Log("Found message attachment: %s (html=%d)", std::string(record::text(nested->Fields.Subject)).c_str(),
            html ? 1 : 0);
    // Has to run before the nested record is deallocated below, because it draws on that record's
    // fields and parts.
    renderEmbeddedItem(state, *nested, appointment ? "Attached appointment:" : "Attached message:", html, out);
    // ReadAttachment also uses this name to tell whether the rendered text is HTML, even when the
    // attachment has a name of its own.
    fallbackName = html ? "text.htm" : "Message.txt";
    (void)com_Deallocate(nested.get(), state.session.workDir.c_str());
    return true;
}

} // namespace

// Reads up to the closing attachment tag or the end of the file and leaves the stream behind it,
// so the caller can go on with the next element. Fields without a tag keep their defaults.
AttachmentInfo readAttachmentInfo(std::FILE *answer) {
    AttachmentInfo info;
    std::string line;
    while (readAnswerLine(answer, kAttachmentLineLimit, line)) {
        if (equalsNoCase(line, "</gwt:attachment>"))
            break;
        // Matched without the closing bracket because this tag can carry the itemReference
        // attribute, which is accepted as 1 or true.
        if (startsWithNoCase(line, "<gwt:id")) {
            info.itemReference = findNoCase(line, "itemReference=\"1") != std::string::npos ||
                                 findNoCase(line, "itemReference=\"true") != std::string::npos;
            info.id = valueLine(answer);
        } else if (startsWithNoCase(line, "<gwt:size>")) {
            info.size = sizeValue(valueLine(answer));
        } else if (startsWithNoCase(line, "<gwt:name>")) {
            info.name = valueLine(answer);
        } else if (startsWithNoCase(line, "<gwt:charset>")) {
            info.charset = valueLine(answer);
        } else if (startsWithNoCase(line, "<gwt:contentType>")) {
            info.contentType = valueLine(answer);
        } else if (startsWithNoCase(line, "<gwt:contentId>")) {
            // Unescaping works in place on a C string, hence the added NUL and the new length
            // afterwards. The angle brackets can be looked for only then: "&lt;image1&gt;" first
            // becomes "<image1>" and then "image1".
            std::string id = valueLine(answer);
            id.push_back('\0');
            (void)com_Unescape(id.data());
            id.resize(std::strlen(id.c_str()));
            if (!id.empty() && id.front() == '<')
                id.erase(0, 1);
            const std::size_t close = id.find('>');
            if (close != std::string::npos)
                id.resize(close);
            info.contentId = id;
        }
    }
    return info;
}

// Writes the content to a file first and adds the part to the record last, so a failed attachment
// leaves the record's part list as it was. Apart from that the answer stream is always moved past
// the attachment element.
AttachmentResult ReadAttachment(GwsState &state, MessageRecord &record, std::FILE *answer, std::string_view itemId) {
    const AttachmentInfo info = readAttachmentInfo(answer);
    // Passed over without a part but reported as read; its element has already been consumed.
    if (info.name == "Mime.822")
        return AttachmentResult::Read;
    const GwsSwitches &switches = state.switches;
    if (switches.debug)
        com_Log("debug: attachment name=%s, type=%s, size=%ld, ItemRef=%d, id=%s, contentId=%s, charset=%s",
                info.name.c_str(), info.contentType.c_str(), static_cast<long>(info.size), info.itemReference ? 1 : 0,
                info.id.c_str(), info.contentId.c_str(), info.charset.c_str());
    ItemFields &fields = record.Fields;
    // The index the part will get if all goes well. It names the file now, long before the part is
    // allocated, so PartCount must not change in between.
    const int index = fields.PartCount;
    const std::string &workDir = state.session.workDir;
    const std::string path = record::partFileName(workDir, fields.MessageNumber, index);

    // The part is named after chosenName, and fallbackName steps in when that is empty. For a
    // rendered item fallbackName also tells whether the text is HTML.
    std::string chosenName = info.name;
    std::string fallbackName = info.name;
    std::string contentType = info.contentType;
    bool sizeKnown = true; // false: Size 0, as for the notice of a removed attachment
    // References to other kinds of items match neither flag and take the chunk path, where a
    // task's texts can be collected.
    const bool mail = info.itemReference && equalsNoCase(info.contentType, "Mail");
    const bool appointment = info.itemReference && equalsNoCase(info.contentType, "Appointment");

    // A limit of 0 means none. With a limit of 5, an attachment of 5,120 bytes is removed and one
    // of 5,119 is fetched. The reported size decides, so a removed attachment is never downloaded.
    if (switches.gwMaxAttachKb != 0 && info.size >= switches.gwMaxAttachKb * 1024) {
        com_Log("Attachment %s was removed due to size", info.name.c_str());
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (!out)
            return failed(path, info, itemId, formatted("cannot create %s: %s", path.c_str(), std::strerror(errno)));
        std::fprintf(out, "The attachment %s was removed because its size of %lu bytes was larger than allowed.\n",
                     info.name.c_str(), static_cast<unsigned long>(info.size));
        if (std::fclose(out) != 0)
            return failed(path, info, itemId, formatted("cannot write %s", path.c_str()));
        // The notice is plain text under the old name: "report.pdf" becomes "report.pdf.txt".
        chosenName = info.name + ".txt";
        contentType = "text/plain";
        sizeKnown = false;
    } else {
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (!out)
            return failed(path, info, itemId, formatted("cannot create %s: %s", path.c_str(), std::strerror(errno)));
        if (mail || appointment) {
            int httpStatus = 0, code = 0;
            const bool rendered =
                renderItemReference(state, record, info, appointment, out, fallbackName, httpStatus, code);
            // Closed whether or not the rendering worked, before any failure path removes the
            // file.
            const bool closed = std::fclose(out) == 0;
            if (!rendered && httpStatus != 200)
                return failed(path, info, itemId,
                              formatted("failed to retrieve the attached item, httpResponse=%d", httpStatus));
            if (!rendered)
                return failed(path, info, itemId, formatted("unable to download the attached item, code=%d", code));
            if (!closed)
                return failed(path, info, itemId, formatted("cannot write %s", path.c_str()));
        } else {
            // Body texts (GroupWise's HTML body "text.htm", text parts)
            // take the /D331 table; other attachments keep their bytes.
            const bool textual = equalsNoCase(info.name, "text.htm") ||
                                 (equalsNoCase(info.contentType, "text/plain") && startsWithNoCase(info.name, "text"));
            // The answer file has the same name as the one for embedded items, so attachments must
            // be fetched one after another.
            ChunkFetch fetch;
            fetch.id = info.id;
            fetch.answerPath = workDir + "base64.tmp";
            TaskTexts task;
            const FetchOutcome outcome =
                fetchAttachmentChunks(state, fetch, info.size, out, switches.plainTypography && textual, &task);
            // A reference answered without a part and without an error code is treated as a task:
            // the file gets the texts collected from the answer instead of data.
            if (info.itemReference && !outcome.requestFailed && outcome.last.code == 0 && !outcome.last.hadPart) {
                writeTaskInformation(out, task);
                chosenName = "Task information.txt";
            }
            const bool closed = std::fclose(out) == 0;
            const long long at = outcome.offset;
            // The order of these checks picks the reason that is logged: a failed request first,
            // then the server's code, damaged data, a write error and last missing data.
            if (outcome.requestFailed)
                return failed(
                    path, info, itemId,
                    formatted("failed to retrieve attachment at offset %lld, httpResponse=%d", at, outcome.httpStatus));
            if (outcome.last.code != 0 && info.itemReference) {
                // A reference to an item other than a mail or an appointment
                // (a task) is no file the server need serve: its answer's
                // code leaves it out, as before.
                (void)std::remove(path.c_str());
                com_Log("QP info: unable to download attachment, code=%d", outcome.last.code);
                return AttachmentResult::Read;
            }
            if (outcome.last.code != 0)
                return failed(
                    path, info, itemId,
                    formatted("unable to download attachment at offset %lld, code=%d", at, outcome.last.code));
            if (outcome.broken)
                return failed(path, info, itemId,
                              formatted("the data at offset %lld ends in a broken Base64 group", at));
            if (outcome.writeFailed || !closed)
                return failed(path, info, itemId, formatted("cannot write %s", path.c_str()));
            // References are exempt, because the task text written above stands in for the data.
            if (outcome.missingData && !info.itemReference)
                return failed(path, info, itemId,
                              formatted("the answer at offset %lld held no data; %lld bytes were expected", at,
                                        static_cast<long long>(info.size)));
        }
    }

    // Needs a declared charset other than UTF-8 and a body or rendered item called text.htm; a
    // part typed text/html keeps its bytes here.
    if (!info.charset.empty() && !equalsNoCase(info.charset, "UTF-8") && equalsNoCase(fallbackName, "text.htm") &&
        !equalsNoCase(contentType, "text/html")) {
        // A charset name that maps to 65001 is UTF-8 under another spelling and needs no
        // conversion.
        const int codePage = codePageOf(info.charset);
        if (codePage != 65001)
            convertToUtf8(path, workDir, codePage);
    }

    // Allocated only now that the file is finished. When the record takes no more parts, the file
    // is removed and RecordFull tells the caller so.
    if (com_AllocPart(&record) != 1) {
        (void)std::remove(path.c_str());
        com_Log("QP Warning: too many message attachments (%d) in item %s, cutting off", index,
                std::string(itemId).c_str());
        return AttachmentResult::RecordFull;
    }
    std::string name = chosenName.empty() ? fallbackName : chosenName;
    // The first of three steps, each of which can override the one before: the name, then the type
    // Mail, then the type text/plain.
    int kind = equalsNoCase(name, "text.htm") ? PartHtml : PartAttachment;
    // An attached mail stays an attachment even when it was rendered as HTML, and its name then
    // gets a matching ending: "Plan" becomes "Plan.html".
    if (contentType == "Mail") {
        kind = PartAttachment;
        if (equalsNoCase(fallbackName, "text.htm") && (mail || appointment))
            name += ".html";
    }
    // Has the last word: "text.htm" typed as text/plain becomes a text part, while "notes.txt"
    // stays an attachment.
    if (equalsNoCase(contentType, "text/plain"))
        kind = startsWithNoCase(name, "text") ? PartText : PartAttachment;
    PartRecord &part = *record.Parts[index];
    (void)record::setText(part.Name, name);
    part.Kind = kind;
    if (!info.contentId.empty())
        (void)record::setText(part.ContentId, info.contentId);
    // Comes before the size is taken, so that Size describes the file as it stands after cleaning
    // and conversion.
    if (kind == PartHtml)
        CleanHtmlPart(path, workDir);
    // Size has 32 bits, so a larger file is recorded as 4,294,967,295. A file whose size cannot be
    // read gives 0.
    part.Size = sizeKnown ? static_cast<std::uint32_t>(std::min<std::int64_t>(fileSize(path), UINT32_MAX)) : 0;
    // Raised last, when name, kind and size are set, so the count covers finished parts only.
    fields.PartCount = index + 1;
    return AttachmentResult::Read;
}

} // namespace qp::gws
