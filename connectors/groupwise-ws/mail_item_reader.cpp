// The mail item reader.
#include "connectors/groupwise-ws/mail_item_reader.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

constexpr std::size_t kItemLineLimit = 9999;
constexpr std::size_t kSubjectLimit = 256;
constexpr std::size_t kViewNameLimit = 250;
constexpr std::size_t kMessageIdLimit = 125;

// Cuts `text` to at most `limit` bytes, never inside a UTF-8 sequence.
void cutText(std::string &text, std::size_t limit) {
    // The byte at `n` is the first one dropped; while it is a continuation byte, the cut moves
    // back to the start of that character. With limit 4 and "abc" followed by a two-byte
    // character, byte 4 is a continuation, so the cut falls at 3 and leaves "abc".
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

// The value line after a tag: an empty element's value line is its end
// tag, which gives "".
std::string valueLine(std::FILE *answer) {
    std::string line;
    if (!readAnswerLine(answer, kItemLineLimit, line))
        return {};
    // This also removes an end tag that follows the value on the same line. A failed read above
    // gives "" too, so callers cannot tell it from an empty element.
    const std::size_t end = findNoCase(line, "</gwt:");
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

void trimTrailingBlanks(std::string &text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
}

bool hasBodyPart(const MessageRecord &record) {
    for (int i = 0; i < record.Fields.PartCount; ++i)
        if (record.Parts[i] && (record.Parts[i]->Kind == PartText || record.Parts[i]->Kind == PartHtml))
            return true;
    return false;
}

// Step 3: the text part of an item without a body.
void addNoTextPart(const GwsState &state, MessageRecord &record, const std::string &viewName,
                   const std::string &itemId) {
    ItemFields &fields = record.Fields;
    // The new part takes the next free index, and its file name is built from that same index,
    // which is how the record and the file on disk stay matched.
    const int index = fields.PartCount;
    const std::string path = record::partFileName(state.session.workDir, fields.MessageNumber, index);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        com_Log("QP Warning: item %s: cannot create the part file %s: %s", itemId.c_str(), path.c_str(),
                std::strerror(errno));
        return;
    }
    std::fprintf(out, "This message, of type \"%s\", does not have any text.\n", viewName.c_str());
    // Closing flushes the buffered text, so a write error can first show here. The part is
    // allocated only after a good close, and a failure of either removes the file, leaving no file
    // without a part.
    if (std::fclose(out) != 0 || com_AllocPart(&record) != 1) {
        (void)std::remove(path.c_str());
        return;
    }
    PartRecord &part = *record.Parts[index];
    part.Kind = PartText;
    (void)record::setText(part.Name, "Message.txt");
    // Size is unsigned, so a negative result is stored as 0.
    int size = 0;
    (void)com_GetFileSize(path.c_str(), &size);
    part.Size = static_cast<std::uint32_t>(size < 0 ? 0 : size);
    fields.PartCount = index + 1;
}

// /LSUB: the item's description, logged, against the skip-subjects list.
bool skippedBySubject(const MessageRecord &record) {
    const ItemFields &fields = record.Fields;
    char date[64] = "";
    (void)com_FormatFILETIME(fields.MessageDate, date);
    const std::string description = "GWS subject=" + std::string(record::text(fields.Subject)) +
                                    ", sender=" + std::string(record::text(fields.SenderName)) + " <" +
                                    std::string(record::text(fields.SenderAddress)) + ">, date=" + date;
    // The description goes through "%s" because a subject may itself contain percent signs.
    com_Log("%s", description.c_str());
    return com_ExcludeSubject(description.c_str()) != 0;
}

} // namespace

void senderAddressFromRecipients(MessageRecord &record) {
    ItemFields &fields = record.Fields;
    const std::string sender(record::text(fields.SenderName));
    const std::size_t open = sender.find('(');
    if (open == std::string::npos)
        return;
    // Empty parentheses, as in "Ann Lee ()", hold no id and end the search here, as does a missing
    // closing one.
    const std::size_t close = sender.find(')', open + 1);
    if (close == std::string::npos || close == open + 1)
        return;
    // "Ann Lee (alee)" gives "Ann Lee " up to the parenthesis; without the trim, the blank would
    // keep it from equalling the recipient's "Ann Lee".
    std::string name = sender.substr(0, open);
    trimTrailingBlanks(name);
    for (int i = 0; i < fields.RecipientCount; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient || !equalsNoCase(record::text(recipient->Name), name) ||
            record::text(recipient->Address).empty())
            continue;
        (void)record::setText(fields.SenderAddress, record::text(recipient->Address));
        return;
    }
}

// The first result other than Read stops the loop, and every path after a successful open passes
// the single fclose.
MailItemResult ParseMailItem(GwsState &state, MessageRecord &record, const std::string &answerPath,
                             const std::string &itemId) {
    ItemFields &fields = record.Fields;
    // An item counts as unread unless its read element holds exactly "1".
    fields.MsgUnRead = 1;
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("debug: Cannot open GW msg file");
        com_Log("QP Warning: item %s: cannot open its answer %s: %s", itemId.c_str(), answerPath.c_str(),
                std::strerror(errno));
        return MailItemResult::NoItem;
    }
    bool itemSeen = false, attachmentsFull = false;
    int recipientsDropped = 0;
    std::string viewName, categories;
    MailItemResult result = MailItemResult::Read;
    std::string line;
    while (result == MailItemResult::Read && readAnswerLine(answer, kItemLineLimit, line)) {
        if (startsWithNoCase(line, "<gwm:item")) {
            itemSeen = true;
        } else if (equalsNoCase(line, "<gwt:threading>")) {
            // The threading block is consumed whole, so that tags inside it are not taken for the
            // item's own fields. The end of the file also ends this inner loop.
            while (readAnswerLine(answer, kItemLineLimit, line) && !equalsNoCase(line, "</gwt:threading>")) {
            }
        } else if (equalsNoCase(line, "<gwt:category>")) {
            (void)appendCategoryName(state.categories, valueLine(answer), categories);
            (void)record::setText(fields.Categories, categories);
        } else if (equalsNoCase(line, "<gwt:subject>")) {
            std::string subject = valueLine(answer);
            cutText(subject, kSubjectLimit);
            (void)record::setText(fields.Subject, subject);
        } else if (equalsNoCase(line, "<gwt:message>")) {
            // The test runs when the message element opens, before its body is read, and sees only
            // the subject, sender and date stored up to then.
            if (state.switches.logSubjects && skippedBySubject(record))
                result = MailItemResult::SkippedBySubject;
        } else if (equalsNoCase(line, "<gwt:attachment>") && !attachmentsFull) {
            // A full record is no failure: the item keeps the attachments it has and later
            // attachment tags are ignored. A failed fetch, in contrast, ends the whole item.
            const AttachmentResult read = ReadAttachment(state, record, answer, itemId);
            if (read == AttachmentResult::RecordFull)
                attachmentsFull = true;
            else if (read == AttachmentResult::Failed)
                result = MailItemResult::AttachmentFailed;
        } else if (startsWithNoCase(line, "<gwt:part ContentType=\"Text")) {
            (void)ReadTextPart(state, record, answer, findNoCase(line, "/rtf") != std::string::npos);
        } else if (startsWithNoCase(line, "<gwt:viewName")) {
            viewName = valueLine(answer);
            cutText(viewName, kViewNameLimit);
        } else if (equalsNoCase(line, "<gwt:delivered>")) {
            // Parsing works on a copy, so a date that cannot be parsed leaves the record's date as
            // it was.
            FILETIME date = fields.MessageDate;
            if (ParseGwsDate(valueLine(answer), date))
                fields.MessageDate = date;
        } else if (equalsNoCase(line, "<gwt:read>")) {
            if (valueLine(answer) == "1")
                fields.MsgUnRead = 0;
        } else if (equalsNoCase(line, "<gwt:priority>")) {
            // Any other priority text leaves Importance unchanged.
            const std::string priority = valueLine(answer);
            if (equalsNoCase(priority, "High"))
                fields.Importance = 2;
            else if (equalsNoCase(priority, "Low"))
                fields.Importance = 0;
            else if (equalsNoCase(priority, "Standard"))
                fields.Importance = 1;
        } else if (equalsNoCase(line, "<gwt:msgId>")) {
            // The shortened id is stored twice, so MessageId and UID are the same.
            std::string id = valueLine(answer);
            cutText(id, kMessageIdLimit);
            (void)record::setText(fields.MessageId, id);
            (void)record::setText(fields.UID, id);
        } else if (equalsNoCase(line, "<gwt:from>")) {
            const Person sender = ParsePerson(state, answer, "from");
            (void)record::setText(fields.SenderName, sender.name);
            (void)record::setText(fields.SenderAddress, sender.address);
        } else if (equalsNoCase(line, "<gwt:recipient>")) {
            if (!ReadRecipient(state, record, answer))
                ++recipientsDropped;
        }
    }
    std::fclose(answer);
    if (result != MailItemResult::Read)
        return result;
    if (!itemSeen) {
        com_Log("QP Warning: item %s: the answer holds no item", itemId.c_str());
        return MailItemResult::NoItem;
    }
    // The warning waits until the loop is over, which gives one line per item with the full count,
    // and the subject if one was read.
    if (recipientsDropped > 0)
        com_Log("QP Warning: item %s (%s): %d recipients beyond the record's limit were left out", itemId.c_str(),
                std::string(record::text(fields.Subject)).c_str(), recipientsDropped);
    if (!hasBodyPart(record))
        addNoTextPart(state, record, viewName, itemId);
    // The lookup needs both the sender and the complete recipient list, whichever came first in
    // the answer.
    senderAddressFromRecipients(record);
    return MailItemResult::Read;
}

} // namespace qp::gws
