// Attached GroupWise items.
#include "connectors/groupwise-ws/embedded_item.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/attachment_fetch.h"
#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::gws {

namespace {

constexpr std::size_t kItemLineLimit = 9999;
constexpr std::size_t kSubjectLimit = 256;
constexpr const char *kEmbeddedView = "default recipients message/RTF attachments recipientStatus peek";

// Reads the line that follows an opening tag and cuts it at the closing tag, if that stands on the
// same line. It moves the stream on by one line, so it may be called only once per tag. At the end
// of the answer the value is empty.
std::string valueLine(std::FILE *answer) {
    std::string line;
    if (!readAnswerLine(answer, kItemLineLimit, line))
        return {};
    const std::size_t end = findNoCase(line, "</gwt:");
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

// Copies a part file line by line, every line end (LF, CR LF, a lone CR)
// written as CR LF, a last line without one too.
void copyBody(const std::string &path, std::FILE *out) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return;
    bool afterCr = false, lineOpen = false;
    // A CR is held back in `afterCr` until the next character shows whether it belongs to a CR LF
    // pair. For a, CR, CR, b the output is a, CR LF, CR LF, b, CR LF: each lone CR becomes a full
    // line end, and the last line gets one too. The unlocked calls require that no other thread
    // uses either stream meanwhile.
    for (int c = getc_unlocked(in); c != EOF; c = getc_unlocked(in)) {
        if (c == '\n') {
            std::fputs("\r\n", out);
            afterCr = lineOpen = false;
            continue;
        }
        if (afterCr) {
            std::fputs("\r\n", out);
            lineOpen = false;
        }
        afterCr = c == '\r';
        if (!afterCr) {
            (void)putc_unlocked(c, out);
            lineOpen = true;
        }
    }
    // Covers a file that ends in a lone CR as well as one whose last line has no end. After a
    // final LF both flags are false and nothing is added.
    if (afterCr || lineOpen)
        std::fputs("\r\n", out);
    std::fclose(in);
}

} // namespace

std::string renderedDate(FILETIME time) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME fields{};
    // The month is checked because it indexes kMonths as wMonth - 1, so 3 gives Mar. A time that
    // cannot be converted gives an empty text, and the caller's line then shows only its label.
    if (!platform::fileTimeToSystemTime(time, &fields) || fields.wMonth < 1 || fields.wMonth > 12)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", kDays[fields.wDayOfWeek % 7], fields.wDay,
                  kMonths[fields.wMonth - 1], fields.wYear, fields.wHour, fields.wMinute, fields.wSecond);
    return text;
}

// Writes the item as a block of header lines, a blank line and the body. `header` goes out as
// given in both forms, so for HTML the caller has to pass text that is already fit for it.
void renderEmbeddedItem(const GwsState &state, const MessageRecord &nested, const char *header, bool html,
                        std::FILE *out) {
    const ItemFields &fields = nested.Fields;
    const char *suffix = html ? "<BR>" : "";
    // In the HTML form every value is HTML text: an address in angle
    // brackets would otherwise be taken for a tag and vanish.
    auto shown = [html](std::string_view value) { return html ? htmlEscaped(value) : std::string(value); };
    if (html)
        std::fputs("<html>\r\n", out);
    std::fprintf(out, "%s%s\r\n\r\n", header, suffix);
    std::fprintf(out, "Subject: %s%s\r\n", shown(record::text(fields.Subject)).c_str(), suffix);
    const std::string from =
        std::string(record::text(fields.SenderName)) + " <" + std::string(record::text(fields.SenderAddress)) + ">";
    std::fprintf(out, "From: %s%s\r\n", shown(from).c_str(), suffix);
    // Any recipient type other than RecipTo is shown as cc. The entries are used without a null
    // test, so RecipientCount must not exceed the recipients really allocated.
    for (int i = 0; i < fields.RecipientCount; ++i) {
        const RecipientRecord &recipient = *nested.Recipients[i];
        const std::string who =
            std::string(record::text(recipient.Name)) + " <" + std::string(record::text(recipient.Address)) + ">";
        std::fprintf(out, "%s%s%s\r\n", recipient.Type == RecipTo ? "To: " : "cc: ", shown(who).c_str(), suffix);
    }
    std::fprintf(out, "Date: %s%s\r\n", renderedDate(fields.MessageDate).c_str(), suffix);
    const FILETIME start = fields.StartDate;
    // Only an item with a start date gets this line; a null date means it is not an appointment.
    if (!com_DateIsNull(&start))
        std::fprintf(out, "Appointment Date: %s%s\r\n", renderedDate(start).c_str(), suffix);
    std::fputs("\r\n", out);
    // The first part of the wanted kind is copied and the search ends. There is no fallback to the
    // other kind: an item with only a text body, rendered as HTML, shows its header lines alone.
    const int bodyKind = html ? PartHtml : PartText;
    for (int i = 0; i < fields.PartCount; ++i)
        if (nested.Parts[i]->Kind == bodyKind) {
            copyBody(record::partFileName(state.session.workDir, fields.MessageNumber, i), out);
            break;
        }
}

// Goes through the answer once, from top to bottom. Each recognised tag hands the open stream to a
// reader that consumes the lines of its element, and the loop goes on from where that reader
// stopped; other lines are passed over. False means only that the answer could not be opened: a
// part or attachment that fails leaves the rest of the item readable.
bool ParseEmbeddedMessage(GwsState &state, MessageRecord &nested, const std::string &answerPath) {
    ItemFields &fields = nested.Fields;
    // Set before the file is opened, so the item counts as unread even when its answer cannot be
    // read. Nothing in this loop clears it directly.
    fields.MsgUnRead = 1;
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("QP Warning: cannot open the attached item's answer %s: %s", answerPath.c_str(), std::strerror(errno));
        return false;
    }
    std::string line;
    while (readAnswerLine(answer, kItemLineLimit, line)) {
        if (equalsNoCase(line, "<gwt:attachment>")) {
            (void)ReadEmbeddedAttachment(state, nested, answer);
        } else if (equalsNoCase(line, "<gwt:subject>")) {
            std::string subject = valueLine(answer);
            if (subject.size() > kSubjectLimit)
                subject.resize(kSubjectLimit);
            (void)record::setText(fields.Subject, subject);
        } else if (startsWithNoCase(line, "<gwt:part ContentType=\"Text")) {
            (void)ReadTextPart(state, nested, answer, findNoCase(line, "/rtf") != std::string::npos);
        } else if (equalsNoCase(line, "<gwt:from>")) {
            const Person sender = ParsePerson(state, answer, "from");
            (void)record::setText(fields.SenderName, sender.name);
            (void)record::setText(fields.SenderAddress, sender.address);
        } else if (equalsNoCase(line, "<gwt:recipient>")) {
            (void)ReadRecipient(state, nested, answer);
        } else if (equalsNoCase(line, "<gwt:delivered>")) {
            // Starts from the date already held and stores the result only when parsing succeeds,
            // so a bad value does not wipe out an earlier good one.
            FILETIME date = fields.MessageDate;
            if (ParseGwsDate(valueLine(answer), date))
                fields.MessageDate = date;
        } else if (equalsNoCase(line, "<gwt:startDate>")) {
            FILETIME date = fields.StartDate;
            if (ParseGwsDate(valueLine(answer), date))
                fields.StartDate = date;
        }
    }
    std::fclose(answer);
    return true;
}

// Takes only text/html attachments other than Mime.822. The description is read from the stream
// before that decision, so the caller's loop goes on behind it even when the attachment is
// refused.
bool ReadEmbeddedAttachment(GwsState &state, MessageRecord &nested, std::FILE *answer) {
    const AttachmentInfo info = readAttachmentInfo(answer);
    if (info.name == "Mime.822" || !equalsNoCase(info.contentType, "text/html"))
        return false;
    if (state.switches.debug)
        com_Log("debug: embedded attachment name=%s, type=%s, size=%ld, ItemRef=%d, id=%s", info.name.c_str(),
                info.contentType.c_str(), static_cast<long>(info.size), info.itemReference ? 1 : 0, info.id.c_str());
    ItemFields &fields = nested.Fields;
    // The part file is named after the index the new part will get. PartCount goes up only at the
    // very end, so an attachment that fails leaves no gap, and the next one uses the same index
    // and file name.
    const int index = fields.PartCount;
    const std::string &workDir = state.session.workDir;
    const std::string path = record::partFileName(workDir, fields.MessageNumber, index);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        com_Log("QP Info: cannot create %s for an embedded attachment: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    ChunkFetch fetch;
    fetch.id = info.id;
    fetch.view = kEmbeddedView;
    fetch.answerPath = workDir + "base64X.tmp";
    fetch.substitution = SubstitutedAnswer::EmbeddedBase64;
    fetch.embedded = true;
    const FetchOutcome outcome =
        fetchAttachmentChunks(state, fetch, info.size, out, state.switches.plainTypography, nullptr);
    // The file is closed before the outcome is judged, because a late write error may show only in
    // fclose, and because CleanHtmlPart later works on the file by its path.
    const bool closed = std::fclose(out) == 0;
    // Any one of these means the file may be incomplete. It is then deleted and no part is added,
    // so a truncated body never appears in the item.
    if (outcome.requestFailed || outcome.last.code != 0 || outcome.broken || outcome.writeFailed || !closed ||
        outcome.missingData) {
        if (outcome.last.code != 0)
            com_Log("QP Info: unable to download embedded attachment, code=%d", outcome.last.code);
        else
            com_Log("QP Info: unable to download embedded attachment %s at offset %lld, httpResponse=%d",
                    info.name.c_str(), static_cast<long long>(outcome.offset), outcome.httpStatus);
        (void)std::remove(path.c_str());
        return false;
    }
    if (state.switches.debug)
        com_Log("debug: embedded download complete, allocating attachment %s, size=%lu", info.name.c_str(),
                static_cast<unsigned long>(outcome.written));
    // The part record is allocated only once the download is complete. If that fails the file is
    // removed again, since no part would refer to it.
    if (com_AllocPart(&nested) != 1) {
        (void)std::remove(path.c_str());
        return false;
    }
    PartRecord &part = *nested.Parts[index];
    (void)record::setText(part.Name, info.name);
    // The attachment named text.htm is the item's HTML body, and the kind PartHtml is what
    // renderEmbeddedItem looks for in its HTML form. Other HTML files stay attachments and are not
    // cleaned.
    part.Kind = equalsNoCase(info.name, "text.htm") ? PartHtml : PartAttachment;
    if (part.Kind == PartHtml)
        CleanHtmlPart(path, workDir);
    part.Size = static_cast<std::uint32_t>(outcome.written);
    // The last step, so the part is counted only when its file, name, kind and size are all in
    // place.
    fields.PartCount = index + 1;
    return true;
}

} // namespace qp::gws
