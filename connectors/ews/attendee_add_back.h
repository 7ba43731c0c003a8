// AddBackAttendees: a meeting the user organises with rooms is created
// with its rooms alone (so Exchange books them); its required and optional
// attendees are then appended to the created item with one UpdateItem that
// sends nothing to anybody.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Appends every To recipient of `record` to the RequiredAttendees and
// every Cc recipient to the OptionalAttendees of the item `itemId` (names
// such as "Unknown" included); the request goes to `workDir`.
void AddBackAttendees(EwsState &state, const MessageRecord *record, const std::string &workDir,
                      const std::string &itemId, const std::string &changeKey);

} // namespace qp::ews
