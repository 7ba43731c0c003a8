// The people of an item in a stored EWS answer (the line layout of
// xml_response.h): the organizer, the attendee lists of a meeting, one
// attendee read from an open answer, and the categories. Each takes one
// item's text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Which attendee list ReadAttendees reads.
enum class AttendeeList { Required = 0, Optional = 1, Resources = 2 };

// The Organizer element's Name and EmailAddress into OrganizerName and
// OrganizerAddress (each at most 250 characters). Returns 1 when the item
// has an Organizer, else 0. Runs before ReadAttendees, whose organizer
// test needs them.
int ReadOrganizer(std::string_view text, MessageRecord &record);

// The attendees of RequiredAttendees (type RecipTo), OptionalAttendees
// (RecipCc) or Resources (RecipResource) as recipients, with their
// response as status (1 accepted, 2 declined, 3 tentative, else 0; the
// mailbox user's own row takes the record's MyResponse when that is set).
// An attendee who is the organizer (name or address, any case) becomes a
// RecipOrganizer row with status 1 and its address translated through the
// translation table. Returns 1 when the list was there, else 0.
int ReadAttendees(const EwsState &state, AttendeeList list, std::string_view text, MessageRecord &record);

// Reads on in `file` to the end of the current Attendee ("</t:Attendee>",
// any case) and gives its name and address (resolved, without surrounding
// quotes, each at most 250 characters).
void ReadAttendeeLines(std::FILE *file, std::string &name, std::string &address);

// The item's categories, separated by ";", into Categories (cut to 256
// characters). Returns 1 when the item has a Categories element, else 0.
int ReadCategories(std::string_view text, MessageRecord &record);

} // namespace qp::ews
