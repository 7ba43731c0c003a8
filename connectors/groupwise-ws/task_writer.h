// The task writer: a record of object type 3 becomes one GroupWise task in
// the task folder InitWrite chose, addressed to the logged-on user, with
// subject, priority, start and due dates, percent complete, the completed
// flag and the text body.
#pragma once

#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// Creates the task of `record`; `workDir` ends in "/". Returns 0 when the
// server created it, 1234 (WriteMsgItemFailed) otherwise, with a
// "QP Warning:" naming it.
int CreateTaskItem(GwsState &state, const MessageRecord &record, const std::string &workDir);

} // namespace qp::gws
