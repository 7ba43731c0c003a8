// The calendar and task readers' options from the connector's switches.
#include "connectors/qpole/calendar_options.h"

namespace qp::qpole {

// Builds the reader options afresh from the state at each call. Most come from the switches, but
// the upcoming-only flag, the logon time and the target system come from the logon's own fields,
// so they must be set before this runs.
calendarfiles::CalendarReaderOptions CalendarReaderOptionsOf(const OleState &state) {
    const OleSwitches &s = state.switches;
    calendarfiles::CalendarReaderOptions options;
    options.ownerEventsOnly = s.d161;
    options.prodIdPrefix = s.prodIdFilter;
    options.ownerAddress = s.ownerAddress;
    options.normaliseAllDay = s.nhs;
    options.bareUid = s.keepBareUid;
    options.changedInstancesAsEntries = s.d288;
    options.expandSeries = s.d179;
    options.reminderMinutes = s.d47Reminder;
    options.upcomingOnly = state.UpcomingOnly;
    options.logonTime = state.LogonTime;
    options.seriesWithoutZoneName = state.TargetSystem == kMapiTargetSystem;
    options.maxAttachSize = s.maxAttachSize;
    return options;
}

} // namespace qp::qpole
