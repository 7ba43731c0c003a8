// ShareDriveItem: the recipients of a migrated item invited to the file
// that one of its attachments became in the target user's OneDrive
// (/D319B; /D319C also has OneDrive send them the invitation mail).
#pragma once

#include <string>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Invites the record's recipients whose Status is 1 (with `write` set, as
// writers) or 0 (with `write` clear, as readers) and whose address holds
// "@" to drive item `itemId` of gUPN's drive, in one invite request. Does
// nothing without /D319B or without such a recipient; a refusal is logged
// ("Unable to create permissions, error %d") and changes nothing else.
void ShareDriveItem(EwsState &state, MessageRecord *record, const std::string &itemId, int write);

// The JSON body of that request for these addresses (built with cJSON, so
// any address arrives as it is); "" when memory ran out.
std::string inviteBody(const std::vector<std::string> &addresses, bool sendInvitation, bool write);

} // namespace qp::ews
