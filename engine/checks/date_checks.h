// The per-item date tests of a job: mail (with the logon's total-size cap),
// calendar entries (with their recurrence) and tasks, the ranges the
// readers pass to their servers, and the job-start lines that show the
// selected ranges.
//
// Range texts come from the switches (date_range.h); the out-of-range counts
// are the job's, in EngineGlobals; the size total of /MAXTMS lives here and
// starts again at each logon.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/checks/date_range.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "qp/message_record.h"

namespace qp::engine {

struct DateCheckState {
    long long logonSizeTotal = 0; // bytes of the items tested since the last logon (/MAXTMS)
};

// A logon starts a new size total.
void startLogonSizeTotal(DateCheckState &state);

// Results of the mail test.
enum MessageDateResult { MessageOutOfRange = 0, MessageInRange = 1, MessageSizeCapPassed = 2 };

// `com_Check_MaxMsgDate` on `record`: under /MAXTMS the sizes of the item's
// top-level parts are added to the logon's total first, and once the total
// is above the cap every item gets MessageSizeCapPassed. Otherwise the item's
// MessageDate is tested against /MSGDATE (else /UADATE); without a range
// the item is in range. An item out of range is logged and counted.
MessageDateResult checkMessageDate(DateCheckState &state, const MessageRecord &record, const EngineSwitches &switches,
                                   EngineGlobals &globals, std::uint64_t nowTicks);

// `com_Check_MaxTaskDate`: `date` against /TASKDATE (else /UADATE); true in
// range or without a range. An item out of range is logged and counted.
bool checkTaskDate(const FILETIME &date, const EngineSwitches &switches, EngineGlobals &globals,
                   std::uint64_t nowTicks);

// Whether a UTC time lies in daylight-saving time of the machine's zone.
using DaylightTest = std::function<bool(FILETIME utc)>;

// `com_Check_MaxCalDate` for the calendar entry in `record` whose date is
// `date`:
//  - under /D259, the entry's changed and deleted instances are listed
//    first (breakout_listing.h), in the record's "Comments" body under
//    `workDir` as well;
//  - under /D290 a recurring entry is skipped (false, not counted);
//  - without /CALDATE and /UADATE the entry is in range;
//  - a single entry is in range when `date` is;
//  - a recurring entry is in range when the span from its StartDate to the
//    end of its series overlaps the range. The series ends at UntilDate
//    when EndType is 1 or UntilDate is a plausible date, never for another
//    nonzero EndType, else after Occurrences steps of its pattern (1 day for
//    daily kinds, 7 weekly, 30 monthly, 365 yearly) times its Interval.
// An entry out of range is logged and counted.
bool checkCalendarDate(MessageRecord &record, const FILETIME &date, std::string_view workDir,
                       const EngineSwitches &switches, EngineGlobals &globals, std::uint64_t nowTicks,
                       const DaylightTest &isDaylight);

// The end of a recurring entry's series in FILETIME ticks, as described at
// checkCalendarDate; never before its StartDate.
std::uint64_t seriesEndTicks(const ItemFields &fields);

// `com_GetDateRange`: the range of kind 0 (mail, /MSGDATE), 1 (calendar,
// /CALDATE), 2 (tasks, /TASKDATE) or 3 (files, /FILEDATE); a kind without a
// text, or an unknown kind, gives the whole range from 1601 to 2100. /UADATE
// and /NODATECK play no part.
DateRange selectedDateRange(int kind, const EngineSwitches &switches, std::uint64_t nowTicks);

// Job start: reports a refused range of any range switch as an error, and
// logs "Selected ... date range: %s thru %s" for each of /MSGDATE,
// /CALDATE, /TASKDATE and /FILEDATE that is set.
void logSelectedDateRanges(const EngineSwitches &switches, const EngineGlobals &globals, std::uint64_t nowTicks);

} // namespace qp::engine
