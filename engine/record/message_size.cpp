// The item size estimate.
#include "engine/record/message_size.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/utilities/file_utils.h"

namespace qp::engine {

namespace {

// Locates one fixed-size text inside ItemFields by byte offset and capacity, so that a table of
// fields can be walked in a loop instead of naming each member in code.
struct TextField {
    std::size_t offset;
    std::size_t size;
};
// Takes both numbers from the field's own declaration, so a table entry follows a change to that
// field's size or position.
#define QP_TEXT(field)                                                                                                 \
    TextField { offsetof(ItemFields, field), sizeof(ItemFields::field) }

// The contact texts from FirstName to DisplayName in field order, Company
// excepted; the reserved stretch after EmailAddress3 counts (it is always
// empty).
constexpr TextField kContactTexts[] = {
    QP_TEXT(FirstName),
    QP_TEXT(LastName),
    QP_TEXT(MiddleName),
    QP_TEXT(NickName),
    QP_TEXT(Title),
    QP_TEXT(Location),
    QP_TEXT(Department),
    QP_TEXT(ManagerName),
    QP_TEXT(AssistantName),
    QP_TEXT(BusinessPhone),
    QP_TEXT(HomePhone),
    QP_TEXT(OtherPhone),
    QP_TEXT(BusinessPhone2),
    QP_TEXT(AssistantPhone),
    QP_TEXT(DirectPhone),
    QP_TEXT(BusinessFax),
    QP_TEXT(HomeFax),
    QP_TEXT(DirectFax),
    QP_TEXT(MobilePhone),
    QP_TEXT(Spouse),
    QP_TEXT(Children),
    QP_TEXT(BusinessStreet),
    QP_TEXT(BusinessStreet2),
    QP_TEXT(BusinessCity),
    QP_TEXT(BusinessState),
    QP_TEXT(BusinessPostalCode),
    QP_TEXT(BusinessCountry),
    QP_TEXT(EmailAddress),
    QP_TEXT(EmailDisplayName),
    QP_TEXT(EmailAddress2),
    QP_TEXT(EmailAddress3),
    QP_TEXT(Reserved19546),
    QP_TEXT(Pager),
    QP_TEXT(WebPage),
    QP_TEXT(Birthday),
    QP_TEXT(HomeStreet),
    QP_TEXT(HomeStreet2),
    QP_TEXT(HomeCity),
    QP_TEXT(HomeState),
    QP_TEXT(HomePostalCode),
    QP_TEXT(HomeCountry),
    QP_TEXT(NamePrefix),
    QP_TEXT(Suffix),
    QP_TEXT(Categories),
    QP_TEXT(AddressBookName),
    QP_TEXT(Anniversary),
    QP_TEXT(DisplayName),
};
#undef QP_TEXT

// Measures the text in place from the start of the record. The search for the terminator stops at
// the field's capacity, so a text that fills its field counts as field.size and the next field is
// not read.
std::size_t textLength(const ItemFields &fields, TextField field) {
    const char *text = reinterpret_cast<const char *>(&fields) + field.offset;
    return strnlen(text, field.size);
}

} // namespace

std::uint32_t partFileLength(const std::string &path) {
    // A failed size query gives 0, the same value as an empty file. Larger lengths are held at the
    // maximum before the cast: a file of 5,368,709,120 bytes gives 4,294,967,295, where a bare
    // cast would wrap to 1,073,741,824.
    Result<std::uint64_t> size = fileSize(path);
    return size ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*size, UINT32_MAX)) : 0;
}

// Not a pure query: `record` is taken non-const because measured lengths are written back into its
// parts, where measureParts and the flat list read them as stored.
MessageSize estimateMessageSize(MessageRecord &record, std::string_view workDir, const EngineSwitches &settings) {
    MessageSize total;
    ItemFields &fields = record.Fields;
    const int parts = usedPartSlots(record);
    for (int i = 0; i < parts; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded) {
            if (part->SubMessage) {
                // The nested record names its part files with its own MessageNumber, and its
                // result already includes its texts and recipients. The embedding part's own Size
                // and Name add nothing.
                MessageSize nested = estimateMessageSize(*part->SubMessage, workDir, settings);
                total.bytes += nested.bytes;
                total.attachments += nested.attachments;
            }
            continue;
        }
        // Zero means not measured yet. A nonzero Size is taken as it stands without touching the
        // file, while an empty or unreadable file leaves 0 and is measured again on the next call.
        if (part->Size == 0)
            part->Size = partFileLength(qp::record::partFileName(workDir, fields.MessageNumber, i));
        if (settings.logMessageSize)
            logFormat("debug: msgsize calc, part_type=%d, name=%s, bytes=%lu", int(part->Kind),
                      std::string(qp::record::text(part->Name)).c_str(), static_cast<unsigned long>(part->Size));
        total.bytes += part->Size;
        if (part->Kind == PartAttachment)
            ++total.attachments;
    }

    total.bytes += qp::record::text(fields.Subject).size() + qp::record::text(fields.SenderName).size() +
                   qp::record::text(fields.SenderAddress).size();
    if (fields.ObjectType == 1)
        for (TextField field : kContactTexts)
            total.bytes += textLength(fields, field);
    const int recipients = usedRecipientSlots(record);
    for (int i = 0; i < recipients; ++i)
        if (const RecipientRecord *recipient = record.Recipients[i])
            total.bytes += qp::record::text(recipient->Name).size() + qp::record::text(recipient->Address).size();

    // A nested record logs its total before the record around it, whose total includes it, so
    // adding up the logged totals would count nested bytes twice.
    if (settings.logMessageSize)
        logFormat("debug: msgsize calc, total size including parts+metadata: %lu",
                  static_cast<unsigned long>(total.bytes));
    return total;
}

} // namespace qp::engine
