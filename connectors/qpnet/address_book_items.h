// What the address-book readers (Mork, SQLite, LDIF) share when they hand
// items over: adding a list member, reporting an item's outcome and the
// book's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::qpnet {

// Adds one recipient of `type` with `name` and `address` (each cut where
// the record's fields end) unless the record already holds `limit`
// recipients or the engine refuses another. True when it was added.
bool addMemberRecipient(MessageRecord &record, int limit, int type, std::string_view name, std::string_view address);

// Whether a card is the stand-in of one of the book's mailing lists and
// not a contact of its own. Thunderbird keeps a list that is a member of
// another list as a card whose address is the list's name (no "@"); the
// member's own entry is the list, which the book hands over as one.
// `listNames` are the book's list names, compared without regard to case.
bool namesBookList(std::string_view primaryEmail, const std::vector<std::string> &listNames);

// Reports `reason` for the record through `callback` (nothing without
// one). True when the callback asked the reader to stop.
bool reportItemStatus(StatusCallback callback, MessageRecord &record, int reason);

// Hands `record` to the writer as item `number` of the book at `path`
// and gives the writer's answer; an answer of 1235 (the writer stops the
// book) is logged with the book's path.
int writeBookItem(WriteMsgProc writeMsg, MessageRecord &record, char *workDir, int number, const std::string &path);

// Whether a writer's answer means the item was not written (1234 or 1235).
constexpr bool writerRefused(int answer) { return answer == WriteMsgItemFailed || answer == WriteMsgStopFolder; }

// Fills a book's `out` from a reader that has run: the items it counted,
// and ConvertFolderAborted when a writer's answer stopped it.
template <typename Result, typename Reader>
void takeReaderOutcome(Result &out, const Reader &reader) {
    out.count = reader.count();
    if (reader.aborted())
        out.result = ConvertFolderAborted;
}

} // namespace qp::qpnet
