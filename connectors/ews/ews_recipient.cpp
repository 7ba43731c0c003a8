// save_ews_recipient.
#include "connectors/ews/ews_recipient.h"

#include <string>

#include "base/ascii.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::ews {

void save_ews_recipient(const EwsState &state, int type, MessageRecord &record, std::string_view name,
                        std::string_view address, int status) {
    const int count = record.Fields.RecipientCount;
    // The tests run in this order on purpose: the count is checked before a slot is requested, and
    // the slot pointer is looked at only after com_AllocRecip succeeded.
    if (count < 0 || count >= RecordRecipientSlots || com_AllocRecip(&record) == 0 || !record.Recipients[count])
        return;
    if (state.settings.debug)
        com_Log("debug: at save_ews_recipient, type=%d, email=%s, gEWSUser=%s", type & 0xff,
                std::string(address).c_str(), state.logon.gEWSUser.c_str());
    RecipientRecord &recipient = *record.Recipients[count];
    (void)record::setText(recipient.Name, name.substr(0, kRecipientTextLimit));
    (void)record::setText(recipient.Address, address.substr(0, kRecipientTextLimit));
    recipient.Type = type & 0xff;
    recipient.Status = status;
    // Raised last, when the row is filled: with a count of 2 the row goes to index 2 and the count
    // becomes 3.
    record.Fields.RecipientCount = count + 1;
    // The address must not be empty, or it would equal an empty gEWSUser and mark the user as
    // organizer.
    if ((type & 0xff) == RecipOrganizer && !address.empty() && equalsNoCase(address, state.logon.gEWSUser))
        record.Fields.IsOrganizer = 1;
}

} // namespace qp::ews
