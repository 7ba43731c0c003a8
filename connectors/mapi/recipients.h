// The recipients of MAPI items: the recipient reader of mail items and the
// attendee reader of calendar items, from the message's recipient table.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Appends the recipients of `message` to `record`: To, Cc and Bcc rows
// (other types are passed over) with name and address. An Exchange ("EX")
// address serves only when no SMTP address is found; a single row whose
// name is a comma-separated list of names is split into one recipient per
// entry unless /D93; an empty address is built from the name by the
// `writeText` pattern when there is one. A recipient table that cannot be
// read adds nothing and is not logged.
void readRecipients(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &writeText);

// Appends the attendees of `message` to `record`: the organizer (by its
// recipient flags) with type 31, the others by their recipient type (To
// required 3, Cc optional 11, Bcc resource 8), each with its response from
// the track status (1 accepted, 2 declined, 3 tentative, else 0). 1 when the organizer is the user /D222 names
// (its address, or the name after the second "CN=" of an Exchange
// address), else 0.
int readAttendees(ExhState &state, mapi::IMessage *message, MessageRecord &record);

} // namespace qp::exh
