// The contact and group writer: a record of object type 1 becomes a
// GroupWise contact in the address book InitWrite chose, or, for a
// distribution list (EntryType 1), a group whose members are first created
// as contacts of their own (one request each) and then listed by id.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// Creates the contact or group of `record`. Returns 0 when the server
// created it, 1234 (WriteMsgItemFailed) otherwise, with a "QP Warning:"
// naming it.
int CreateContactItem(GwsState &state, const MessageRecord &record);

// Writes the group's name and its members into `request`, creating a
// contact for every member first. A member whose contact could not be
// created is left out with a "QP Warning:" naming it. `createdBefore`
// holds the member ids an earlier run created for this group, by member
// ("" for none): those members are not created again. Under /DEDUP each
// created member is noted (WritingState::groupNote). Returns the members'
// ids as noted: blank-separated, "-" for a member without one.
std::string WriteGroup(GwsState &state, const MessageRecord &record, std::FILE *request,
                       const std::vector<std::string> &createdBefore = {});

// Creates a contact holding only `name` and `address`; its GroupWise id
// into `id` ("" when none was created). Returns 0.
int AddGroupMember(GwsState &state, const std::string &name, const std::string &address, std::string &id);

// The display name of a contact: first and last name, else either, else
// the company, else "No Name".
std::string contactDisplayName(const MessageRecord &record);

// `Birthday` ("month/day/year") as "YYYY-MM-DD"; "" when it has no two
// slashes or a number lies outside 1901-2049, 1-12, 1-31. `impossible` is
// set when the numbers are in range but name no calendar date (2/30).
std::string birthdayText(const std::string &birthday, bool &impossible);

} // namespace qp::gws
