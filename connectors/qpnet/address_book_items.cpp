// The hand-over helpers of the address-book readers.
#include "connectors/qpnet/address_book_items.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::qpnet {

bool addMemberRecipient(MessageRecord &record, int limit, int type, std::string_view name, std::string_view address) {
    const int count = record.Fields.RecipientCount;
    // The order matters: both bounds are checked before count is used as an index, and
    // com_AllocRecip runs before the slot is read. With a limit of 3, a record holding 3
    // recipients is refused without an allocation.
    if (count >= limit || count >= RecordRecipientSlots || !com_AllocRecip(&record) || !record.Recipients[count])
        return false;
    RecipientRecord &recipient = *record.Recipients[count];
    (void)copyToBuffer(recipient.Name, name);
    (void)copyToBuffer(recipient.Address, address);
    recipient.Type = type;
    // Raised only once the slot is filled, so a refused member leaves the count as it was.
    record.Fields.RecipientCount = count + 1;
    return true;
}

bool namesBookList(std::string_view primaryEmail, const std::vector<std::string> &listNames) {
    // An address with "@" is a contact even if a list bears the same name.
    if (primaryEmail.empty() || primaryEmail.find('@') != std::string_view::npos)
        return false;
    for (const std::string &name : listNames)
        if (equalsNoCase(primaryEmail, name))
            return true;
    return false;
}

bool reportItemStatus(StatusCallback callback, MessageRecord &record, int reason) {
    if (!callback)
        return false;
    char noText[1] = "";
    // Zero to begin with, so a callback that leaves stop alone lets the reader go on; first and
    // second are dropped.
    int first = 0, second = 0, stop = 0;
    (void)callback(&record, noText, reason, &first, &second, &stop);
    return stop != 0;
}

int writeBookItem(WriteMsgProc writeMsg, MessageRecord &record, char *workDir, int number, const std::string &path) {
    char noText[1] = "";
    const int answer = writeMsg(&record, noText, workDir, number);
    // Only the log entry is made here; the caller must act on the returned answer to end the book.
    if (answer == WriteMsgStopFolder)
        com_Log("QP Error: the writer stopped the address book %s", path.c_str());
    return answer;
}

} // namespace qp::qpnet
