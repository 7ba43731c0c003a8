// ExpandDistributionList: the members of a distribution list item, asked
// of the server with ExpandDL, as recipients of the record.
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Takes the list's Id and ChangeKey from the first "<t:ItemId Id=" of
// `text`, asks ExpandDL into "dlist.xml" in the work folder and adds each
// member (Name and EmailAddress, resolved) as a RecipTo recipient with
// status 0. Returns 1 when the list was expanded; 0 when the ids are
// missing, the request failed or the server refused it (its response
// code is not NoError).
int ExpandDistributionList(EwsState &state, std::string_view text, MessageRecord &record);

// The ItemChanges of an UpdateItem that sets the edit flag (the Boolean
// property 0x3016) of the list `id`/`changeKey` on the source, so that the
// list stays editable once migrated (/D221; the WorkMail reader sends the
// same).
std::string ListEditFlagUpdateBody(const std::string &id, const std::string &changeKey);

} // namespace qp::ews
