// The named properties of a mail item: its categories ("Keywords"), its
// follow-up text and dates, and for a meeting request the notice put in
// front of its body, with the meeting's start, end and place.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// `Categories` from "Keywords" (each text followed by ";", at most 127
// characters); `FollowUpText`, `FollowUpDate` and `ReminderTime` from the
// common set, `StartDate` and `EndDate` from the task set. Values the
// message lacks leave their fields as they were (FollowUpText and
// FollowUpDate cleared).
void readNamedProperties(ExhState &state, mapi::IMessage *message, MessageRecord &record);

// Puts the meeting-request notice (the meeting's start, end and place, which
// also go to StartDate, EndDate and Location) in front of the record's last
// part and makes every "HTML Part" an attachment "Original Message.htm".
// Named properties that cannot be read leave the item without notice.
void addMeetingNotice(ExhState &state, mapi::IMessage *message, MessageRecord &record, const std::string &workDir);

} // namespace qp::exh
