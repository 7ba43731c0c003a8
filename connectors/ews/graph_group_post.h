// Mail posted into a Microsoft 365 group (/D339): each mail item becomes a
// new conversation of the group, one thread with one post. The post
// carries the topic and the body only: no date, sender or recipient of the
// item, and the record is left as it was.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The conversation's JSON, formatted: "topic" (Subject, else Title, else
// ""), "threads" with one thread whose one post has the HTML body, else
// the text body, else no "body" member. "" when memory ran out.
std::string BuildGroupPost(EwsState &state, const MessageRecord &record);

// POSTs the conversation to "groups/<gGroupId>/conversations": 0 when the
// group took it (201), 1234 with a "QP Warning:" naming the item when it
// did not.
int PostGroupConversation(EwsState &state, MessageRecord *record);

} // namespace qp::ews
