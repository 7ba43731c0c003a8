// save_ews_recipient: the one way every reader of the connector adds a
// recipient or attendee to the record.
#pragma once

#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Longest name or address kept.
inline constexpr std::size_t kRecipientTextLimit = 250;

// Appends a recipient of type `type` (its low byte: RecipTo, RecipCc,
// RecipResource, RecipOrganizer...) with `name`, `address` (each cut to
// 250 characters) and `status`; an organizer row whose address is the
// mailbox user's (any case) makes the record's IsOrganizer 1. Nothing
// happens once the record holds 5,000 recipients or the engine has no slot.
void save_ews_recipient(const EwsState &state, int type, MessageRecord &record, std::string_view name,
                        std::string_view address, int status);

} // namespace qp::ews
