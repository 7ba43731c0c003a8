// The message converter.
#include "connectors/mapi/embedded_message.h"

#include <filesystem>
#include <vector>

#include "connectors/mapi/attachments.h"
#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/date_texts.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/recipients.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Compared with the low 16 bits of a result only, which for MAPI_E_NOT_FOUND (0x8004010F) are
// 0x010F.
constexpr ULONG kNotFoundLowBits = 0x010F;
constexpr std::size_t kEightBitTextLimit = 256;
constexpr std::size_t kSenderAddressLimit = 200;
constexpr std::size_t kMessageIdLimit = 127;
constexpr int kUtf8CodePage = 65001;
constexpr std::size_t kConversionBuffer = 64000;

// These are indexes into the values GetProps returns, which come in the order of the tags asked
// for. The order must therefore match the tag list in convertMessage; a new entry goes into both
// at the same place, before PropertyCount.
enum Property {
    HasAttach,
    SubjectA,
    DeliveryTime,
    CreationTime,
    SenderNameA,
    SenderAddressA,
    MessageIdA,
    SubjectW,
    SenderNameW,
    PropertyCount
};

ULONG lowBits(HRESULT result) { return static_cast<ULONG>(result) & 0xFFFF; }

// GetProps marks a property it could not deliver by giving its tag the type PT_ERROR. The value
// then holds an error code, so it must not be read as text or a date.
bool present(const mapi::SPropValue &value) { return mapi::PROP_TYPE(value.ulPropTag) != mapi::PT_ERROR; }

// Steps back over UTF-8 continuation bytes so that no character is split. With a limit of 256 and
// a three-byte character starting at byte 255, byte 256 is a continuation byte, so the text ends
// at 255 bytes and the whole character goes.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// An 8-bit text in the record's code page as UTF-8 (under /NOUNICODE).
std::string toUtf8(const std::string &text, int codePage) {
    if (codePage == 0 || codePage == kUtf8CodePage)
        return text;
    // The conversion works in place. At most 16000 bytes are copied into the 64000, which leaves
    // room for the text to grow fourfold, and the zero fill ends the string. When the conversion
    // returns 0 the text goes back unconverted.
    std::vector<char> buffer(kConversionBuffer, '\0');
    text.copy(buffer.data(), std::min(text.size(), kConversionBuffer / 4));
    if (com_CodepageToWindows(buffer.data(), codePage, kUtf8CodePage) == 0)
        return text;
    return std::string(buffer.data());
}

// The HTML body property the property list names last, or 0.
ULONG htmlBodyOf(ExhState &state, mapi::IMessage *message) {
    // Stays 0 when the property list cannot be read, and convertMessage then skips the HTML body.
    // With several HTML properties in the list the later one replaces the earlier.
    ULONG kind = 0;
    mapi::SPropTagArray *tags = nullptr;
    if (com::SUCCEEDED(message->GetPropList(0, &tags)) && tags) {
        for (ULONG i = 0; i < tags->cValues; ++i) {
            const ULONG tag = tags->aulPropTag[i];
            if (tag == mapi::PR_BODY_HTML_A || tag == mapi::PR_HTML)
                kind = tag;
            else if (tag == mapi::PR_BODY_HTML_W)
                kind = mapi::PR_BODY_HTML_A; // the store gives it in 8-bit form too
        }
    }
    state.mapi.MAPIFreeBuffer(tags);
    return kind;
}

// One body part from `tag`; false when its part file could not be made.
bool addBody(ExhState &state, MessageRecord &record, mapi::IMessage *message, ULONG tag, const char *step,
             const std::string &workDir) {
    ComPtr<mapi::IStream> stream;
    const HRESULT opened = message->OpenProperty(tag, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                                 reinterpret_cast<mapi::IUnknown **>(stream.receive()));
    // An error other than "not found" costs only this body: it is logged and the conversion goes
    // on. A body that is not found still reaches addBodyPart, with a null stream, and what that
    // returns decides whether the conversion continues.
    if (opened != com::S_OK && lowBits(opened) != kNotFoundLowBits) {
        com_Log("QP Warning: Error %lu on OpenProperty (%s)", static_cast<unsigned long>(lowBits(opened)), step);
        return true;
    }
    if (opened != com::S_OK)
        stream.reset();
    return addBodyPart(state, record, stream.get(), tag, workDir) == BodyResult::Done;
}

} // namespace

// The record's CodePage and MessageNumber must be set before the call, as the subject conversion
// and the name of the .msg part use them. Nothing is returned: after an early end the record keeps
// what was filled up to then, for example the header fields and recipients when the text body's
// part file cannot be made.
void convertMessage(ExhState &state, mapi::IMessage *message, MessageRecord &record, const std::string &workDir,
                    int depth) {
    if (!message)
        return;
    const ExhSwitches &sw = state.switches;
    const ULONG html = htmlBodyOf(state, message);
    const TagList tags{mapi::PR_HASATTACH,
                       mapi::PR_SUBJECT_A,
                       mapi::PR_MESSAGE_DELIVERY_TIME,
                       mapi::PR_CREATION_TIME,
                       mapi::PR_SENDER_NAME_A,
                       mapi::PR_SENDER_EMAIL_ADDRESS_A,
                       mapi::PR_INTERNET_MESSAGE_ID_A,
                       mapi::PR_SUBJECT_W,
                       mapi::PR_SENDER_NAME_W};
    ULONG count = 0;
    mapi::SPropValue *values = nullptr;
    // GetProps also succeeds, with a warning, when some properties are missing. That is why the
    // test is for FAILED and not for S_OK, and why each value is checked by itself below.
    const HRESULT read = message->GetProps(tags.get(), 0, &count, &values);
    if (com::FAILED(read) || !values || count < PropertyCount) {
        state.mapi.MAPIFreeBuffer(values);
        com_Log("QP Warning: GetProps of the embedded message failed: %lu", static_cast<unsigned long>(ULONG(read)));
        return;
    }
    auto has = [&](Property p) { return present(values[p]); };
    auto text = [&](Property p) { return textOf(values[p]); };
    const int codePage = record.Fields.CodePage;

    // The wide subject is used in full. The 8-bit one is cut to 256 bytes first and converted
    // afterwards, so under noUnicode the UTF-8 result can be longer than the limit.
    if (!sw.noUnicode && has(SubjectW))
        (void)record::setText(record.Fields.Subject, text(SubjectW));
    else if (has(SubjectA))
        (void)record::setText(record.Fields.Subject, sw.noUnicode
                                                         ? toUtf8(cut(text(SubjectA), kEightBitTextLimit), codePage)
                                                         : cut(text(SubjectA), kEightBitTextLimit));
    else
        (void)record::setText(record.Fields.Subject, "(no subject found)");
    if (has(SenderNameW))
        (void)record::setText(record.Fields.SenderName, text(SenderNameW));
    else if (has(SenderNameA))
        (void)record::setText(record.Fields.SenderName, cut(text(SenderNameA), kEightBitTextLimit));
    (void)record::setText(record.Fields.SenderAddress,
                          has(SenderAddressA) ? cut(text(SenderAddressA), kSenderAddressLimit) : std::string());
    (void)record::setText(record.Fields.MessageId,
                          has(MessageIdA) ? cut(text(MessageIdA), kMessageIdLimit) : std::string("No Message ID"));
    // A delivery time whose high half is 0 counts as missing and the creation time takes its
    // place; with neither, the date stays zero. The dateText call serves only to store the date in
    // the record, and its text is dropped.
    FILETIME date{};
    if (has(DeliveryTime) && values[DeliveryTime].Value.ft.dwHighDateTime != 0)
        date = values[DeliveryTime].Value.ft;
    else if (has(CreationTime))
        date = values[CreationTime].Value.ft;
    (void)dateText(&record, date, DateForm::Numeric);
    // Only the low 16 bits are tested, so a missing value (an error code
    // in its place) counts as true.
    const bool hasAttachments = (ULONG(values[HasAttach].Value.l) & 0xFFFF) != 0;
    // The texts, the date and the attachment flag are copied out by now; `values` must not be used
    // past this point.
    state.mapi.MAPIFreeBuffer(values);

    readRecipients(state, record, message, "");
    if (!addBody(state, record, message, mapi::PR_BODY_A, "B", workDir))
        return;
    if (html != 0 && !addBody(state, record, message, html, "C", workDir))
        return;
    if (hasAttachments) {
        // The depth is passed on so that messages nested inside attachments can be counted from
        // this one.
        AttachmentReadMode mode;
        mode.nested = true;
        mode.skipHidden = false;
        mode.depth = depth;
        readAttachments(state, record, message, workDir, mode);
    }
    const int parts = record.Fields.PartCount;
    // Tested after the bodies and attachments, as these have raised PartCount by now.
    if (parts > sw.d181) {
        com_Log("QP Warning: too many message parts (%d) for .msg file", parts);
    } else if (state.readers.msgCopy && !sw.d106) {
        // The count before the new part serves as its index. With 3 parts present, the file is
        // named for part 3, the entry is Parts[3] and PartCount becomes 4. The count is raised
        // only after com_AllocPart has succeeded.
        const std::string path = record::partFileName(workDir, record.Fields.MessageNumber, parts);
        if (com_AllocPart(&record) != 0) {
            PartRecord *part = record.Parts[parts];
            (void)record::setText(part->Name, "Outlook Message.msg");
            part->Kind = PartAttachment;
            record.Fields.PartCount = parts + 1;
            (void)writeMessageFile(state, message, path, record);
            // The size is taken from the written file. If it cannot be read the part gets 0, and a
            // size beyond 32 bits is capped at UINT32_MAX, since the value is stored as 32 bits.
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            part->Size = error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
        }
    }
}

} // namespace qp::exh
