// This connector's calendar-recipient hook: how an attendee or organizer
// of a calendar entry read from an IMAP message (or a WorldClient file)
// becomes a recipient of the record. The logon sets it on the connector's
// copy of the toolkit, whose iCalendar reader calls it for every ATTENDEE
// and ORGANIZER.
#pragma once

#include <cstddef>

#include "qp/message_record.h"

namespace qp::imap {

// Longest address and display name a recipient takes here (bytes; a name
// is cut on a UTF-8 character boundary).
inline constexpr std::size_t kCalendarAddressLimit = 255;
inline constexpr std::size_t kCalendarNameLimit = 120;

// Adds one recipient to `record`:
//  1. the address is `address` (at most kCalendarAddressLimit bytes);
//  2. a name holding "!uuid!" and a later "!" is cut at "!uuid!" and the
//     text after that "!" appended; IsOrganizer becomes 1 when `organizer`
//     is set and the appended text is empty up to a ">", else 0;
//  3. with no address, a name holding "<" gives the address (after "<" up
//     to ">") and keeps the text before the "<" without the blank just
//     before it; a "<" at the start leaves the name empty;
//  4. the recipient is of type RecipOrganizer (31) for the organizer, else
//     `recipientType`, with `status`, the name cut to kCalendarNameLimit
//     and the address. Nothing is added when the record is full or holds
//     the toolkit's RecipientLimit (the reader's recipient cap) already.
// `name` is changed in place (never made longer). Returns 0.
int AddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                         int recipientType);

} // namespace qp::imap
