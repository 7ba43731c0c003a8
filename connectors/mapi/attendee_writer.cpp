// The attendees of a written calendar entry.
#include "connectors/mapi/attendee_writer.h"

#include <deque>
#include <vector>

#include "base/one_off_entry_id.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_tags.h"

namespace qp::exh {

namespace {

constexpr int kOrganizerType = 31;
constexpr int kCcType = 11;
constexpr int kResourceType = 8;
constexpr std::size_t kDisplayUnits = 255;
constexpr std::size_t kEntryIdUnits = 256;
constexpr ULONG kMapiTo = 1, kMapiCc = 2, kMapiBcc = 3;
constexpr LONG kMailUser = 6;
constexpr LONG kOrganizerFlags = 0x203, kAttendeeFlags = 0x201;

// The recipient type of an attendee: optional ones Cc, resources (rooms,
// equipment) Bcc as Outlook keeps them, every other one To.
ULONG recipientType(int type) {
    switch (type) {
    case kCcType: return kMapiCc;
    case kResourceType: return kMapiBcc;
    default: return kMapiTo;
    }
}

// UTF-8 as UTF-16, at most `units` units, never half a surrogate pair.
std::u16string wideCut(std::string_view utf8, std::size_t units) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > units) {
        std::size_t cut = units;
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

std::string withoutQuotes(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '"')
            out += c;
    return out;
}

// The one-off entry id of display name, "SMTP" and address: UTF-16 (at
// most 256 units of the three texts with their NULs), or 8-bit.
std::string attendeeEntryId(const std::string &display, const std::string &address, bool eightBit) {
    if (eightBit)
        return oneOffEntryIdEightBit(eightBitText(display), "SMTP", eightBitText(address));
    std::u16string name = com::Utf8ToWide(display), to = com::Utf8ToWide(address);
    // The three texts and their NULs share the id's 256 units: the address
    // is kept whole where it can be, the name cut first.
    const std::size_t fixed = 4 + 1 + 1 + 1; // "SMTP" and three NULs
    if (to.size() + fixed > kEntryIdUnits)
        to = to.substr(0, kEntryIdUnits - fixed);
    const std::size_t room = kEntryIdUnits - fixed - to.size();
    if (name.size() > room)
        name = wideCut(display, room);
    return oneOffEntryIdUnicode(name, u"SMTP", to);
}

} // namespace

long attendeeTrackStatus(int status) {
    switch (status) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 2;
    default: return 5;
    }
}

int WriteAttendees(ExhState &state, const MessageRecord &record, mapi::IMessage *message, std::string &organizer) {
    const ExhSwitches &sw = state.switches;
    const bool eightBit = sw.noUnicode || sw.oldPst;
    organizer.clear();
    const int count = record::get(record.Fields.RecipientCount);
    int written = 0;
    int lastType = 0;
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        const std::string name(record::text(recipient->Name));
        std::string address(record::text(recipient->Address));
        std::string display = name;
        if (sw.d121 && !address.empty())
            display = name + " <" + address + ">";
        if (address.empty())
            address = name;
        display = withoutQuotes(display);
        const int type = recipient->Type;
        if (type == kOrganizerType)
            organizer = display;

        std::u16string wideDisplay = wideCut(display, kDisplayUnits);
        std::string narrowDisplay = eightBitText(display), narrowAddress = eightBitText(address);
        std::string entryId = attendeeEntryId(display, address, eightBit);
        std::vector<mapi::SPropValue> props(14);
        auto text = [&](std::size_t at, ULONG id) {
            if (eightBit) {
                props[at].ulPropTag = mapi::PROP_TAG(mapi::PT_STRING8, id);
                props[at].Value.lpszA = narrowDisplay.data();
            } else {
                props[at].ulPropTag = mapi::PROP_TAG(mapi::PT_UNICODE, id);
                props[at].Value.lpszW = wideDisplay.data();
            }
        };
        auto number = [&](std::size_t at, ULONG tag, LONG value) {
            props[at].ulPropTag = tag;
            props[at].Value.l = value;
        };
        std::string smtp = "SMTP";
        text(0, 0x3001);
        number(1, 0x0C150003, recipientType(type));
        props[2].ulPropTag = 0x3002001E;
        props[2].Value.lpszA = smtp.data();
        props[3].ulPropTag = 0x3003001E;
        props[3].Value.lpszA = narrowAddress.data();
        number(4, 0x39000003, 0);
        number(5, 0x0FFE0003, kMailUser);
        number(6, 0x5FDE0003, 0);
        number(7, 0x5FDF0003, i);
        number(8, 0x5FFD0003, type == kOrganizerType ? kOrganizerFlags : kAttendeeFlags);
        number(9, 0x5FFF0003, attendeeTrackStatus(recipient->Status));
        props[10].ulPropTag = 0x0E0F000B;
        props[10].Value.b = 1;
        text(11, 0x5FF6);
        props[12].ulPropTag = 0x39FE001E;
        props[12].Value.lpszA = narrowAddress.data();
        props[13].ulPropTag = mapi::PR_ENTRYID;
        props[13].Value.bin.cb = static_cast<ULONG>(entryId.size());
        props[13].Value.bin.lpb = reinterpret_cast<unsigned char *>(entryId.data());

        mapi::ADRLIST list{};
        list.cRows = 1;
        list.aRow[0].cValues = static_cast<ULONG>(props.size());
        list.aRow[0].lpProps = props.data();
        // As Outlook's own writers do, a recipient the store refuses does
        // not stop the entry.
        (void)message->ModifyRecipients(mapi::MODRECIP_ADD, &list);
        ++written;
        lastType = type;
    }
    if (written == 1 && lastType == kOrganizerType)
        return 0;
    return written;
}

} // namespace qp::exh
