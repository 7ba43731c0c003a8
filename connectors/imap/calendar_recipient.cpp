// This connector's calendar-recipient hook.
#include "connectors/imap/calendar_recipient.h"

#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "qp/com_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {

// Rewrites the caller's name buffer first, then fills the record's next recipient slot. The name
// and the organizer flag are therefore already changed when a later check adds nobody. Every path
// returns 0, so the result does not tell whether a recipient was added.
int AddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                         int recipientType) {
    if (!record || !name)
        return 0;
    std::string nameText = name;
    std::string addressText = cutUtf8(address ? address : "", kCalendarAddressLimit);
    if (const std::size_t uuid = nameText.find("!uuid!"); uuid != std::string::npos) {
        if (const std::size_t bang = nameText.find('!', uuid + 6); bang != std::string::npos) {
            const std::string after = nameText.substr(bang + 1);
            const std::string owner = after.substr(0, after.find('>'));
            record->Fields.IsOrganizer = organizer && owner.empty() ? 1 : 0;
            nameText = nameText.substr(0, uuid) + after;
        }
    }
    if (addressText.empty()) {
        if (const std::size_t open = nameText.find('<'); open != std::string::npos) {
            const std::string inside = nameText.substr(open + 1);
            addressText = cutUtf8(inside.substr(0, inside.find('>')), kCalendarAddressLimit);
            // The blank between a display name and its bracketed address.
            nameText.erase(open == 0 ? 0 : open - 1);
        }
    }
    // The caller's name is changed in place, never made longer.
    std::memcpy(name, nameText.c_str(), nameText.size() + 1);

    // A limit of zero or less sets no cap.
    const int limit = toolkit::toolkitState().settings.RecipientLimit;
    if (limit > 0 && record->Fields.RecipientCount >= limit)
        return 0;
    if (com_AllocRecip(record) != 1)
        return 0;
    const int slot = record->Fields.RecipientCount;
    RecipientRecord *recipient = record->Recipients[slot];
    if (!recipient)
        return 0;
    recipient->Type = organizer ? RecipOrganizer : recipientType;
    recipient->Status = status;
    (void)record::setText(recipient->Name, cutUtf8(nameText, kCalendarNameLimit));
    (void)record::setText(recipient->Address, addressText);
    // The count goes up only once the slot is filled, so the early returns above leave it
    // unchanged.
    record->Fields.RecipientCount = slot + 1;
    return 0;
}

} // namespace qp::imap
