// Contacts and distribution lists into the engine's record.
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/one_off_member.h"
#include "connectors/pst/pim_conversion.h"
#include "connectors/pst/pim_fields.h"
#include "connectors/pst/property_readers.h"
#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/guid.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::pst {

namespace {

// Converts contact items into engine records, choosing by message class between a distribution
// list, whose members become the record's recipients, and a single contact, whose text properties
// are copied through a table of setters. The attachment and recipient step here is shared:
// contacts use it, and so do the calendar and task converters, which is why the test for
// recurrence exceptions sits beside it. Damage inside a list is contained, so a member that cannot
// be decoded is logged and skipped while the rest are kept.
constexpr std::uint16_t kPrMessageClass = 0x001A;
constexpr std::uint16_t kPrSubject = 0x0037;
constexpr std::uint16_t kPrBirthday = 0x3A42;
constexpr std::uint16_t kPrHomeStreet = 0x3A5D;
constexpr std::uint16_t kPidLidWorkAddressStreet = 0x8045;
constexpr std::uint32_t kPidLidDistributionListOneOffMembers = 0x8054;

constexpr const char *kDistListClass = "IPM.DistList";
// Member texts are first cut to this limit and then to the smaller one for their field, so the
// smaller limit decides the final length.
constexpr std::size_t kMemberTextLimit = 500;
constexpr std::size_t kMemberNameLimit = 256;
constexpr std::size_t kMemberAddressLimit = 255;

// One text field of the contact table.
struct ContactText {
    std::uint16_t id;
    int propSet;
    // A plain function pointer is enough because the setters capture nothing; the record's fields
    // and the value both arrive as arguments.
    void (*set)(ItemFields &, const std::string &);
};

// The third argument is the name of an ItemFields member, which a macro can paste into the lambda
// body. This keeps property id, property set and target field together on one table line.
#define QP_CONTACT_FIELD(id, set, field)                                                                               \
    ContactText {                                                                                                      \
        id, set, [](ItemFields &f, const std::string &v) { (void)record::setText(f.field, v); }                        \
    }

// The contact table, in its order. The streets come apart later.
const ContactText kContactTexts[] = {
    QP_CONTACT_FIELD(0x3A06, kPropSetNone, FirstName),
    QP_CONTACT_FIELD(0x3A11, kPropSetNone, LastName),
    QP_CONTACT_FIELD(0x8083, kPropSetAddress, EmailAddress),
    QP_CONTACT_FIELD(0x3A44, kPropSetNone, MiddleName),
    QP_CONTACT_FIELD(0x3A45, kPropSetNone, NamePrefix),
    QP_CONTACT_FIELD(0x3A05, kPropSetNone, Suffix),
    QP_CONTACT_FIELD(0x3A21, kPropSetNone, Pager),
    QP_CONTACT_FIELD(0x3A51, kPropSetNone, WebPage),
    QP_CONTACT_FIELD(0x3A25, kPropSetNone, HomeFax),
    QP_CONTACT_FIELD(0x3A18, kPropSetNone, Department),
    QP_CONTACT_FIELD(0x3A48, kPropSetNone, Spouse),
    QP_CONTACT_FIELD(0x3A4E, kPropSetNone, ManagerName),
    QP_CONTACT_FIELD(0x3A30, kPropSetNone, AssistantName),
    QP_CONTACT_FIELD(0x3A08, kPropSetNone, BusinessPhone),
    QP_CONTACT_FIELD(0x3A1B, kPropSetNone, BusinessPhone2),
    QP_CONTACT_FIELD(0x3A4F, kPropSetNone, NickName),
    QP_CONTACT_FIELD(0x3001, kPropSetNone, DisplayName),
    QP_CONTACT_FIELD(0x3A2E, kPropSetNone, AssistantPhone),
    QP_CONTACT_FIELD(0x3A24, kPropSetNone, BusinessFax),
    QP_CONTACT_FIELD(0x3A17, kPropSetNone, Title),
    QP_CONTACT_FIELD(0x3A16, kPropSetNone, Company),
    QP_CONTACT_FIELD(0x3A09, kPropSetNone, HomePhone),
    QP_CONTACT_FIELD(0x3A1C, kPropSetNone, MobilePhone),
    QP_CONTACT_FIELD(0x3A59, kPropSetNone, HomeCity),
    QP_CONTACT_FIELD(0x3A5C, kPropSetNone, HomeState),
    QP_CONTACT_FIELD(0x3A5B, kPropSetNone, HomePostalCode),
    QP_CONTACT_FIELD(0x3A5A, kPropSetNone, HomeCountry),
    QP_CONTACT_FIELD(0x8093, kPropSetAddress, EmailAddress2),
    QP_CONTACT_FIELD(0x80A3, kPropSetAddress, EmailAddress3),
    QP_CONTACT_FIELD(0x8046, kPropSetAddress, BusinessCity),
    QP_CONTACT_FIELD(0x8047, kPropSetAddress, BusinessState),
    QP_CONTACT_FIELD(0x8049, kPropSetAddress, BusinessCountry),
    QP_CONTACT_FIELD(0x8048, kPropSetAddress, BusinessPostalCode),
};

#undef QP_CONTACT_FIELD

// A street of two lines: the text before the first carriage return, and
// the text after it (past the line feed that follows it). Never reads past
// the street's end.
std::pair<std::string, std::string> splitStreet(const std::string &street) {
    // "1 Main St\r\nFloor 2" gives "1 Main St" and "Floor 2". A street with only line feeds has no
    // carriage return to split at and stays whole in the first part. Only the first carriage
    // return splits, so later line breaks remain in the second part.
    const std::size_t cr = street.find('\r');
    if (cr == std::string::npos)
        return {street, ""};
    std::size_t rest = cr + 1;
    // The bounds check covers a street that ends in its carriage return: rest then equals the
    // length, and substr at exactly that position is valid and returns an empty string.
    if (rest < street.size() && street[rest] == '\n')
        ++rest;
    return {street.substr(0, cr), street.substr(rest)};
}

void addMember(MessageRecord &record, const OneOffMember &member) {
    // The current count is the index of the slot that com_AllocRecip is expected to fill, so it is
    // read before the call.
    const int index = record::get(record.Fields.RecipientCount);
    if (com_AllocRecip(&record) != 1 || !record.Recipients[index])
        return;
    RecipientRecord &r = *record.Recipients[index];
    r.Type = RecipTo;
    (void)record::setText(r.Name, cutUtf8(cutUtf8(member.name, kMemberTextLimit), kMemberNameLimit));
    (void)record::setText(r.Address, cutUtf8(cutUtf8(member.address, kMemberTextLimit), kMemberAddressLimit));
    // The count goes up only once the slot exists and is filled. When the allocation fails, the
    // function returns earlier, the member is dropped and the count still matches the recipients
    // present.
    record.Fields.RecipientCount = index + 1;
}

// Fills the title and turns the members into recipients. The list's body, its attachments and the
// message's own recipient table are not converted on this path. The title is set first, so every
// early return below still leaves a titled list without members.
void convertList(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record) {
    const fairport::const_property_object &object = message.get_property_bag();
    ItemFields &f = record.Fields;
    f.EntryType = 1;
    const std::string title = ReadTextValue(object, kPrSubject);
    (void)record::setText(f.Title, title);
    if (conversion.state.ListSubjects)
        com_Log("OST/PST Distribution List=%s", std::string(record::text(f.Title)).c_str());

    std::uint16_t id = 0;
    try {
        id = MapNamedProp(fairport::psetid_address, kPidLidDistributionListOneOffMembers);
    } catch (...) {
        return; // the store names no members property: a list without members
    }
    if (!object.has_prop(id))
        return;
    std::vector<std::vector<std::uint8_t>> members;
    try {
        // All members are read in one call, so a failure here loses the whole membership and not
        // just one entry. The record is kept with its title, and the reason is logged.
        members = object.read_multi(id);
    } catch (...) {
        com_Log("QP Warning: read members failed");
        com_Log("QP Info: distribution list %s: %s", title.c_str(), LibraryFailureText().c_str());
        return;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Each member is decoded separately, so a bad one does not end the loop. The log counts
        // from 1: the entry at index 0 is reported as member 1.
        const OneOffMember member = DecodeOneOffMember(members[i]);
        if (!member.ok) {
            com_Log("QP Warning: distribution list %s: member %zu is skipped: %s", title.c_str(), i + 1,
                    member.error.c_str());
            continue;
        }
        addMember(record, member);
    }
}

void convertContact(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record) {
    const fairport::const_property_object &object = message.get_property_bag();
    ItemFields &f = record.Fields;
    // Table order matters only if two entries share a target field, as the later one would then
    // win; at present each entry has its own.
    for (const ContactText &field : kContactTexts)
        field.set(f, ReadTextValue(object, field.id, field.propSet));

    // The store holds a street as one text with line breaks, while the record has two fields for
    // it, so streets are split here and kept out of the table.
    const auto [businessStreet, businessStreet2] =
        splitStreet(ReadTextValue(object, kPidLidWorkAddressStreet, kPropSetAddress));
    (void)record::setText(f.BusinessStreet, businessStreet);
    (void)record::setText(f.BusinessStreet2, businessStreet2);
    const auto [homeStreet, homeStreet2] = splitStreet(ReadTextValue(object, kPrHomeStreet));
    (void)record::setText(f.HomeStreet, homeStreet);
    (void)record::setText(f.HomeStreet2, homeStreet2);

    FILETIME birthday{};
    SYSTEMTIME date{};
    // The birthday is written only when the property was read and its time converts to a calendar
    // date; otherwise the field is left untouched.
    if (ReadTime(object, kPrBirthday, birthday, kPropSetNone) == 1 && platform::fileTimeToSystemTime(birthday, &date)) {
        char text[32];
        // The order is month, day, year, so 4 July 1980 becomes "07/04/1980". Each part is a
        // 16-bit value of at most five digits, so the longest text takes 18 bytes with its
        // terminator and fits the buffer.
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.wMonth, date.wDay, date.wYear);
        (void)record::setText(f.Birthday, text);
    }
    f.CodePage = ItemCodePage(object);

    AddBodyParts(conversion, object, record, BodyRule::TextAndHtml);
    if (conversion.state.ListSubjects)
        com_Log("OST/PST Contact Name=%s %s, email=%s", std::string(record::text(f.FirstName)).c_str(),
                std::string(record::text(f.LastName)).c_str(), std::string(record::text(f.EmailAddress)).c_str());
    ConvertPimAttachmentsAndRecipients(conversion, message, record);
}

} // namespace

// Recognises an embedded message that holds a changed instance of a recurring entry. The attach
// method must be readable and say embedded message; after that, either the exception flag or the
// hidden mark is enough.
bool IsExceptionAttachment(const fairport::attachment &attachment) {
    constexpr std::uint16_t kPrAttachmentFlags = 0x7FFD;
    constexpr std::uint16_t kPrAttachmentHidden = 0x7FFE;
    constexpr std::int32_t kAttachFlagException = 0x2;
    const fairport::const_property_object &object = attachment.get_property_bag();
    std::int32_t method = 0, flags = 0;
    std::int32_t hidden = 0;
    if (ReadLong(object, fairport::prop_attach_method, method, kPropSetNone) != 1 ||
        method != static_cast<std::int32_t>(fairport::attach_embedded_message))
        return false;
    // The flag is tested as a bit, so flags of 0x6 match as well as 0x2. Flags that are missing or
    // lack the bit do not settle the matter, and the hidden property decides.
    if (ReadLong(object, kPrAttachmentFlags, flags, kPropSetNone) == 1 && (flags & kAttachFlagException) != 0)
        return true;
    return ReadBool(object, kPrAttachmentHidden, hidden, kPropSetNone) == 1 && hidden != 0;
}

void ConvertPimAttachmentsAndRecipients(const MessageConversion &conversion, const fairport::message &message,
                                        MessageRecord &record, bool skipEmbedded) {
    if (message.attachment_count() > 0) {
        for (const fairport::attachment &attachment : message.attachments()) {
            // Embedded messages that are not exceptions pass this test and are converted like
            // other attachments, even with skipEmbedded set.
            if (skipEmbedded && IsExceptionAttachment(attachment))
                continue;
            // A result of 0 ends the attachment loop only; the recipients below are still
            // converted.
            if (ConvertAttachment(conversion, attachment, record, true) == 0)
                break;
        }
    }
    for (const fairport::recipient &recipient : message.recipients())
        ConvertRecipient(recipient, record);
}

void ConvertPstContact(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record) {
    const std::string messageClass = ReadTextValue(message.get_property_bag(), kPrMessageClass);
    // The comparison is exact, and every other class, an empty one included, is converted as a
    // contact.
    if (messageClass == kDistListClass)
        convertList(conversion, message, record);
    else
        convertContact(conversion, message, record);
}

} // namespace qp::pst
