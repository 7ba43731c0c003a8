// The identities of the entries already in the target calendar, read at
// logon under /D226 so that the appointment writer can leave out a meeting
// the calendar holds.
#pragma once

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// `LoadCalendarIds`: for each message of the calendar folder (the session's
// calendar name in the folder table), its whole PidLidGlobalObjectId as
// lower-case hexadecimal digits (a value longer than any identity the
// writer gives is passed over), at most kMaxCalendarIds ("QP Warning: exceeded Global
// Object table" once when there are more). A message without the property
// is passed over; no calendar folder, or one that cannot be opened or
// listed, loads nothing. Always 0.
int LoadCalendarIds(ExhState &state);

} // namespace qp::exh
