// The attendee text the item writers append to a body part file: a blank
// line, "Attendees:", a blank line and one line per recipient of the
// record with its role or response ("Ann <ann@example.org> (Confirmed)").
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::gws {

// Appends the attendee text of `record` to the file `partPath`; nothing
// when the file cannot be opened for appending.
void AppendAttendeeList(const MessageRecord &record, const std::string &partPath);

} // namespace qp::gws
