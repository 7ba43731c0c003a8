// Persons in GroupWise answers (an item's sender, an appointment's
// organizer, recipients and attendees) with their reply status, and the
// clean-up of address texts. Every reader takes a stored answer (the line
// layout of the transport) positioned after the person's start tag.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// Reduces an address text to the bare address: a "," or ";" outside
// double quotes ends it (an "@" closes an open quote), an address in angle
// brackets is taken from them (at most 250 characters), trailing blanks
// and then one final "," or "." go.
void CleanAddress(std::string &text);

// One person element: name (quotes stripped; a name holding "@" cut at
// "<"), address (through CleanAddress), distribution type and status (0
// none, 1 accepted, 2 declined, 3 replied).
struct Person {
    std::string name;
    std::string address;
    std::string distType;
    int status = 0;
};

// Reads up to the end tag "</gwt:<element>>" (or the end of the file).
// Without a reply element the status is 1 when the appointment's organizer
// (CurrentOrganizerEmail) is someone other than the user (UserEmail), else
// 0.
Person ParsePerson(const GwsState &state, std::FILE *answer, const char *element);

// Reads a "recipient" element into a new recipient of `record`: type 11 for
// the distribution type "CC", 12 for "BCC" or "BC", else 3. A recipient the
// record cannot take (5,000 already, or the job's recipient cap) is read
// past and dropped. Returns true when it was added.
bool ReadRecipient(const GwsState &state, MessageRecord &record, std::FILE *answer);

} // namespace qp::gws
