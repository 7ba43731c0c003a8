// What the address-book readers (Mork, SQLite, LDIF) share when they hand
// items over: adding a list member and reporting an item's outcome.
#pragma once

#include <string_view>

#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::qpnet {

// Adds one recipient of `type` with `name` and `address` (each cut where
// the record's fields end) unless the record already holds `limit`
// recipients or the engine refuses another. True when it was added.
bool addMemberRecipient(MessageRecord &record, int limit, int type, std::string_view name, std::string_view address);

// Reports `reason` for the record through `callback` (nothing without
// one). True when the callback asked the reader to stop.
bool reportItemStatus(StatusCallback callback, MessageRecord &record, int reason);

// Whether a writer's answer means the item was not written (1234 or 1235).
constexpr bool writerRefused(int answer) { return answer == WriteMsgItemFailed || answer == WriteMsgStopFolder; }

} // namespace qp::qpnet
