// One PST/OST message into the engine's record.
#include "connectors/pst/message_conversion.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/pst/compressed_rtf.h"
#include "connectors/pst/html_charset.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/mime_attachment.h"
#include "connectors/pst/property_readers.h"
#include "platform/file_commit.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_rtf.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::pst {

namespace {

// Property ids ([MS-OXPROPS]).
constexpr std::uint16_t kPrImportance = 0x0017;
constexpr std::uint16_t kPrPriority = 0x0026;
constexpr std::uint16_t kPrSubject = 0x0037;
constexpr std::uint16_t kPrClientSubmitTime = 0x0039;
constexpr std::uint16_t kPrTransportMessageHeaders = 0x007D;
constexpr std::uint16_t kPrSenderName = 0x0C1A;
constexpr std::uint16_t kPrSenderEmailAddress = 0x0C1F;
constexpr std::uint16_t kPrRecipientType = 0x0C15;
constexpr std::uint16_t kPrMessageDeliveryTime = 0x0E06;
constexpr std::uint16_t kPrMessageFlags = 0x0E07;
constexpr std::uint16_t kPrBody = 0x1000;
constexpr std::uint16_t kPrRtfCompressed = 0x1009;
constexpr std::uint16_t kPrHtml = 0x1013;
constexpr std::uint16_t kPrInternetMessageId = 0x1035;
constexpr std::uint16_t kPrFlagStatus = 0x1090;
constexpr std::uint16_t kPrDisplayName = 0x3001;
constexpr std::uint16_t kPrEmailAddress = 0x3003;
constexpr std::uint16_t kPrCreationTime = 0x3007;
constexpr std::uint16_t kPrAttachDataBin = 0x3701;
constexpr std::uint16_t kPrAttachFilename = 0x3704;
constexpr std::uint16_t kPrAttachMethod = 0x3705;
constexpr std::uint16_t kPrAttachLongFilename = 0x3707;
constexpr std::uint16_t kPrAttachContentId = 0x3712;
constexpr std::uint16_t kPrSmtpAddress = 0x39FE;
constexpr std::uint16_t kPrInternetCpid = 0x3FDE;
constexpr std::uint16_t kPrSenderSmtpAddress = 0x5D01;
constexpr std::uint16_t kPrSentRepresentingName = 0x0042;
constexpr std::uint16_t kPrSentRepresentingEmailAddress = 0x0065;
constexpr std::uint16_t kPrSentRepresentingSmtpAddress = 0x5D02;

constexpr int kDefaultCodePage = 28591;
constexpr std::uint32_t kAttachEmbeddedMessage = 5;
constexpr std::uint32_t kAttachOleObject = 6;
constexpr std::size_t kSenderNameLimit = 500;
constexpr std::size_t kAddressLimit = 255;
constexpr std::size_t kAttachmentNameLimit = 255;
constexpr std::size_t kRecipientNameLimit = 256;
constexpr std::size_t kSubjectLineSize = 1024;
constexpr std::size_t kDateTextSize = 64;

constexpr const char *kNonameAttachment = "Noname.dat";
constexpr const char *kOleObjectAttachment = "Object.bin";
constexpr const char *kSmimeAttachment = "smime.p7m";
constexpr const char *kRtfAttachment = "Message.rtf";

std::string readText(const fairport::const_property_object &object, std::uint16_t id, bool &found) {
    std::array<char, kReadTextSize> buffer{};
    found = ReadText(object, id, buffer, kPropSetNone) == 1;
    return std::string(buffer.data());
}
std::string readText(const fairport::const_property_object &object, std::uint16_t id) {
    bool found = false;
    return readText(object, id, found);
}

bool readLong(const fairport::const_property_object &object, std::uint16_t id, std::int32_t &value) {
    return ReadLong(object, id, value, kPropSetNone) == 1;
}

// The file of the record's next part (not yet added): removed again unless
// the part is added, also when an error leaves the conversion midway.
class NextPartFile {
public:
    NextPartFile(const std::string &workDir, const MessageRecord &record)
        : path_(record::partFileName(workDir, record.Fields.MessageNumber, record::get(record.Fields.PartCount))) {}
    ~NextPartFile() {
        if (!kept_)
            std::remove(path_.c_str());
    }
    NextPartFile(const NextPartFile &) = delete;
    NextPartFile &operator=(const NextPartFile &) = delete;

    const std::string &path() const { return path_; }
    // The file now belongs to a part, or was moved away.
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// The size a part record gives a file of `bytes` bytes (its low 32 bits,
// as com_GetFileSize gives it).
std::uint32_t partSize(std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes); }

// The size of a part file that another step may have rewritten: the one
// status call of the file system (com_GetFileSize also opens the file and
// asks twice), 0 when it cannot be had, as com_GetFileSize gives it.
std::uint32_t partFileSize(const std::string &path) {
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    return failed ? 0 : partSize(size);
}

// Adds the part whose file `file` holds: Kind and name, and Size: `bytes`
// when the caller wrote the file itself and knows it, else the file's.
// False, with the file removed, when the record has no room.
bool addFilePart(MessageRecord &record, NextPartFile &file, int kind, std::string_view name,
                 std::optional<std::uint64_t> bytes = std::nullopt) {
    const int index = record::get(record.Fields.PartCount);
    if (com_AllocPart(&record) != 1 || !record.Parts[index])
        return false;
    PartRecord &part = *record.Parts[index];
    part.Kind = kind;
    record::setText(part.Name, name);
    part.Size = bytes ? partSize(*bytes) : partFileSize(file.path());
    record.Fields.PartCount = index + 1;
    file.keep();
    return true;
}

// Writes `bytes` to the new file `path`; false (the file then goes with
// its NextPartFile) when it cannot be written whole.
bool writeFile(const std::string &path, std::string_view bytes) {
    FileHandle file = openFile(path, "wb");
    if (!file)
        return false;
    // One write of the whole text: no stream buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const bool copied = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    return closeWritten(file) && copied;
}

// Adds a body part written from property `id` (as text, or as its bytes).
bool addBodyPart(const MessageConversion &conversion, const fairport::const_property_object &object, std::uint16_t id,
                 bool bytes, MessageRecord &record, int kind, std::string_view name) {
    if (!object.has_prop(id))
        return false; // no file to make, nor to remove
    NextPartFile file(conversion.workDir, record);
    std::uint64_t written = 0;
    if (WritePropToFile(object, id, file.path(), bytes, &written) != 1)
        return false;
    return addFilePart(record, file, kind, name, written);
}

void addHtmlPart(const MessageConversion &conversion, MessageRecord &record, NextPartFile &file) {
    if (addFilePart(record, file, PartHtml, "HTML Part")) {
        const int index = record::get(record.Fields.PartCount) - 1;
        if (AddHtmlCharset(file.path(), conversion.workDir, record.Fields.CodePage))
            record.Parts[index]->Size = partFileSize(file.path());
    }
}

// The formatted body: PR_HTML's bytes (with the charset line when
// `htmlCharset`), or else, when `rtf`, the compressed RTF body turned into
// HTML (or kept as "Message.rtf" when it does not convert and the item has
// no text body).
void convertFormattedBody(const MessageConversion &conversion, const fairport::const_property_object &object,
                          MessageRecord &record, bool hasText, bool htmlCharset, bool rtf) {
    // PR_HTML is read whole and its part file written once, with the
    // charset line when it takes one.
    if (std::vector<std::uint8_t> html; ReadPropBytes(object, kPrHtml, html) == 1) {
        NextPartFile file(conversion.workDir, record);
        const std::string_view bytes(reinterpret_cast<const char *>(html.data()), html.size());
        const std::optional<std::string> declared =
            htmlCharset ? WithHtmlCharset(bytes, record.Fields.CodePage) : std::nullopt;
        const std::string_view text = declared ? std::string_view(*declared) : bytes;
        if (writeFile(file.path(), text)) {
            (void)addFilePart(record, file, PartHtml, "HTML Part", text.size());
            return;
        }
    }
    if (!rtf)
        return;
    // The compressed stream is read into memory and its RTF written
    // straight to the part file.
    std::vector<std::uint8_t> compressed;
    if (ReadPropBytes(object, kPrRtfCompressed, compressed) != 1)
        return;
    NextPartFile file(conversion.workDir, record);
    if (DecompressRtfToFile(compressed, file.path()) != 1)
        return;
    int codePage = 0;
    if (com_Convert_RTF(file.path().c_str(), conversion.workDir.c_str(), &codePage) != 0) {
        // A document that declares no code page keeps the item's own.
        if (codePage != 0)
            record.Fields.CodePage = codePage;
        addHtmlPart(conversion, record, file);
    } else if (!hasText) {
        (void)addFilePart(record, file, PartAttachment, kRtfAttachment);
    }
}

// Converts the RTF of an attachment file to HTML through a copy, so that
// the attachment keeps its bytes when the conversion fails (the converter
// may rewrite escapes in a file it does not convert). True when the file
// now holds the HTML.
bool convertRtfAttachment(const MessageConversion &conversion, const std::string &path) {
    const std::string copy = conversion.workDir + kRtfAttachmentScratchName;
    if (com_fcopy(path.c_str(), copy.c_str()) < 0)
        return false;
    int codePage = 0;
    if (com_Convert_RTF(copy.c_str(), conversion.workDir.c_str(), &codePage) == 0 ||
        !platform::commitFile(copy, path, platform::CommitMode::Replace).ok()) {
        std::remove(copy.c_str());
        return false;
    }
    return true;
}

FILETIME messageDate(const fairport::const_property_object &object) {
    FILETIME date{};
    if (ReadTime(object, kPrMessageDeliveryTime, date, kPropSetNone) != 1)
        (void)ReadTime(object, kPrCreationTime, date, kPropSetNone);
    if (com_DateIsNull(&date))
        (void)ReadTime(object, kPrClientSubmitTime, date, kPropSetNone);
    return date;
}

int itemPriority(const fairport::const_property_object &object) {
    int priority = 1;
    std::int32_t value = 0;
    if (readLong(object, kPrPriority, value)) {
        if (value == 1)
            priority = 2;
        else if (value == -1)
            priority = 0;
    }
    if (readLong(object, kPrImportance, value) && value == 2)
        priority = 2;
    return priority;
}

} // namespace

void AddBodyParts(const MessageConversion &conversion, const fairport::const_property_object &object,
                  MessageRecord &record, BodyRule rule) {
    if (rule == BodyRule::Mail)
        (void)addBodyPart(conversion, object, kPrTransportMessageHeaders, false, record, PartHeaders,
                          "Internet Headers.txt");
    const bool hasText = addBodyPart(conversion, object, kPrBody, false, record, PartText, "Message Text.txt");
    convertFormattedBody(conversion, object, record, hasText, rule == BodyRule::Mail, rule != BodyRule::TextAndHtml);
}

int ConvertMessage(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record,
                   int &attachments) {
    attachments = 0;
    const fairport::const_property_object &object = message.get_property_bag();
    ItemFields &f = record.Fields;

    const std::string subject = readText(object, kPrSubject);
    record::setText(f.Subject, subject);
    const FILETIME date = messageDate(object);
    f.MessageDate = date;
    // A message that names no sender of its own (a draft, an item saved
    // on someone's behalf) is from the one it represents.
    bool hasName = false, hasAddress = false;
    std::string senderName = readText(object, kPrSenderName, hasName);
    std::string senderAddress = readText(object, kPrSenderEmailAddress, hasAddress);
    std::uint16_t smtpId = kPrSenderSmtpAddress;
    if (!hasName && !hasAddress) {
        senderName = readText(object, kPrSentRepresentingName);
        senderAddress = readText(object, kPrSentRepresentingEmailAddress);
        smtpId = kPrSentRepresentingSmtpAddress;
    }
    senderName = cutUtf8(senderName, kSenderNameLimit);
    record::setText(f.SenderName, senderName);
    if (senderAddress.find('@') == std::string::npos) {
        // An Exchange (X.500) address: the sender's Internet address, when
        // the message keeps it, is the one a reply can reach.
        bool found = false;
        std::string smtp = readText(object, smtpId, found);
        if (found && smtp.find('@') != std::string::npos)
            senderAddress = std::move(smtp);
    }
    senderAddress = cutUtf8(senderAddress, kAddressLimit);
    record::setText(f.SenderAddress, senderAddress);
    std::array<char, kDateTextSize> dateText{};
    (void)com_FormatFILETIME(date, dateText.data());

    if (conversion.state.ListSubjects) {
        std::string line = "OST/PST Subject=" + subject + ", Sender=" + senderName + " <" + senderAddress +
                           ">, date=" + dateText.data();
        line = cutUtf8(line, kSubjectLineSize - 1);
        com_Log("%s", line.c_str());
        if (com_ExcludeSubject(line.c_str()) != 0)
            return 1;
    }

    record::setText(f.MessageId, readText(object, kPrInternetMessageId));
    std::int32_t value = 0;
    f.CodePage = readLong(object, kPrInternetCpid, value) && value != 0 ? value : kDefaultCodePage;
    f.MsgUnRead = readLong(object, kPrMessageFlags, value) && (value & 1) != 0 ? 0 : 1;
    f.Priority = itemPriority(object);
    f.FollowUpStatus = readLong(object, kPrFlagStatus, value) && value == 2 ? 1 : 0;

    AddBodyParts(conversion, object, record, BodyRule::Mail);

    if (message.attachment_count() > 0) {
        for (const fairport::attachment &attachment : message.attachments()) {
            if (ConvertAttachment(conversion, attachment, record, true) == 0)
                break;
            ++attachments;
        }
    }
    for (const fairport::recipient &recipient : message.recipients())
        ConvertRecipient(recipient, record);
    return 0;
}

int ConvertAttachment(const MessageConversion &conversion, const fairport::attachment &attachment,
                      MessageRecord &record, bool embeddedAllowed) {
    const fairport::const_property_object &object = attachment.get_property_bag();
    std::int32_t method = 0;
    (void)readLong(object, kPrAttachMethod, method);

    if (method == static_cast<std::int32_t>(kAttachEmbeddedMessage) && embeddedAllowed) {
        if (conversion.depth >= kMaxEmbeddedDepth)
            throw std::runtime_error("embedded messages nest deeper than " + std::to_string(kMaxEmbeddedDepth));
        const int index = record::get(record.Fields.PartCount);
        if (com_AllocPart(&record) != 1 || !record.Parts[index])
            return 0;
        record.Parts[index]->Kind = PartEmbedded;
        if (com_AllocSubMsg(&record, index) != 1 || !record.Parts[index]->SubMessage) {
            record.Parts[index]->Kind = PartRemoved;
            record.Fields.PartCount = index + 1;
            return 1;
        }
        // Counted before it is filled, so that a failure inside it frees
        // the nested record with the item.
        record.Fields.PartCount = index + 1;
        MessageConversion nested{conversion.state, conversion.workDir, conversion.depth + 1};
        int nestedAttachments = 0;
        (void)ConvertMessage(nested, attachment.open_as_message(), *record.Parts[index]->SubMessage, nestedAttachments);
        return 1;
    }

    // An OLE object (method 6) keeps its storage, a compound file, in a
    // subnode that the data value only names: the storage is written whole.
    const bool oleObject = method == static_cast<std::int32_t>(kAttachOleObject) && attachment.holds_object();
    bool found = false;
    std::string name = readText(object, kPrAttachLongFilename, found);
    if (!found)
        name = readText(object, kPrAttachFilename, found);
    name = found ? cutUtf8(name, kAttachmentNameLimit) : oleObject ? kOleObjectAttachment : kNonameAttachment;

    NextPartFile file(conversion.workDir, record);
    int written = 0;
    std::uint64_t bytes = 0;
    try {
        written = oleObject ? WriteNodeToFile(attachment.open_object(), file.path(), &bytes)
                            : WritePropToFile(object, kPrAttachDataBin, file.path(), true, &bytes);
    } catch (...) {
        // Data the file holds but cannot give back whole (a damaged or cut
        // block) makes the item a damaged one: it fails as a whole rather
        // than go out without the attachment or with changed bytes.
        com_Log("QP Info: attachment %s: %s", name.c_str(), LibraryFailureText().c_str());
        throw;
    }
    if (written != 1) {
        com_Log("QP Warning: unable to read attachment");
        return 1;
    }

    // A MIME message inside the attachment replaces the item's parts. A
    // binary S/MIME file (encrypted or opaque-signed) stays an attachment:
    // parsing it would leave the item without its only content. So does one
    // after an embedded message, whose nested record the parse would lose.
    if ((name == kNonameAttachment || equalsNoCase(name, kSmimeAttachment)) && BeginsWithMimeHeader(file.path()) &&
        !HoldsEmbeddedMessage(record)) {
        file.keep();
        ParseMimeAttachment(record, file.path(), conversion.workDir);
        return 1;
    }

    const int index = record::get(record.Fields.PartCount);
    if (!addFilePart(record, file, PartAttachment, name, bytes))
        return 0;
    PartRecord &part = *record.Parts[index];
    if (equalsNoCase(name, kRtfAttachment) && convertRtfAttachment(conversion, file.path())) {
        part.Kind = PartHtml;
        record::setText(part.Name, "Message Text");
        part.Size = partFileSize(file.path());
    }
    record::setText(part.ContentId, readText(object, kPrAttachContentId));
    return 1;
}

void ConvertRecipient(const fairport::recipient &recipient, MessageRecord &record) {
    const fairport::const_property_object &row = recipient.get_property_row();
    const std::string name = readText(row, kPrDisplayName);
    bool found = false;
    std::string address = readText(row, kPrSmtpAddress, found);
    if (!found)
        address = readText(row, kPrEmailAddress);
    std::int32_t type = 0;
    (void)readLong(row, kPrRecipientType, type);
    int kind = 0;
    switch (type) {
    case 1: kind = RecipTo; break;
    case 2: kind = RecipCc; break;
    case 3: kind = RecipBcc; break;
    default: kind = 0; break;
    }
    const int index = record::get(record.Fields.RecipientCount);
    if (com_AllocRecip(&record) != 1 || !record.Recipients[index])
        return;
    RecipientRecord &r = *record.Recipients[index];
    r.Type = kind;
    record::setText(r.Name, cutUtf8(name, kRecipientNameLimit));
    record::setText(r.Address, cutUtf8(address, kAddressLimit));
    record.Fields.RecipientCount = index + 1;
}

} // namespace qp::pst
