// The attendees of a written calendar entry: each recipient of the record
// as one recipient of the message, with its type, track status, flags and
// a one-off entry id, so that Outlook shows the meeting's attendee list
// and their answers.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Track status of an attendee by the record's Status: 1 accepted → 3,
// 2 declined → 4, 3 tentative → 2, anything else → 5 (not responded).
long attendeeTrackStatus(int status);

// `WriteAttendees`: adds one recipient per RecipientRecord (ModifyRecipients
// MODRECIP_ADD, one at a time, 14 properties), optional attendees (Type
// 11) as Cc, resources (Type 8) as Bcc, every other one as To, as the
// attendee reader reads them back. The display name is the
// Name, under /D121 with a non-empty Address "Name <Address>", without
// double quotes; the address is the Address, or the Name when it is empty.
// `organizer` gets the display name of the last recipient of Type 31
// (empty when there is none). The number written; 0 when there were none
// or the one written is the organizer alone.
int WriteAttendees(ExhState &state, const MessageRecord &record, mapi::IMessage *message, std::string &organizer);

} // namespace qp::exh
