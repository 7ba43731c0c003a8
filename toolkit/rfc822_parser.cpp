// Parse_RFC822_Msg: header lines into the record, then the body.
#include "toolkit/rfc822_parser.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"
#include "toolkit/encoded_message.h"
#include "toolkit/header_line_reader.h"
#include "toolkit/header_parameters.h"
#include "toolkit/long_subject.h"
#include "toolkit/mail_store_conventions.h"
#include "toolkit/mime_parts.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/part_body_reader.h"
#include "toolkit/part_decoding.h"
#include "toolkit/part_files.h"
#include "toolkit/recipient_list.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr char kHeaderPartName[] = "Internet Headers.txt";
constexpr char kRawCopyName[] = "RAWRFC.dat";
constexpr char kDefaultPartName[] = "Message Text";
constexpr std::size_t kFromLimit = 2000;
constexpr std::size_t kSubjectLimit = 2400;
constexpr std::size_t kKeptLineLimit = 500;
constexpr std::size_t kPartNameLimit = 500;
constexpr std::size_t kMessageCharsetLimit = 31;
constexpr std::size_t kFallbackCharsetLimit = 30;
// Room for a decoded header text (com_Decode_iso's limit and its NUL).
constexpr std::size_t kDecodeBuffer = 4800;
// Room for a record text converted to UTF-8.
constexpr std::size_t kConvertBuffer = 4096;

// The top-level body as the header lines describe it.
struct MessageHeaders {
    int bodyKind = PartText;
    bool quotedPrintable = false;
    bool base64 = false;
    std::string boundary;
    std::string partName = kDefaultPartName;
    std::string messageCharset;
    bool charsetPresent = false;
    bool embedded = false;
    bool stickyNote = false;
    bool attachment = false; // "Content-Disposition: attachment"
    bool digest = false;     // a multipart/digest

    bool senderSeen = false;
    bool subjectSeen = false;
    bool validDate = false;
    bool subjectLogged = false;
    bool skipped = false;
    int lineCount = 0;
    std::string firstLine;
    std::string receivedDate;
    std::string fullSubject;
    std::string normalisedLine; // a header line without blanks before its colon
};

// Kind changes of the single body part (the transient base64 kinds become
// final once the part is decoded).
enum class KindEvent { Base64, DispositionAttachment, Html, Pdf, TnefOrImage, Calendar, StickyNote, Plain, OtherMedia };

int nextTopKind(int kind, KindEvent event) {
    switch (event) {
    case KindEvent::Base64: return kind == PartText ? 6 : kind == PartHtml ? 10 : kind == PartAttachment ? 15 : 3;
    case KindEvent::DispositionAttachment: return kind == 6 ? 15 : kind;
    case KindEvent::Html: return (kind == 3 || kind == 6) ? 10 : PartHtml;
    case KindEvent::Pdf: return kind == 3 ? 15 : PartAttachment;
    case KindEvent::TnefOrImage: return kind == 3 ? 3 : PartAttachment;
    case KindEvent::Calendar: return PartAttachment;
    case KindEvent::StickyNote: return PartText;
    case KindEvent::Plain: return (kind == 3 || kind == 6) ? 6 : PartText;
    case KindEvent::OtherMedia: return (kind == 3 || kind == 15) ? kind : PartAttachment;
    }
    return kind;
}

bool isPendingBase64(int kind) { return kind == 3 || kind == 6 || kind == 10 || kind == 15; }

// Base64 data is decoded whatever order the header lines come in: a kind
// that a later Content-Type line made final again becomes pending.
int withBase64(int kind) {
    if (isPendingBase64(kind))
        return kind;
    return kind == PartText ? 6 : kind == PartHtml ? 10 : 15;
}

std::vector<char> bufferWith(std::string_view text, std::size_t size) {
    std::vector<char> buffer(size, '\0');
    copyToBuffer(buffer.data(), buffer.size(), text);
    return buffer;
}

// The identifier of a "Message-ID:" line as sent. A webmail writes the
// identifier on a line of its own ("Message-ID: " and a folded line), which
// the line reader joins with ";" (its rule for structured fields): what
// the fold left before and after the identifier is dropped.
std::string_view messageIdValue(std::string_view value) {
    while (!value.empty() && (value.front() == ';' || isBlankOrTab(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ';' || isBlankOrTab(value.back())))
        value.remove_suffix(1);
    return value;
}

bool dateIsValid(const MessageRecord &record) {
    SYSTEMTIME st{};
    FILETIME date = record.Fields.MessageDate;
    return platform::fileTimeToSystemTime(date, &st) && st.wYear != 1601;
}

// Converts a header text that no encoded word labelled from the message
// charset to UTF-8. A text that is well-formed UTF-8 already stays as it
// is: raw UTF-8 in header fields (RFC 6532) is what current mail programs
// send, while a text in a legacy charset with 8-bit bytes is almost never
// well-formed UTF-8.
template <std::size_t N>
void convertField(char (&field)[N], int codePage) {
    if (isWellFormedUtf8(qp::record::text(field)) && codePage != 1200 && codePage != 1201 && codePage != 12000 &&
        codePage != 12001)
        return; // UTF-8 already
    std::vector<char> buffer = bufferWith(qp::record::text(field), kConvertBuffer);
    if (com_CodepageToWindows(buffer.data(), codePage, platform::kCodePageUtf8) > 0)
        qp::record::setText(field, std::string_view(buffer.data()));
}

class MessageParser {
public:
    MessageParser(ToolkitState &state, MessageInput &input, MessageRecord &record, const std::string &workDir,
                  std::string_view enclosing, bool topLevel)
        : state_(state), settings_(state.settings), input_(input), record_(record), workDir_(workDir),
          enclosing_(enclosing), topLevel_(topLevel) {}

    int run();

private:
    int readHeaders();
    // A header line as its handler sees it.
    struct HeaderLine {
        std::string_view text;  // the whole line, without blanks before its colon
        std::string_view rest;  // what follows the header's name
        std::string_view value; // the value after the colon, blanks skipped
    };
    // One header the parser takes: its name (matched in any case at the
    // line's start; a few carry the blank or the value that must follow)
    // and what takes it.
    struct HeaderRule {
        std::string_view name;
        void (MessageParser::*take)(const HeaderLine &header);
        bool markerLookedFor; // whether the migrated marker counts in this header
    };
    static const HeaderRule kHeaderRules[];

    void handleHeaderLine(std::string_view line);
    void noteMigratedMarker(std::string_view line);
    void takeSender(const HeaderLine &header);
    void takeSubject(const HeaderLine &header);
    void takeDate(const HeaderLine &header);
    void takeMessageId(const HeaderLine &header);
    void takeDeliveredTo(const HeaderLine &header);
    void takeReceivedDate(const HeaderLine &header);
    void takeMozillaStatus(const HeaderLine &header);
    void takeSpamVerdict(const HeaderLine &header);
    void takePmFlags(const HeaderLine &header);
    void takeUrgentPriority(const HeaderLine &header);
    void takePriorityNumber(const HeaderLine &header);
    void takeHighImportance(const HeaderLine &header);
    void takeLowImportance(const HeaderLine &header);
    void takeFollowUpFlag(const HeaderLine &header);
    void takeToList(const HeaderLine &header);
    void takeCcList(const HeaderLine &header);
    void takeBccList(const HeaderLine &header);
    void takeExclusionList(const HeaderLine &header);
    void takeTransferEncoding(const HeaderLine &header);
    void takeAttachmentDisposition(const HeaderLine &header);
    void takeAttachmentList(const HeaderLine &header);
    void takeAttachmentNames(const HeaderLine &header);
    void takeFileIdAttachment(const HeaderLine &header);
    void takeContentType(const HeaderLine &header);
    void logSubject();
    void finishCharset();
    void fallbackDate();
    void rawMessageCopy();
    int skipBody();
    int parseBody();
    int parseEmbeddedAtTop();
    int parseEncodedEmbeddedAtTop();
    int parseMultipart();
    int parseSinglePart();
    int finishParts();

    ToolkitState &state_;
    const ToolkitSettings &settings_;
    MessageInput &input_;
    MessageRecord &record_;
    const std::string &workDir_;
    std::string_view enclosing_;
    bool topLevel_;
    MessageHeaders h_;
};

int MessageParser::run() {
    if (topLevel_) {
        // Leading empty lines are not part of the message.
        while (true) {
            std::int64_t start = input_.tell();
            if (readHeaderLine(state_, input_, nullptr, true) == 1)
                break;
            if (!state_.HeaderLineBuffer.empty()) {
                input_.seek(start);
                break;
            }
        }
    }

    record_.Fields.PartCount = 0;
    if (com_AllocPart(&record_) != 1 || !record_.Parts[0])
        return 0;
    PartRecord &headerPart = *record_.Parts[0];
    headerPart.Kind = PartHeaders;
    qp::record::setText(headerPart.Name, kHeaderPartName);
    headerPart.Size = 0;
    record_.Fields.PartCount = 1;
    const std::string headerPath = partFilePath(workDir_, record_, 0);
    FileHandle headerCopy = openFile(headerPath, "wb");
    if (!headerCopy) {
        com_Log("QP Error: Unable to open msg part");
        return 1;
    }

    if (topLevel_) {
        if (settings_.RawMessageCopy != 0)
            rawMessageCopy();
        state_.NestingDepth = 0;
        state_.EmbeddedMessageCount = 0;
        state_.MultipartDepth = 0;
    } else if (state_.NestingDepth > kMaxNestingDepth) {
        com_Log("QP Warning: too many nested messages in RFC-822 data");
        return -101;
    }
    record_.Fields.Priority = 1;
    record_.Fields.AlreadyMigrated = 0;

    // Header lines.
    while (!h_.skipped) {
        std::int64_t start = input_.tell();
        if (readHeaderLine(state_, input_, headerCopy.get(), true) == 1)
            break;
        std::string_view line(state_.HeaderLineBuffer);
        if (line.empty())
            break;
        ++h_.lineCount;
        bool separatorLine = h_.lineCount == 1 && !settings_.MessageSeparator.empty() &&
                             startsWithNoCase(line, settings_.MessageSeparator);
        bool recipientLine = settings_.RecipientExclusionList.on && startsWithNoCase(line, "#R");
        if (startsWithNoCase(line, "<!DOCTYPE html>") || startsWithNoCase(line, "<b>") ||
            (!isHeaderLine(line) && !separatorLine && !recipientLine)) {
            // A body without a blank line before it: its first line is no
            // header line (a mailbox separator line may begin the message).
            input_.seek(start);
            break;
        }
        if (h_.lineCount == 1)
            h_.firstLine.assign(utf8Head(line, kKeptLineLimit));
        handleHeaderLine(withoutBlanksBeforeColon(line, h_.normalisedLine));
    }

    // End of the headers.
    finishCharset();
    bool headerWritten = closeWritten(headerCopy);
    const int writeError = errno;
    headerPart.Size = sizeField(fileLength(headerPath));
    if (!headerWritten) {
        com_Log("QP Error: cannot write %s", pathReason(headerPath, writeError).c_str());
        return 1;
    }
    if (h_.skipped)
        return skipBody();
    if (h_.lineCount == 0) {
        std::remove(headerPath.c_str());
        com_Deallocate(&record_, workDir_.c_str());
        return skipBody();
    }
    if (!h_.validDate)
        fallbackDate();
    if (settings_.LogSubjects && !h_.subjectLogged) {
        logSubject();
        if (h_.skipped)
            return skipBody();
    }
    if (qp::record::text(record_.Fields.Charset).empty())
        qp::record::setText(record_.Fields.Charset, utf8Head(h_.messageCharset, kFallbackCharsetLimit));
    if (h_.base64)
        h_.bodyKind = withBase64(h_.bodyKind);
    // A single part sent as an attachment stays one, whatever its type.
    if (h_.attachment)
        h_.bodyKind = isPendingBase64(h_.bodyKind) ? 15 : PartAttachment;
    return parseBody();
}

// A message that is not used: a nested one's body is still read up to the
// enclosing multipart's next delimiter, so that the walk around it goes on
// with its next part rather than with this body's lines. Returns 1.
int MessageParser::skipBody() {
    if (!topLevel_ && !enclosing_.empty()) {
        PartBodyRequest body;
        body.boundary = enclosing_;
        std::uint64_t ignored = 0;
        state_.enclosingEnd = readPartBody(state_, input_, body, ignored);
    }
    return 1;
}

void MessageParser::rawMessageCopy() {
    int index = qp::record::get(record_.Fields.PartCount);
    if (com_AllocPart(&record_) != 1 || !record_.Parts[index])
        return;
    PartRecord &part = *record_.Parts[index];
    part.Kind = PartAttachment;
    qp::record::setText(part.Name, kRawCopyName);
    record_.Fields.PartCount = index + 1;
    const std::string path = partFilePath(workDir_, record_, index);
    FileHandle out = openFile(path, "wb");
    if (!out)
        return;
    std::int64_t start = input_.tell();
    char previous = '\0';
    std::string converted;
    while (true) {
        std::string_view bytes = input_.available();
        if (bytes.empty())
            break;
        if (settings_.RawCopyAddCR) {
            // Every line ends in CR LF: a CR goes in front of each LF that
            // has none.
            converted.clear();
            for (char c : bytes) {
                if (c == '\n' && previous != '\r')
                    converted += '\r';
                converted += c;
                previous = c;
            }
            std::fwrite(converted.data(), 1, converted.size(), out.get());
        } else {
            std::fwrite(bytes.data(), 1, bytes.size(), out.get());
        }
        input_.consume(bytes.size());
    }
    closeWritten(out);
    part.Size = sizeField(fileLength(path));
    input_.seek(start);
}

// The headers in the order they are tried; the first whose name begins the
// line takes it. The sender, subject and date lines are taken whatever they
// hold; in every other line the migrated marker is looked for too.
const MessageParser::HeaderRule MessageParser::kHeaderRules[] = {
    {"From:", &MessageParser::takeSender, false},
    {"Subject:", &MessageParser::takeSubject, false},
    {"Message-ID:", &MessageParser::takeMessageId, true},
    {"Delivered-To:", &MessageParser::takeDeliveredTo, true},
    {"Received:", &MessageParser::takeReceivedDate, true},
    {"Date:", &MessageParser::takeDate, false},
    {"Resent-Date:", &MessageParser::takeDate, false},
    {"Message Sent:", &MessageParser::takeDate, false},
    {"X-Mozilla-Status:", &MessageParser::takeMozillaStatus, true},
    {"X-Spam-Status:", &MessageParser::takeSpamVerdict, true},
    {"X-Spam-Flag:", &MessageParser::takeSpamVerdict, true},
    {"X-PMFLAGS:", &MessageParser::takePmFlags, true},
    {"Priority: urgent", &MessageParser::takeUrgentPriority, true},
    {"X-Priority:", &MessageParser::takePriorityNumber, true},
    {"Importance: High", &MessageParser::takeHighImportance, true},
    {"Importance: Low", &MessageParser::takeLowImportance, true},
    {"X-Message-Flag:", &MessageParser::takeFollowUpFlag, true},
    {"To:", &MessageParser::takeToList, true},
    {"CC:", &MessageParser::takeCcList, true},
    {"Copies-to:", &MessageParser::takeCcList, true},
    {"BCC:", &MessageParser::takeBccList, true},
    {"#R", &MessageParser::takeExclusionList, true},
    {"Content-transfer-encoding: ", &MessageParser::takeTransferEncoding, true},
    {"Content-Disposition: attachment", &MessageParser::takeAttachmentDisposition, true},
    {"Attachment: ", &MessageParser::takeAttachmentList, true},
    {"Attachment-name: ", &MessageParser::takeAttachmentNames, true},
    {"FileID: ", &MessageParser::takeFileIdAttachment, true},
    {"Content-Type:", &MessageParser::takeContentType, true},
};

void MessageParser::handleHeaderLine(std::string_view line) {
    for (const HeaderRule &rule : kHeaderRules) {
        if (!startsWithNoCase(line, rule.name))
            continue;
        if (rule.markerLookedFor)
            noteMigratedMarker(line);
        (this->*rule.take)(HeaderLine{line, line.substr(rule.name.size()), headerValue(line)});
        return;
    }
    noteMigratedMarker(line);
}

// A message this system wrote carries the marker header or the marker in
// its boundary.
void MessageParser::noteMigratedMarker(std::string_view line) {
    if (startsWithNoCase(line, MigratedMarkerHeader) || line.find(MigratedMarkerBoundary) != std::string_view::npos)
        record_.Fields.AlreadyMigrated = 1;
}

void MessageParser::takeMessageId(const HeaderLine &header) {
    qp::record::setText(record_.Fields.MessageId, utf8Head(messageIdValue(cText(header.value)), 127));
}

// "Delivered-To:": the value, or where it holds a colon, what follows the
// first dash after that colon.
void MessageParser::takeDeliveredTo(const HeaderLine &header) {
    std::string_view delivered = cText(header.value);
    std::size_t colon = delivered.find(':');
    if (colon != std::string_view::npos) {
        std::size_t dash = delivered.find('-', colon);
        if (dash != std::string_view::npos)
            delivered = delivered.substr(dash + 1);
    }
    qp::record::setText(record_.Fields.DeliveredTo, utf8Head(delivered, 255));
}

// "Received:": the date after the last ";", kept for a message without a
// date of its own.
void MessageParser::takeReceivedDate(const HeaderLine &header) {
    std::size_t semicolon = header.text.rfind(';');
    if (semicolon != std::string_view::npos)
        h_.receivedDate.assign(utf8Head(skipBlanks(header.text.substr(semicolon + 1)), kKeptLineLimit));
}

// Mozilla's status flags: 0x0001 read, 0x0008 deleted.
void MessageParser::takeMozillaStatus(const HeaderLine &header) {
    std::int64_t flags = leadingHexadecimal(header.rest);
    record_.Fields.MsgUnRead = (flags & 0x0001) ? 0 : 1;
    if ((flags & 0x0008) && !settings_.KeepDeletedMessages) {
        com_Log("QP Warning: skipping deleted message");
        h_.skipped = true;
    }
}

// A spam verdict whose answer, after the blank that follows the colon,
// begins with "y".
void MessageParser::takeSpamVerdict(const HeaderLine &header) {
    if (header.rest.size() > 1 && (header.rest[1] == 'y' || header.rest[1] == 'Y') && settings_.SkipSpamMessages) {
        com_Log("QP Warning: skipping spam message");
        h_.skipped = true;
    }
}

// Pegasus Mail's flags, read from after the blank that follows the colon:
// 0x80 read, 0x200000 forwarded, 0x100000 replied.
void MessageParser::takePmFlags(const HeaderLine &header) {
    if (header.rest.size() <= 1)
        return;
    std::int64_t flags = leadingDecimal(header.rest.substr(1));
    record_.Fields.MsgUnRead = (flags & 0x80) ? 0 : 1;
    record_.Fields.Forwarded = (flags & 0x200000) ? 1 : 0;
    record_.Fields.Replied = (flags & 0x100000) ? 1 : 0;
}

void MessageParser::takeUrgentPriority(const HeaderLine &) { record_.Fields.Priority = 2; }

// "X-Priority:" 1 or 2 is high, 4 or 5 low.
void MessageParser::takePriorityNumber(const HeaderLine &header) {
    std::int64_t priority = leadingDecimal(header.rest);
    if (priority == 1 || priority == 2)
        record_.Fields.Priority = 2;
    else if (priority == 4 || priority == 5)
        record_.Fields.Priority = 0;
}

void MessageParser::takeHighImportance(const HeaderLine &) { record_.Fields.Importance = 2; }
void MessageParser::takeLowImportance(const HeaderLine &) { record_.Fields.Importance = 0; }

// A follow-up flag in the words Outlook writes; the line is compared as far
// as the longest of them goes (32 characters), so a longer text after the
// shorter ones does not count.
void MessageParser::takeFollowUpFlag(const HeaderLine &header) {
    constexpr std::size_t kCompared = 32;
    if (equalsNoCaseOver(header.text, "X-Message-Flag: Assurer un suivi", kCompared) ||
        equalsNoCaseOver(header.text, "X-Message-Flag: Follow Up", kCompared) ||
        equalsNoCaseOver(header.text, "X-Message-Flag: Flag for follow Up", kCompared))
        record_.Fields.FlagStatus = 2;
}

void MessageParser::takeToList(const HeaderLine &header) { parseRecipientList(state_, record_, header.value, RecipTo); }
void MessageParser::takeCcList(const HeaderLine &header) { parseRecipientList(state_, record_, header.value, RecipCc); }
void MessageParser::takeBccList(const HeaderLine &header) {
    parseRecipientList(state_, record_, header.value, RecipBcc);
}

// "#R" lines list recipients to exclude, when that list is on.
void MessageParser::takeExclusionList(const HeaderLine &header) {
    if (settings_.RecipientExclusionList.on)
        parseRecipientList(state_, record_, header.rest, RecipCc);
}

void MessageParser::takeTransferEncoding(const HeaderLine &header) {
    if (containsNoCase(header.text, "quoted-printable"))
        h_.quotedPrintable = true;
    if (containsNoCase(header.text, "base64")) {
        h_.base64 = true;
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::Base64);
    }
}

void MessageParser::takeAttachmentDisposition(const HeaderLine &header) {
    takeNameParameter(utf8Head(header.text, kHeaderLineLimit), h_.partName);
    h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::DispositionAttachment);
    h_.attachment = true;
}

// A mail store's attachment list, when an attachment folder is set.
void MessageParser::takeAttachmentList(const HeaderLine &header) {
    if (!settings_.AttachmentFolder.empty())
        parseAttachmentList(state_, record_, header.rest, workDir_);
}

void MessageParser::takeAttachmentNames(const HeaderLine &header) { renameListedAttachments(record_, header.rest); }

void MessageParser::takeFileIdAttachment(const HeaderLine &header) {
    if (!settings_.AttachmentFolder.empty())
        copyFileIdAttachment(state_, record_, header.rest, workDir_);
}

void MessageParser::takeSender(const HeaderLine &header) {
    std::vector<char> text = bufferWith(utf8Head(cText(header.value), kFromLimit), kDecodeBuffer);
    int codePage = com_Decode_iso(text.data(), 0);
    com_delspaces(text.data());
    com_Unescape(text.data());
    char name[QP_MAILBOX_PART_BUFFER] = {};
    char address[QP_MAILBOX_PART_BUFFER] = {};
    com_ExtractMIMEAddr(text.data(), name, address);
    qp::record::setText(record_.Fields.SenderName, name);
    std::vector<char> cleaned = bufferWith(cleanAddressText(address), QP_MAILBOX_PART_BUFFER);
    com_Remove_Quotes(cleaned.data());
    qp::record::setText(record_.Fields.SenderAddress, std::string_view(cleaned.data()));
    if (codePage != 0)
        record_.Fields.CodePage = codePage;
    h_.senderSeen = true;
}

void MessageParser::takeSubject(const HeaderLine &header) {
    std::vector<char> text = bufferWith(utf8Head(cText(header.value), kSubjectLimit), kDecodeBuffer);
    int codePage = com_Decode_iso(text.data(), 0);
    com_Unescape(text.data());
    if (codePage != 0)
        record_.Fields.CodePage = codePage;
    h_.fullSubject.assign(text.data());
    qp::record::setText(record_.Fields.Subject, utf8Head(h_.fullSubject, 500));
    h_.subjectSeen = true;
    if (h_.validDate)
        logSubject();
}

void MessageParser::takeDate(const HeaderLine &header) {
    std::string text(cText(header.value));
    com_Parse_Mime_Date(text.data(), &record_);
    h_.validDate = dateIsValid(record_);
    if (h_.subjectSeen)
        logSubject();
}

void MessageParser::takeContentType(const HeaderLine &header) {
    std::string_view line = header.text;
    if (std::optional<std::string> boundary = boundaryParameter(line))
        h_.boundary = *boundary;
    takeNameParameter(line, h_.partName);
    if (containsNoCase(line, "text/html"))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::Html);
    if (containsNoCase(line, "application/pdf"))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::Pdf);
    if (containsNoCase(line, "ms-tnef"))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::TnefOrImage);
    if (containsNoCase(line, "image/"))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::TnefOrImage);
    if (containsNoCase(line, "text/calendar")) {
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::Calendar);
        h_.partName = "event.ics";
        if (settings_.DropCalendarParts)
            h_.skipped = true;
    }
    if (containsNoCase(line, "text/x-stickynote")) {
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::StickyNote);
        h_.stickyNote = true;
    }
    if (containsNoCase(line, "text/plain"))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::Plain);
    if (isNonTextMedia(line))
        h_.bodyKind = nextTopKind(h_.bodyKind, KindEvent::OtherMedia);
    if (containsNoCase(line, "message/rfc822"))
        h_.embedded = true;
    if (containsNoCase(line, "multipart/digest"))
        h_.digest = true;
    if (containsNoCase(line, "text/rtf"))
        h_.partName = "Message.rtf";
    if (std::optional<std::string> charset = messageCharsetParameter(line)) {
        h_.messageCharset = *charset;
        qp::record::setText(record_.Fields.Charset, utf8Head(*charset, kMessageCharsetLimit));
        h_.charsetPresent = true;
    }
}

void MessageParser::logSubject() {
    if (!settings_.LogSubjects)
        return;
    h_.subjectLogged = true;
    SYSTEMTIME st{};
    FILETIME date = record_.Fields.MessageDate;
    platform::fileTimeToSystemTime(date, &st);
    const char *subject = record_.Fields.Subject;
    if (settings_.SubjectLogOnly) {
        // A host that parses messages it carries inside its own items logs
        // the subject only: the item itself passed the subject test already.
        com_Log("RFC subject: %s; Date=%d/%d/%d %02d:%02d", subject, st.wMonth, st.wDay, st.wYear, st.wHour,
                st.wMinute);
        return;
    }
    if (settings_.HostItemNumber != 0)
        com_Log("(%d) RFC Subject=%s; Date=%d/%d/%d %02d:%02d", settings_.HostItemNumber, subject, st.wMonth, st.wDay,
                st.wYear, st.wHour, st.wMinute);
    else
        com_Log("RFC subject: %s; Date=%d/%d/%d %02d:%02d", subject, st.wMonth, st.wDay, st.wYear, st.wHour,
                st.wMinute);
    // The skip-subjects list holds subjects, so the subject is what it is
    // tested against.
    if (com_ExcludeSubject(subject) != 0) {
        com_Log("QP Info: message skipped due to /SKIPSUBS");
        h_.skipped = true;
    }
}

void MessageParser::finishCharset() {
    if (!h_.charsetPresent) {
        int codePage = qp::record::get(record_.Fields.CodePage);
        if (codePage != 0) {
            char name[128] = {};
            com_iso_codepage(codePage, name);
            h_.messageCharset = name;
        } else if (!settings_.DefaultCharset.empty()) {
            h_.messageCharset = settings_.DefaultCharset;
        }
    }
    if (qp::record::get(record_.Fields.CodePage) != 0)
        return;
    if (h_.messageCharset.empty())
        h_.messageCharset = "ISO-8859-1";
    int codePage = codePageOfCharset(h_.messageCharset);
    record_.Fields.CodePage = codePage;
    // The texts taken from the headers are in the message charset. The
    // addresses are not converted: cleaning left them ASCII or UTF-8.
    convertField(record_.Fields.SenderName, codePage);
    convertField(record_.Fields.Subject, codePage);
    int recipients = qp::record::get(record_.Fields.RecipientCount);
    for (int i = 0; i < recipients && i < RecordRecipientSlots; ++i)
        if (RecipientRecord *recipient = record_.Recipients[i])
            convertField(recipient->Name, codePage);
}

void MessageParser::fallbackDate() {
    // The mailbox separator line ("From sender date"), less the separator,
    // one blank, and the sender when no "From:" header named one.
    std::string_view candidate(h_.firstLine);
    candidate.remove_prefix(std::min(candidate.size(), settings_.MessageSeparator.size()));
    if (!candidate.empty() && candidate.front() == ' ')
        candidate.remove_prefix(1);
    if (!h_.senderSeen) {
        std::size_t blank = candidate.find(' ');
        if (blank != std::string_view::npos)
            candidate.remove_prefix(blank + 1);
    }
    // Then the last "Received:" date. Each is taken when it names a month
    // and reads as a date.
    bool dated = false;
    for (std::string_view text : {candidate, std::string_view(h_.receivedDate)}) {
        state_.ScratchText.assign(text);
        if (dated || !LineHasMonthName())
            continue;
        std::string date(text);
        if (com_Parse_Mime_Date(date.data(), &record_) == 1) {
            SYSTEMTIME st{};
            FILETIME value = record_.Fields.MessageDate;
            dated = platform::fileTimeToSystemTime(value, &st) && st.wYear <= 2100 && st.wDay <= 31 && st.wMonth <= 12;
        }
    }
    if (!dated) {
        record_.Fields.MessageDate = platform::clock().now();
        record_.Fields.DateDefaulted = 1;
    }
}

int MessageParser::parseBody() {
    if (h_.embedded)
        return parseEmbeddedAtTop();
    if (settings_.KeepTextOutsideParts && !h_.boundary.empty()) {
        if (input_.peek() != '-')
            h_.boundary.clear();
    }
    if (!h_.boundary.empty()) {
        if (state_.MultipartDepth >= kMaxMultipartDepth) {
            com_Log("QP Warning: too many nested multiparts in RFC-822 data; the rest is kept as one part");
            h_.boundary.clear();
        } else {
            ++state_.MultipartDepth;
            int result = parseMultipart();
            --state_.MultipartDepth;
            if (result != 2)
                return result;
            // The boundary never appears: the body is one text.
            h_.boundary.clear();
        }
    }
    return parseSinglePart();
}

int MessageParser::parseEmbeddedAtTop() {
    if (state_.NestingDepth >= kMaxNestingDepth) {
        // A message nested deeper than the limit is kept whole, as an
        // attachment holding it, rather than dropping the item.
        com_Log("QP Warning: too many nested messages in RFC-822 data; a message below depth %d is kept as the "
                "attachment Message.eml",
                kMaxNestingDepth);
        h_.partName = "Message.eml";
        h_.bodyKind = h_.base64 ? 15 : PartAttachment;
        return parseSinglePart();
    }
    if (h_.base64 || h_.quotedPrintable)
        return parseEncodedEmbeddedAtTop();
    int index = qp::record::get(record_.Fields.PartCount);
    if (com_AllocPart(&record_) != 1 || !record_.Parts[index]) {
        com_Log("debug: com_AllocPart is false!");
        return -101;
    }
    PartRecord &part = *record_.Parts[index];
    part.Kind = PartEmbedded;
    qp::record::setText(part.Name, utf8Head(h_.partName, kPartNameLimit));
    record_.Fields.PartCount = index + 1;
    if (com_AllocSubMsg(&record_, index) != 1 || !part.SubMessage)
        return -101;
    // The nested message ends where this one does.
    int result = parseMessage(state_, input_, part.SubMessage, workDir_, enclosing_, false);
    --state_.NestingDepth;
    return result == -101 ? -101 : 0;
}

// A message/rfc822 body sent in base64 or quoted-printable: decoded, then
// parsed (toolkit/encoded_message.h).
int MessageParser::parseEncodedEmbeddedAtTop() {
    int index = qp::record::get(record_.Fields.PartCount);
    const std::string path = partFilePath(workDir_, record_, index);
    PartBodyRequest body;
    body.boundary = enclosing_;
    body.quotedPrintable = h_.quotedPrintable;
    EncodedMessageRead read;
    if (!readEncodedMessage(state_, input_, body, path, read))
        return 1;
    int result = addEncodedMessagePart(state_, record_, index, path, h_.partName, read, workDir_);
    if (!topLevel_)
        state_.enclosingEnd = read.end;
    return result;
}

// Returns 2 when the body is to be read as one part after all.
int MessageParser::parseMultipart() {
    const std::int64_t bodyStart = input_.tell();
    std::uint64_t ignored = 0;
    PartBodyRequest preamble;
    preamble.boundary = h_.boundary;
    preamble.parentBoundary = enclosing_;
    preamble.kind = h_.bodyKind;
    int preambleEnd = readPartBody(state_, input_, preamble, ignored);
    bool endedAtParent = state_.lastReadEndedAtParent;
    state_.lastReadEndedAtParent = false;
    if (preambleEnd == PartEndInputEnd || endedAtParent) {
        // No delimiter before the end: the body is kept as one text part.
        input_.seek(bodyStart);
        return 2;
    }
    if (preambleEnd == PartEndClosingDelimiter) {
        // A multipart without parts.
        longSubjectToBody(record_, workDir_, h_.fullSubject);
        if (!topLevel_ && !enclosing_.empty()) {
            PartBodyRequest epilogue;
            epilogue.boundary = enclosing_;
            state_.enclosingEnd = readPartBody(state_, input_, epilogue, ignored);
        }
        return 0;
    }
    int walk = parseMimeParts(state_, input_, record_, h_.boundary, enclosing_, workDir_, h_.messageCharset, h_.digest);
    if (walk == MimeWalkFailed)
        return -101;
    if (!topLevel_) {
        // How the body ended with respect to the enclosing multipart.
        if (state_.lastReadEndedAtParent) {
            state_.enclosingEnd = state_.parentEnd;
            state_.lastReadEndedAtParent = false;
        } else if (walk == MimeWalkInputEnd) {
            state_.enclosingEnd = PartEndInputEnd;
        } else if (walk == MimeWalkClosed && !enclosing_.empty()) {
            // The epilogue runs up to the enclosing multipart's next line.
            PartBodyRequest epilogue;
            epilogue.boundary = enclosing_;
            state_.enclosingEnd = readPartBody(state_, input_, epilogue, ignored);
        } else {
            state_.enclosingEnd = -1;
        }
    }
    int result = finishParts();
    if (qp::record::text(record_.Fields.Charset).empty())
        qp::record::setText(record_.Fields.Charset, utf8Head(h_.messageCharset, kFallbackCharsetLimit));
    return result;
}

int MessageParser::parseSinglePart() {
    int index = qp::record::get(record_.Fields.PartCount);
    if (com_AllocPart(&record_) != 1 || !record_.Parts[index])
        return 0;
    PartRecord &part = *record_.Parts[index];
    part.Kind = h_.bodyKind;
    qp::record::setText(part.Name, utf8Head(h_.partName, kPartNameLimit));
    qp::record::setText(part.Charset, utf8Head(h_.messageCharset, kFallbackCharsetLimit));
    const std::string path = partFilePath(workDir_, record_, index);
    PartWriteBuffer outBuffer;
    FileHandle out = openFile(path, "wb");
    if (!out) {
        com_Log("QP Error: Unable to open msg part");
        return 1;
    }
    outBuffer.use(out.get());
    // The body is decoded and converted on its way into the part file; no
    // text body comes before it (only the headers and the raw copy).
    state_.partsDoneWhileRead.erase(path);
    PartBodyDecoder decoder(out.get(),
                            bodySteps(settings_, h_.bodyKind, qp::record::text(part.Charset), h_.quotedPrintable,
                                      earlierPartsOf(state_, record_, workDir_)),
                            qp::record::text(part.Charset));
    PartBodyRequest body;
    body.decoder = &decoder;
    body.boundary = enclosing_;
    body.kind = h_.bodyKind;
    body.quotedPrintable = h_.quotedPrintable;
    body.charset = &h_.messageCharset;
    body.keepLineEnds = h_.bodyKind == PartAttachment; // byte for byte; a text body takes CR LF
    std::uint64_t size = 0;
    int end = readPartBody(state_, input_, body, size);
    const bool decoded = decoder.finish(utf8Head(h_.messageCharset, kFallbackCharsetLimit));
    const bool written = closeWritten(out);
    const int writeError = errno;
    if (!written || !decoded) {
        com_Log("QP Error: cannot write %s", pathReason(path, writeError).c_str());
        return 1;
    }
    state_.partsDoneWhileRead[path] = decoder.done();
    part.Size = sizeField(static_cast<std::int64_t>(size));
    if (settings_.QpUmlautLatin1)
        qp::record::setText(part.Charset, utf8Head(h_.messageCharset, kFallbackCharsetLimit));
    record_.Fields.PartCount = index + 1;
    if (!topLevel_)
        state_.enclosingEnd = end;
    return finishParts();
}

int MessageParser::finishParts() {
    int decoded = decodePartFiles(state_, record_, workDir_);
    parseEmbeddedEml(state_, record_, workDir_);
    longSubjectToBody(record_, workDir_, h_.fullSubject);
    if (h_.stickyNote)
        convertStickyNote(record_, workDir_);
    return decoded == 0 ? 0 : 1;
}

} // namespace

bool lineHasMonthName(std::string_view text) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const char *month : kMonths)
        if (containsNoCase(text, month))
            return true;
    return false;
}

int LineHasMonthName() { return lineHasMonthName(toolkitState().ScratchText) ? 1 : 0; }

int parseMessage(ToolkitState &state, MessageInput &input, MessageRecord *record, const std::string &workDir,
                 std::string_view enclosingBoundary, bool topLevel) {
    if (topLevel)
        state.partsDoneWhileRead.clear();
    if (!topLevel) {
        // The caller takes 1 from the depth after every nested call.
        ++state.NestingDepth;
        state.enclosingEnd = -1;
    }
    if (!record) {
        com_Log("debug: in Parse_RFC822_Msg, mdat is NULL!");
        return -101;
    }
    MessageParser parser(state, input, *record, workDir, enclosingBoundary, topLevel);
    int result = parser.run();
    if (topLevel && input.failed() && result != -101) {
        com_Log("QP Error: the message file could not be read to its end");
        result = 1;
    }
    return result;
}

int Parse_RFC822_Msg(std::FILE *file, MessageRecord *record, const char *workDir, const char *boundary, int topLevel) {
    ToolkitState &state = toolkitState();
    MessageInput input(file, state.inputChunkSize);
    int result = parseMessage(state, input, record, workDir ? workDir : "", boundary ? boundary : "", topLevel != 0);
    input.release();
    return result;
}

} // namespace qp::toolkit
