// The calendar reader's recurrence rules: an iCalendar RRULE value ("FREQ="
// and the parts after it) or a vCalendar 1.0 rule (a letter code with its
// interval, days or positions, "#" and a count, or an end date-time) turned
// into the recurrence fields of the record.
//
// The record's fields (qp/message_record.h): RecurType 1 yearly on a date,
// 2 yearly on the n-th weekday of a month, 3 monthly on a date, 4 monthly on
// the n-th weekday, 5 weekly, 6 daily, 7 every weekday; Interval; Index (1
// to 4, 5 = last); DaysOfWeek (Sunday 1 ... Saturday 64); Month; Day;
// EndType (0 after Occurrences, 1 at UntilDate, 2 no end); Occurrences;
// UntilDate. A weekly rule also moves StartDate and EndDate to the first
// day of the rule's week days.
#pragma once

#include <string>
#include <string_view>

#include "qp/com_time.h"
#include "qp/message_record.h"
#include "qp/time_types.h"
#include "toolkit/ical_datetime.h"

namespace qp::toolkit {

// Longest rule text read; a longer one is cut.
inline constexpr std::size_t kRecurrenceRuleLimit = 250;

// Reads `rule` into the record, whose StartDate and EndDate are set. A rule
// holding "FREQ" (any case) is an RRULE value (ParseICalRRule). Otherwise
// its first letter tells the vCalendar 1.0 form:
//   "D<n>"             daily every n days
//   "W<n> <days>"      weekly every n weeks on the days (none: the start's)
//   "MD<n> <day>"      monthly on that day of the month
//   "MP<n> <pos> <days>" monthly on a position ("1+".."5+", "1-" last,
//                      "2-" read as the third) of the days
//   "Y?<n> <month>"    yearly on the start's day of that month; with "BYM="
//                      on a position of the days named
// followed by "#<count>" (0: no end) or an end date-time in "Z" form, which
// becomes UntilDate at 20:00 UTC of its date (a weekly rule's a day later).
// A vCalendar weekly rule with interval 0 logs "QP Error: zero interval
// found for rrule (%s)" and recurs every week. Any other rule leaves
// RecurType 0. `rule` may be changed (the blank before an end date becomes
// ":"). `settings` give the zone of times without one (LocalBias and
// LocalDaylightBias); `zone` is the entry's zone. Returns 0.
int ParseRecurrenceRule(std::string &rule, MessageRecord &record, ZoneRuleBlock &zone, const ToolkitSettings &settings);

// Reads an RRULE value: FREQ (DAILY, WEEKLY, MONTHLY or YEARLY; any other
// frequency leaves the entry without recurrence), INTERVAL, COUNT, UNTIL
// (which wins over COUNT; read by ParseSeriesDateTime for the record's
// AllDay), BYSETPOS, BYMONTH, BYMONTHDAY and BYDAY, each
// found in any case. A daily rule on Monday to Friday is every weekday; a
// monthly or yearly rule with a position and days and no month day is by
// weekday; otherwise the day (and month) come from the local start (the
// start on the series' clock, SeriesClockOf: its own zone's, else the local
// clock, daylight saving included) unless the rule names them; a position below 0 is
// the last (5). A weekly rule without days recurs on the start's weekday.
// Without "FREQ=" nothing changes.
void ParseICalRRule(std::string_view rule, MessageRecord &record, ZoneRuleBlock &zone, const ToolkitSettings &settings);

// Sets DaysOfWeek from the day codes "SU".."SA" anywhere in the rule (any
// case); without any, the weekday of StartDate in the machine's local time.
void ParseWeekdayMask(std::string_view rule, MessageRecord &record);

// Moves `start` and `end` a day at a time on the series' clock, at most 6
// days, until the weekday of the start on that clock (`clock`'s zone; by
// default the local clock: the start less LocalBias, and less
// LocalDaylightBias in daylight time by the entry's zone rules or else the
// machine's) is in the mask; the time of day stays. It stops early when
// the next day would be after `limit` (when the limit is a date): the limit
// itself may be the first instance, as an until date is part of its series.
// A mask without days changes nothing.
void AdvanceToMaskedWeekday(int mask, FILETIME &start, FILETIME &end, const FILETIME &limit,
                            const ToolkitSettings &settings, ZoneRuleBlock &zone, const SeriesClock &clock = {});

} // namespace qp::toolkit
