// The Zoho calendar reader: a calendar's live series listed window by
// window (event_list.h) into "caldata.tmp" in the work folder, one uid a
// line; then each series fetched with its instances and filled into the
// record as a calendar entry (times in the event's own zone, the rule,
// deleted and changed instances as breakouts, reminders, attendees and
// attachments), checked and handed to the writer through the kit's item
// loop. The loop's differences: no filter and no skip-subjects list, the
// duplicate store under the folder's path, and the /MAXATTACHSIZE limit.
//
// An event that cannot be fetched or read (no "dateandtime", a time or a
// rule that cannot be read, an attachment that cannot be downloaded) is
// reported not written (reason 6) with a "QP Warning:" naming its uid, so
// the run's totals show it and a later run tries it again.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/zoho/mail_reader.h"
#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// The most breakouts an entry keeps (the record's breakout slots).
inline constexpr int kBreakoutLimit = 512;

// ConvertZohoCalendar: the calendar `folder`. result 1 once the calendar
// was read (99 after the writer's 1235), 0 when it could not be listed.
ConvertOutcome ConvertZohoCalendar(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request);

// Why an event could not be made an entry; empty when it was.
struct EventReading {
    bool ok = false;
    std::string why; // for the warning
};

// ZohoEventToRecord: fills the record from the series' event object and
// its instances (the other elements of the event's answer). Attachments
// are fetched into the record's part files in `workDir`.
EventReading ZohoEventToRecord(ZohoState &state, const cJSON *event, const cJSON *instances, MessageRecord &record,
                               const ZohoFolder &folder, const std::string &workDir);

} // namespace qp::zoho
