// The calendar and task readers' options as this connector's switches and
// logon give them: the owner's events only (/D161), the PRODID prefix
// (/D160), the owner address (/D159), all-day normalisation (/NHS), the
// bare UID (/D226, /D230), changed instances as entries (/D288), series as
// their instances (/D179), the fixed reminder (/D47), upcoming entries only
// (the calendar logon's check box), no zone name in series for a MAPI
// target (system 6) and the attachment limit (/MAXATTACHSIZE).
#pragma once

#include "connectors/qpole/ole_state.h"
#include "toolkit/calendar_options.h"

namespace qp::qpole {

// The target system whose series lose their TimeZoneName.
inline constexpr int kMapiTargetSystem = 6;

calendarfiles::CalendarReaderOptions CalendarReaderOptionsOf(const OleState &state);

} // namespace qp::qpole
