// The EWS writers of a distribution list (an address-book record of
// EntryType 1) in its two forms: a DistributionList with Members (servers
// of version 15 or later, or /D234), and for older servers a
// DistributionList (version 14) or Item whose PSETID_Address properties
// name the list and carry one one-off entry identifier per member.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The PSETID_Address property set.
inline constexpr const char *kPsetidAddress = "00062004-0000-0000-C000-000000000046";
// Longest display name and longest address type with address of a one-off
// entry identifier, in UTF-16 units.
inline constexpr std::size_t kOneOffNameLimit = 2000;
inline constexpr std::size_t kOneOffAddressLimit = 256;

// The Base64 text of a member's one-off entry identifier: zero flags, the
// one-off provider UID, version 0, flags 01 80, then the display name (the
// recipient's name, else the address), the address type ("SMTP" for an
// address with "@", else "UNKNOWN") and the address, each UTF-16LE with a
// terminating NUL.
void MakeOneOffEntryId(std::string &out, const std::string &address, const RecipientRecord *recipient);

// The CreateItem requests' inner XML of the list for the folder.
std::string distListMembersRequest(const MessageRecord &record, const std::string &folderId);
std::string distListPropertiesRequest(const MessageRecord &record, const std::string &folderId, int exchangeVersion);

// Each returns 1 when the list is in the target folder (created now, or
// found there after a lost answer or a killed run), 1234 when Exchange
// refused it, its request could not be made or its fate stays unknown.
int WriteDistListMembers(EwsState &state, MessageRecord &record, const std::string &workDir);
int WriteDistListAsProperties(EwsState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::ews
