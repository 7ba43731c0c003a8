// The body routines every item writer shares besides the Body element
// (body_element.h): the attendee list appended to a meeting's body part,
// a body part loaded into memory for a Graph JSON body, a whole part file
// written as Base64 into an open request, and the unwrapped Base64 group.
// Part files are the record's, in the logon's work folder.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Appends the attendee list (a heading line "------ <heading> -------",
// then one line per recipient with its response text) to the first HTML
// body part with `html` (lines ending "<br>"), else to the first text body
// part, which is made (kind text, "Message Text", empty) when the record
// has none. Returns 1 when appended; 0 when there is no HTML part (with
// `html`), the file cannot be opened, or its first 2,000 bytes already
// hold "- <heading> -" (a list is never appended twice). `organizer` does
// not change the list.
int AppendAttendeeList(EwsState &state, MessageRecord *record, int organizer, int html);

// The first text body part (with `text`) or else the first HTML part as
// one text: carriage returns dropped, each line feed becoming CR LF with
// `text` and dropped without; a calendar item's recipients follow under
// "Attendee list:" ("Name <address> (Accept)", or "address (Accept)" when
// the name is the address). Returns 1 with `out` filled, 0 when there is
// no such part or its file cannot be opened ("Unable to open <path>").
int LoadBodyText(EwsState &state, const MessageRecord *record, std::string &out, int text);

// Writes the Base64 of the whole file `path` into `out`, on one line,
// through the toolkit's group writer; nothing when the file cannot be
// opened. Line breaking is on again afterwards.
void Base64FileToStream(const std::string &path, std::FILE *out);

// Encodes the pending group of the toolkit's shared Base64 state into
// `buffer` at the state's output length, never with a line break: four
// characters ("=" for missing bytes); nothing when no byte is pending.
void Base64PutGroupUnwrapped(std::string &buffer);

} // namespace qp::ews
