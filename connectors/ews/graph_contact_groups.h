// The contact groups of the mailbox's default contacts folder, which Graph
// serves only through the Exchange administration resources of its beta
// endpoint: the mailbox's id from the user's Exchange settings, the
// folder's items of class IPM.DistList (every page), and each group with
// its name (property 0x37) and its members' one-off entries (property
// 0x8054, Base64). They are written to "dlists.tmp", which the contact
// reader reads back as distribution lists:
//     dlist: <name>
//     <display name>;<address type>;<address>     one line per member, UTF-8
//     end dlist
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Writes every contact group of the mailbox into `file`. Returns 0; a
// failed request is logged with a "QP Warning:" and costs the groups not
// yet written.
int ExportGraphContactGroups(EwsState &state, std::FILE *file);

// Writes group `itemId` of mailbox `mailboxId`, fetched with `expandText`
// (the $expand value, already escaped), into `file`; a group whose first
// single-value property is not its name (0x37) is left out, and a member
// entry that cannot be read is left out with a "QP Warning:" naming the
// group and the member. Returns 0.
int ExpandGraphDistList(EwsState &state, const std::string &mailboxId, const std::string &itemId,
                        const std::string &expandText, std::FILE *file);

// One member line of "dlists.tmp": the address after the last ";", the
// address type between the last two, the display name before them (a name
// may hold ";"). False when the line holds fewer than two ";".
struct DistListMember {
    std::string name, addressType, address;
};
bool ParseDistListMemberLine(std::string_view line, DistListMember &member);

} // namespace qp::ews
