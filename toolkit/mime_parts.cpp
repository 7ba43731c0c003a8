// ParseMimeParts: the parts of one multipart body.
#include "toolkit/mime_parts.h"

#include <cerrno>
#include <cstdio>

#include "base/system_reason.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "toolkit/encoded_message.h"
#include "toolkit/header_line_reader.h"
#include "toolkit/header_parameters.h"
#include "toolkit/mail_store_conventions.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/part_body_reader.h"
#include "toolkit/part_decoding.h"
#include "toolkit/part_files.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// Walks the parts of one multipart body and adds what it finds to a message record and its work
// folder. MimeWalk::run() gathers each part's header lines into a fresh PartHeaders, then hands
// the part to the nested-multipart, embedded-message or leaf step, and a nested multipart runs a
// further MimeWalk on the same input and record. The steps share the ToolkitState: its depth
// counters limit nesting, and lastReadEndedAtParent with parentEnd tells an outer walk that an
// inner read has already taken its delimiter line. Each step must therefore leave the input just
// after a delimiter before run() reads more headers.
constexpr int kNoKind = -1;
constexpr char kDefaultPartName[] = "Message Text";
constexpr std::size_t kPartNameLimit = 500;
constexpr std::size_t kPartCharsetParameterLimit = 32;
constexpr std::size_t kPartCharsetLimit = 30;
constexpr std::size_t kContentIdLimit = 250;

// What the header lines of one part say about it.
struct PartHeaders {
    explicit PartHeaders(std::string_view defaultCharset) : charset(defaultCharset) {}

    // Besides the named kinds it takes the values 3, 6 and 10, which mark base64 data: 6 stands
    // for a PartText body, 10 for a PartHtml body and 3 for everything else. The header lines can
    // come in either order, so both the type and the encoding code convert between the plain and
    // the base64 values.
    int kind = kNoKind;
    // While it equals the default, no header line has named the part; the type checks compare
    // against it before they make up a name.
    std::string name = kDefaultPartName;
    std::string contentId;
    std::string includeName;
    // Not empty means the part is tried as a nested multipart before anything else.
    std::string nestedBoundary;
    std::string charset;
    bool attachment = false;
    bool quotedPrintable = false;
    bool base64 = false;
    bool binary = false;
    bool related = false;
    bool embedded = false;
    bool calendar = false;
    bool companionFile = false;
    // Tells a missing Content-Type from one that set nothing, which matters for the default type
    // in a digest.
    bool contentTypeSeen = false;
    bool nestedDigest = false; // the nested multipart is a multipart/digest
    // Taken from a size= parameter; run() resets it to 0 unless the transfer encoding is binary.
    std::uint64_t byteCount = 0;
};

// Removes one prefix only: "Re: Fwd: offer.pdf" becomes "Fwd: offer.pdf".
void removeLeadingReplyPrefix(std::string &name) {
    if (startsWithNoCase(name, "Fwd: "))
        name.erase(0, 5);
    else if (startsWithNoCase(name, "Re: "))
        name.erase(0, 4);
}

// The checks search the whole line and do not exclude one another, so their order decides: a later
// match can replace the kind or name an earlier one set. A kind of 3 on entry means the base64
// line came first, and most branches keep that fact by choosing 3, 6 or 10 instead of the plain
// kind.
void takeContentType(const ToolkitState &state, const MessageRecord &record, PartHeaders &p, std::string_view line) {
    if (std::optional<std::string> boundary = boundaryParameter(line))
        p.nestedBoundary = *boundary;
    takeNameParameter(line, p.name); // RFC 2231 continuations ("name*0=") included
    if (containsNoCase(line, "multipart/related"))
        p.related = true;
    if (containsNoCase(line, "multipart/digest"))
        p.nestedDigest = true;
    if (containsNoCase(line, "text/html"))
        p.kind = p.kind == 3 ? 10 : PartHtml;
    // Must follow takeNameParameter, since the default name is the sign that the line gave none. A
    // subject such as "Fwd: offer.pdf" then names the part "offer.pdf"; a subject without ".pdf"
    // gives the fixed name.
    if (containsNoCase(line, "application/pdf") && p.name == kDefaultPartName) {
        std::string_view subject = qp::record::text(record.Fields.Subject);
        p.name = containsNoCase(subject, ".pdf") ? std::string(subject) : std::string("embedded_document.pdf");
        removeLeadingReplyPrefix(p.name);
    }
    if (containsNoCase(line, "image")) {
        p.kind = p.kind == 3 ? 3 : PartAttachment;
        if (p.name == kDefaultPartName) {
            if (containsNoCase(line, "image/jpeg") || containsNoCase(line, "image/jpg"))
                p.name = "embedded image.jpg";
            else if (containsNoCase(line, "image/gif"))
                p.name = "embedded image.gif";
            else if (containsNoCase(line, "image/png"))
                p.name = "embedded image.png";
        }
    }
    if (containsNoCase(line, "audio")) {
        p.kind = p.kind == 3 ? 3 : PartAttachment;
        if (p.name == kDefaultPartName && containsNoCase(line, "audio/mpeg"))
            p.name = "embedded mpeg.mpg";
    }
    // Some parts carry a whole data URI as their name; a short fixed name replaces it.
    if (startsWithNoCase(p.name, "data:image/png"))
        p.name = "image.png";
    // Tested before the general application check, which would otherwise make the part an
    // attachment instead of text.
    if (containsNoCase(line, "pgp-encrypted")) {
        p.name = "pgp message";
        p.kind = p.kind == 3 ? 6 : PartText;
    } else if (containsNoCase(line, "application")) {
        if (p.kind != 3)
            p.kind = PartAttachment;
    }
    // An attachment kind set earlier, for instance by a Content-Disposition line that came first,
    // survives text/plain. After a base64 line the kind goes from 3 to 6.
    if (containsNoCase(line, "text/plain"))
        p.kind = p.kind == 3 ? 6 : p.kind == PartAttachment ? PartAttachment : PartText;
    if (isNonTextMedia(line) && p.kind != 3)
        p.kind = PartAttachment;
    // Replaces any name the line gave: the subject "Lunch" yields "Lunch.ics". The calendar flag
    // lets leaf() drop the part when the settings ask for it.
    if (containsNoCase(line, "text/calendar")) {
        std::string_view subject = qp::record::text(record.Fields.Subject);
        p.name = subject.empty() ? std::string("event.ics") : std::string(subject) + ".ics";
        p.calendar = true;
        p.kind = PartAttachment;
    }
    if (containsNoCase(line, "message/delivery-status"))
        p.kind = p.kind == 3 ? 6 : PartText;
    if (containsNoCase(line, "text/enriched"))
        p.kind = PartText;
    // Once the count of embedded messages reaches the limit, the part is not marked and is handled
    // like any other part.
    if (containsNoCase(line, "message/rfc822") && state.EmbeddedMessageCount < kMaxEmbeddedMessages)
        p.embedded = true;
    if (containsNoCase(line, "text/rtf"))
        p.name = "Message.rtf";
    if (std::optional<std::string> charset = simpleParameter(line, "charset=", kPartCharsetParameterLimit))
        p.charset = *charset;
    // An HTML part with a boundary parameter is read as a leaf. A multipart/related line is exempt
    // because it may mention text/html merely as the type of its root part.
    if (p.kind == PartHtml && !p.nestedBoundary.empty() && !p.related)
        p.nestedBoundary.clear();
}

void takeDisposition(const ToolkitSettings &settings, PartHeaders &p, std::string_view line) {
    if (containsNoCase(line, "attachment")) {
        p.attachment = true;
        // The base64 kinds all become 3 so that the data is still decoded: a base64 text/plain
        // part goes from 6 to 3, while an unencoded one becomes PartAttachment.
        p.kind = (p.kind == 3 || p.kind == 6 || p.kind == 10) ? 3 : PartAttachment;
    }
    takeNameParameter(line, p.name);
    std::size_t size = findNoCase(line, "size=");
    if (size != std::string_view::npos) {
        // Zero and negative sizes both end as 0, which keeps the conversion to an unsigned count
        // from producing a huge value.
        std::int64_t count = leadingDecimal(line.substr(size + 5));
        p.byteCount = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }
    if (containsNoCase(line, "inline")) {
        if (p.kind == kNoKind) {
            p.kind = PartConvertBody;
            p.name = "Inline.txt";
        } else if (p.kind == PartText) {
            // An inline text part stays body text only if its name contains ".txt" or is still the
            // default name. "notes.log" becomes an attachment, and in NhsMode so does every inline
            // part of kind PartText.
            bool textName = containsNoCase(p.name, ".txt") || containsNoCase(p.name, kDefaultPartName);
            if (!textName || settings.NhsMode)
                p.kind = PartAttachment;
        }
    } else if (p.kind == kNoKind) {
        // A disposition that is neither inline nor attachment makes a part without a kind an
        // attachment; a kind chosen by an earlier line is kept.
        p.kind = PartAttachment;
    }
}

// Called once for each header line, in whatever order they arrive. Everything kept is copied into
// `p`, because `line` views a buffer that the next header read reuses.
void takePartHeaderLine(const ToolkitState &state, const MessageRecord &record, PartHeaders &p, std::string_view line) {
    if (startsWithNoCase(line, "Content-Type:")) {
        p.contentTypeSeen = true;
        takeContentType(state, record, p, line);
    }
    std::size_t at = findNoCase(line, "Content-ID:");
    if (at != std::string_view::npos) {
        std::string_view id = line.substr(at + 11);
        while (!id.empty() && (id.front() == ' ' || id.front() == '<'))
            id.remove_prefix(1);
        id = id.substr(0, kContentIdLimit);
        std::size_t stop = id.find('>');
        // The id ends at '>' or, without one, at the first blank; with neither, the rest of the
        // line is taken. "Content-ID: <img1@host>" gives "img1@host".
        id = id.substr(0, stop != std::string_view::npos ? stop : id.find(' '));
        p.contentId.assign(id);
    }
    at = findNoCase(line, "X-Becky-Include:");
    if (at != std::string_view::npos)
        p.includeName.assign(trimTrailingBlanks(skipBlanks(line.substr(at + 16))));
    if (containsNoCase(line, "X-Apple-Content"))
        p.companionFile = true;
    if (startsWithNoCase(line, "Content-Disposition:"))
        takeDisposition(state.settings, p, line);
    if (startsWithNoCase(line, "Content-transfer-encoding: ")) {
        if (containsNoCase(line, "quoted-printable"))
            p.quotedPrintable = true;
        if (containsNoCase(line, "binary"))
            p.binary = true;
        if (containsNoCase(line, "base64")) {
            p.base64 = true;
            // Moves a kind chosen by an earlier Content-Type line to its base64 value. If no type
            // has been seen yet this gives 3, which takeContentType() later refines to 6 or 10.
            p.kind = p.kind == PartText ? 6 : p.kind == PartHtml ? 10 : 3;
        }
    }
}

class MimeWalk {
public:
    // The boundaries and the default charset are kept as views and the work folder as a reference,
    // so the caller's strings must outlive run(). For a nested walk they belong to the PartHeaders
    // in the outer run(), which stays alive meanwhile.
    MimeWalk(ToolkitState &state, MessageInput &input, MessageRecord &record, std::string_view boundary,
             std::string_view parent, const std::string &workDir, std::string_view defaultCharset, bool digest)
        : state_(state), input_(input), record_(record), boundary_(boundary), parent_(parent), workDir_(workDir),
          defaultCharset_(defaultCharset), digest_(digest) {
        // With an empty boundary closing_ stays empty, and run() then skips the test for a closing
        // line instead of comparing with "----".
        if (!boundary_.empty())
            closing_ = "--" + std::string(boundary_) + "--";
    }

    int run();

private:
    // NextPart lets run() go on with the next part's headers; Return ends the walk with the value
    // placed in `result`.
    enum class Next { NextPart, Return };
    Next nestedMultipart(PartHeaders &p, int &result, bool &asLeaf);
    Next embeddedMessage(PartHeaders &p, int &result);
    Next encodedEmbeddedMessage(PartHeaders &p, int &result);
    Next afterEmbeddedMessage(int end, int &result);
    Next leaf(PartHeaders &p, int &result);
    bool textAfterClosing();

    ToolkitState &state_;
    MessageInput &input_;
    MessageRecord &record_;
    std::string_view boundary_;
    std::string_view parent_;
    const std::string &workDir_;
    std::string_view defaultCharset_;
    bool digest_; // a multipart/digest: a part without a Content-Type is a message
    std::string closing_;
    std::string normalisedLine_; // a header line without blanks before its colon
};

// Returns only when a step says so, the input ends or a header line is the closing delimiter.
// Failure of a part does not undo the parts already added to the record.
int MimeWalk::run() {
    while (true) {
        PartHeaders p(defaultCharset_);
        while (true) {
            // Remembered before the read, so that a line which turns out to belong to the body can
            // be read again.
            const std::int64_t lineStart = input_.tell();
            if (readHeaderLine(state_, input_, nullptr, true) == 1)
                return MimeWalkInputEnd;
            std::string_view line(state_.HeaderLineBuffer);
            if (line.empty())
                break;
            if (!closing_.empty() && line == closing_)
                return MimeWalkStopped;
            if (!isHeaderLine(line)) {
                // The blank line before the body is missing: this line is
                // the body's first.
                input_.seek(lineStart);
                break;
            }
            // normalisedLine_ is a member so that its storage lasts while the returned line is in
            // use and is reused from line to line.
            takePartHeaderLine(state_, record_, p, withoutBlanksBeforeColon(line, normalisedLine_));
        }
        if (!p.binary)
            p.byteCount = 0;
        // RFC 2046 section 5.1.5: in a digest the default type is
        // message/rfc822.
        if (digest_ && !p.contentTypeSeen && state_.EmbeddedMessageCount < kMaxEmbeddedMessages)
            p.embedded = true;
        // Needed where a type line sets a plain kind without regard to an earlier base64 line.
        // With base64 first and text/enriched second, the kind goes 3, then PartText, and here 6;
        // with text/calendar it goes back to 3.
        if (p.base64 && p.kind != 3 && p.kind != 6 && p.kind != 10) {
            // Base64 data is decoded whatever order the header lines come in.
            p.kind = p.kind == PartText ? 6 : p.kind == PartHtml ? 10 : 3;
        }
        // A message sent as an attachment is kept as a file and not parsed. This comes before the
        // depth test, so such a part does not cause its warning.
        if (p.embedded && p.attachment) {
            p.embedded = false;
            p.name = "Message.eml";
        }
        if (p.embedded && state_.NestingDepth >= kMaxNestingDepth) {
            // A message nested deeper than the limit is kept whole, as an
            // attachment holding it, rather than dropping the item.
            com_Log("QP Warning: too many nested messages in RFC-822 data; a message below depth %d is kept as "
                    "the attachment Message.eml",
                    kMaxNestingDepth);
            p.embedded = false;
            p.name = "Message.eml";
            p.kind = p.base64 ? 3 : PartAttachment;
        }

        int result = 0;
        bool asLeaf = false;
        // The boundary is tested before the embedded flag, so a part with both is walked as a
        // multipart.
        if (!p.nestedBoundary.empty()) {
            if (nestedMultipart(p, result, asLeaf) == Next::Return)
                return result;
            if (!asLeaf)
                continue;
        } else if (p.embedded) {
            if (embeddedMessage(p, result) == Next::Return)
                return result;
            continue;
        }
        if (leaf(p, result) == Next::Return)
            return result;
    }
}

// First skips the preamble up to the nested boundary, then walks the nested parts, then skips the
// epilogue. With NextPart, `asLeaf` tells run() to pass the same part to leaf(), so the input must
// then stand at the start of the body.
MimeWalk::Next MimeWalk::nestedMultipart(PartHeaders &p, int &result, bool &asLeaf) {
    if (state_.MultipartDepth >= kMaxMultipartDepth) {
        com_Log("QP Warning: too many nested multiparts in RFC-822 data; the rest is kept as one part");
        asLeaf = true;
        return Next::NextPart;
    }
    // Kept because the preamble read may run over the whole body before it is known that the
    // nested boundary is absent.
    const std::int64_t headerEnd = input_.tell();
    PartBodyRequest preamble;
    preamble.boundary = p.nestedBoundary;
    preamble.parentBoundary = boundary_;
    preamble.kind = p.kind;
    std::uint64_t ignored = 0;
    int end = readPartBody(state_, input_, preamble, ignored);
    // Copied and cleared at once: the flag belongs to this read, and left set it would be taken
    // for the result of the nested walk below.
    bool endedAtParent = state_.lastReadEndedAtParent;
    state_.lastReadEndedAtParent = false;
    if (end == PartEndInputEnd || endedAtParent) {
        // The nested boundary never appears before this part ends: the part
        // is one leaf with its text.
        input_.seek(headerEnd);
        // The seek also puts back the delimiter line the read had taken, so leaf() meets it again
        // and ends there.
        asLeaf = true;
        return Next::NextPart;
    }
    if (end == PartEndClosingDelimiter)
        return Next::NextPart; // a nested multipart without parts
    ++state_.MultipartDepth;
    // The nested walk gets this walk's boundary as its parent, so a nested multipart that lacks
    // its closing line still stops at the outer delimiter. Its parts inherit this part's charset.
    int walk =
        MimeWalk(state_, input_, record_, p.nestedBoundary, boundary_, workDir_, p.charset, p.nestedDigest).run();
    // Lowered before the result is examined, so the depth stays balanced on the failing path too.
    --state_.MultipartDepth;
    if (walk == MimeWalkFailed) {
        result = MimeWalkFailed;
        return Next::Return;
    }
    if (state_.lastReadEndedAtParent) {
        // The nested multipart ran into this one's delimiter line.
        state_.lastReadEndedAtParent = false;
        // The outer delimiter has already been read, so no epilogue is skipped here. A closing
        // line ends this walk; an ordinary one has opened the next part.
        if (state_.parentEnd == PartEndClosingDelimiter) {
            result = MimeWalkClosed;
            return Next::Return;
        }
        return Next::NextPart;
    }
    if (walk == MimeWalkInputEnd) {
        result = MimeWalkInputEnd;
        return Next::Return;
    }
    // After the nested closing delimiter: its epilogue, which is no part,
    // runs up to this multipart's next delimiter line.
    PartBodyRequest epilogue;
    epilogue.boundary = boundary_;
    epilogue.parentBoundary = parent_;
    int after = readPartBody(state_, input_, epilogue, ignored);
    if (after == PartEndInputEnd) {
        result = MimeWalkInputEnd;
        return Next::Return;
    }
    if (after == PartEndClosingDelimiter) {
        result = MimeWalkClosed; // the flag tells the caller when it was the parent's line
        return Next::Return;
    }
    return Next::NextPart;
}

// Parses an unencoded message straight from the shared input, with this multipart's boundary as
// the limit of its body. Encoded ones go another way, since neither their headers nor their inner
// boundaries can be read before decoding.
MimeWalk::Next MimeWalk::embeddedMessage(PartHeaders &p, int &result) {
    if (p.base64 || p.quotedPrintable)
        return encodedEmbeddedMessage(p, result);
    ++state_.EmbeddedMessageCount;
    int index = qp::record::get(record_.Fields.PartCount);
    if (index >= RecordPartSlots || com_AllocPart(&record_) != 1 || !record_.Parts[index]) {
        com_Log("debug: com_AllocPart is false!");
        result = MimeWalkFailed;
        return Next::Return;
    }
    PartRecord &part = *record_.Parts[index];
    part.Kind = PartEmbedded;
    qp::record::setText(part.Name, utf8Head(p.name, kPartNameLimit));
    // Raised before the parse, so the embedded message holds its slot in the record even when the
    // nested parse fails.
    record_.Fields.PartCount = index + 1;
    MessageRecord *nested = com_AllocSubMsg(&record_, index) == 1 ? part.SubMessage : nullptr;
    int parsed = parseMessage(state_, input_, nested, workDir_, boundary_, false);
    // Also lowered when the parse failed, as the test for failure comes after it.
    --state_.NestingDepth;
    if (parsed == -101) {
        result = MimeWalkFailed;
        return Next::Return;
    }
    // Where the nested message's body ended, as far as it knows.
    return afterEmbeddedMessage(state_.enclosingEnd, result);
}

// The walk after an embedded message whose body ended with `end` (a
// PartEnd, or -1 when that is not known).
MimeWalk::Next MimeWalk::afterEmbeddedMessage(int end, int &result) {
    switch (end) {
    case PartEndClosingDelimiter: result = MimeWalkClosed; return Next::Return;
    case PartEndInputEnd: result = MimeWalkInputEnd; return Next::Return;
    // An ordinary delimiter or an unknown end both lead on to the next part's headers.
    default: return Next::NextPart;
    }
}

// Decodes the body into a file first, then has that file parsed and added as the part at `index`.
// A full record is refused before anything is read and fails the walk, whereas leaf() merely stops
// it.
MimeWalk::Next MimeWalk::encodedEmbeddedMessage(PartHeaders &p, int &result) {
    int index = qp::record::get(record_.Fields.PartCount);
    if (index >= RecordPartSlots) {
        com_Log("debug: com_AllocPart is false!");
        result = MimeWalkFailed;
        return Next::Return;
    }
    // The embedded part has no part file of its own: its name holds the
    // decoded message until it is parsed.
    const std::string path = partFilePath(workDir_, record_, index);
    PartBodyRequest body;
    body.boundary = boundary_;
    body.parentBoundary = parent_;
    body.quotedPrintable = p.quotedPrintable;
    EncodedMessageRead read;
    if (!readEncodedMessage(state_, input_, body, path, read)) {
        result = MimeWalkFailed;
        return Next::Return;
    }
    if (addEncodedMessagePart(state_, record_, index, path, p.name, read, workDir_) == -101) {
        result = MimeWalkFailed;
        return Next::Return;
    }
    return afterEmbeddedMessage(read.end, result);
}

// Reads the body into the part file before a record is allocated, so a dropped part costs only the
// removal of its file. PartCount then stays as it was, and the next part uses the same index and
// path. The end-of-parent flag is left set on the closed paths for the outer walk to act on.
MimeWalk::Next MimeWalk::leaf(PartHeaders &p, int &result) {
    const ToolkitSettings &settings = state_.settings;
    int kind = p.kind == kNoKind ? PartText : p.kind;
    int index = qp::record::get(record_.Fields.PartCount);
    const std::string path = partFilePath(workDir_, record_, index);
    // Declared before `out` and so destroyed after it: the buffer has to outlive the file handle
    // that uses it.
    PartWriteBuffer outBuffer;
    FileHandle out = openFile(path, "wb");
    if (!out) {
        com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        result = MimeWalkFailed;
        return Next::Return;
    }
    outBuffer.use(out.get());
    // The body is decoded and converted on its way into the part file.
    state_.partsDoneWhileRead.erase(path);
    // Taken before this part joins the record, so it describes only the parts ahead of it.
    const EarlierParts earlier = earlierPartsOf(state_, record_, workDir_);
    // Whether the record already has a text body, so that a further text
    // part becomes an attachment.
    const bool laterText = earlier.textBody;
    PartBodyDecoder decoder(
        out.get(), bodySteps(settings, kind, utf8Head(p.charset, kPartCharsetLimit), p.quotedPrintable, earlier),
        utf8Head(p.charset, kPartCharsetLimit));
    PartBodyRequest body;
    body.decoder = &decoder;
    body.boundary = boundary_;
    body.parentBoundary = parent_;
    body.kind = kind;
    body.quotedPrintable = p.quotedPrintable;
    // Passed by address, which is why the charset is read from `p` again after the body, for
    // decoder.finish() and for the record.
    body.charset = &p.charset;
    body.byteCount = p.byteCount;
    // Attachments come out byte for byte; only text bodies take CR LF.
    body.keepLineEnds = kind == PartAttachment || (kind == PartText && laterText);
    std::uint64_t size = 0;
    int end = readPartBody(state_, input_, body, size);
    bool endedAtParent = state_.lastReadEndedAtParent;
    // The decoder is finished while the file is still open, and the file is closed even if
    // decoding failed, so that it can be removed below. errno is saved at once because later calls
    // may change it.
    const bool decoded = decoder.finish(utf8Head(p.charset, kPartCharsetLimit));
    const bool written = closeWritten(out);
    const int writeError = errno;
    if (!written || !decoded) {
        com_Log("QP Error: cannot write %s", pathReason(path, writeError).c_str());
        std::remove(path.c_str());
        result = MimeWalkFailed;
        return Next::Return;
    }
    const bool closed = end == PartEndClosingDelimiter;

    // A part that names an included file is kept despite its empty body, since its content is
    // copied in further down. At the end of the input this still returns NextPart, and run() meets
    // the end at its next header read.
    if (p.includeName.empty() && size == 0) {
        std::remove(path.c_str());
        if (closed) {
            result = MimeWalkClosed;
            return Next::Return;
        }
        return Next::NextPart;
    }
    // Tested only after the body has been read, so that the input has already moved past the
    // dropped part.
    if (p.calendar && settings.DropCalendarParts) {
        std::remove(path.c_str());
        if (closed && endedAtParent) {
            result = MimeWalkClosed;
            return Next::Return;
        }
        return Next::NextPart;
    }
    if (index >= RecordPartSlots || com_AllocPart(&record_) != 1 || !record_.Parts[index]) {
        std::remove(path.c_str());
        // Running out of part records ends the walk without failing it, and the parts already
        // stored are kept.
        result = MimeWalkStopped;
        return Next::Return;
    }
    PartRecord &part = *record_.Parts[index];
    part.Kind = kind;
    qp::record::setText(part.Name, utf8Head(p.name, kPartNameLimit));
    // An attachment loses its content id, except where the id contains "@zimbra".
    if (p.attachment && p.contentId.find("@zimbra") == std::string::npos)
        p.contentId.clear();
    qp::record::setText(part.ContentId, p.contentId);
    qp::record::setText(part.Charset, utf8Head(p.charset, kPartCharsetLimit));
    part.Size = sizeField(static_cast<std::int64_t>(size));
    record_.Fields.PartCount = index + 1;
    bool copied = false;
    // A body of at most two bytes, such as a lone line end, is taken as a placeholder whose real
    // content lies in another file. The size is then measured from the file on disk, as the count
    // from the read no longer applies.
    if (size < 3) { // the body as read (the part file may hold it decoded)
        copied = p.companionFile && copyCompanionFile(state_, path);
        if (!p.includeName.empty()) {
            copyIncludedAttachment(state_, path, p.includeName);
            copied = true;
        }
        if (copied)
            part.Size = sizeField(fileLength(path));
    }
    // A file copied over the body is finished by the pass as it stands.
    if (!copied)
        state_.partsDoneWhileRead[path] = decoder.done();
    if (closed) {
        // Text after the closing line is looked for only if the settings ask for it and the line
        // was this multipart's own. A parent's closing line leaves nothing here to read.
        if (!settings.KeepTextOutsideParts || endedAtParent) {
            result = MimeWalkClosed;
            return Next::Return;
        }
        state_.lastReadEndedAtParent = false;
        if (!textAfterClosing()) {
            result = MimeWalkFailed;
            return Next::Return;
        }
    }
    // Also reached at the end of the input and after the trailing text has been stored; run()
    // finds out which when it reads the next header line.
    return Next::NextPart;
}

// The text after the closing delimiter, up to the next delimiter or the
// end of the input, as a text part.
bool MimeWalk::textAfterClosing() {
    int index = qp::record::get(record_.Fields.PartCount);
    const std::string path = partFilePath(workDir_, record_, index);
    FileHandle out = openFile(path, "wb");
    if (!out) {
        com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        return false;
    }
    PartBodyRequest body;
    // Given a plain output file instead of a decoder, because this text has no part headers that
    // would name an encoding or charset.
    body.output = out.get();
    body.boundary = boundary_;
    std::uint64_t size = 0;
    readPartBody(state_, input_, body, size);
    if (!closeWritten(out)) {
        std::remove(path.c_str());
        return false;
    }
    if (index >= RecordPartSlots || com_AllocPart(&record_) != 1 || !record_.Parts[index]) {
        std::remove(path.c_str());
        // With no record left the text is dropped, but this is not an error: false is kept for a
        // file that cannot be opened or written and makes leaf() fail the walk.
        return true;
    }
    PartRecord &part = *record_.Parts[index];
    part.Kind = PartText;
    qp::record::setText(part.Name, kDefaultPartName);
    part.Size = sizeField(static_cast<std::int64_t>(size));
    record_.Fields.PartCount = index + 1;
    return true;
}

} // namespace

int parseMimeParts(ToolkitState &state, MessageInput &input, MessageRecord &record, std::string_view boundary,
                   std::string_view parentBoundary, const std::string &workDir, std::string_view defaultCharset,
                   bool digest) {
    // The walk object lives only for this call, so the views it holds on the arguments cannot
    // outlast them.
    return MimeWalk(state, input, record, boundary, parentBoundary, workDir, defaultCharset, digest).run();
}

int ParseMimeParts(MessageRecord *record, const char *boundary, const char *parentBoundary, const char *workDir,
                   std::FILE *file, const char *defaultCharset) {
    // Without a record or a work folder there is nowhere to put parts. The other strings may be
    // null and count as empty, and a null file reads as an input already at its end.
    if (!record || !workDir)
        return MimeWalkFailed;
    ToolkitState &state = toolkitState();
    MessageInput input(file, state.inputChunkSize);
    int result = parseMimeParts(state, input, *record, boundary ? boundary : "", parentBoundary ? parentBoundary : "",
                                workDir, defaultCharset ? defaultCharset : "");
    // The reader buffers ahead of the walk, so without this the caller's FILE would stand beyond
    // the point where the walk stopped.
    input.release();
    return result;
}

} // namespace qp::toolkit
