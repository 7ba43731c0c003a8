// Expansion of a recurring calendar entry into single instances, for
// writers whose target cannot hold a series or that need the number of
// instances (com_ExpandRecur).
//
// Instances are computed on the series' clock: each one is the series start
// moved by whole days, weeks, months or years, keeping its time of day, so
// an entry at 09:00 stays at 09:00 on both sides of a daylight-saving
// change. The clock is the series' own zone when the environment gives one
// (a timed entry that names its zone, series_zone.h), else the machine's. A monthly or yearly instance is computed from the series start
// itself (the n-th instance is n times the interval away from it), with the
// day cut to the length of a shorter month for that month only; so a series
// on the 31st falls on 28 February and again on 31 March.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qp/connector.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::engine {

// What an expansion needs from the job: the current time, the horizon, the
// job's zone, the calendar date-range test and the job's file copy.
struct ExpansionEnvironment {
    std::uint64_t nowTicks = 0;   // the current time, UTC
    long long horizonDays = 1825; // /D41: no instance starts later than now plus this
    int jobBias = 0;              // JobBias: UTC = local standard time + jobBias
    int jobDaylightBias = 0;      // JobDaylightBias: added in daylight time
    // Whether a UTC time lies in daylight time of the machine's zone.
    std::function<bool(FILETIME utc)> isDaylight;
    // The series' own zone, when it has one: its bias and daylight bias
    // (0 for a zone without daylight time) and its daylight test. The
    // series is then stepped on that zone's clock, and the weekday of its
    // start is the start's weekday there (the caller's is not read).
    bool hasSeriesZone = false;
    int seriesBias = 0;
    int seriesDaylightBias = 0;
    std::function<bool(FILETIME utc)> seriesIsDaylight;
    // The calendar date-range test of one instance (the record holds
    // RecurType 0 when it is asked); true when it is in range.
    std::function<bool(MessageRecord &record, FILETIME start)> inDateRange;
    // Copies a file over another (the first text body, kept and put back
    // between instances), reporting a failure where the job reports it.
    std::function<void(const std::string &source, const std::string &destination)> copyFile;
};

// com_ExpandRecur on `record` (see qp/com_recur.h for the contract):
// `count` goes up by one per instance counted; `startWeekday` is the local
// weekday of the series start (0 Sunday .. 6 Saturday; another value, or a
// series with its own zone: the weekday is taken from the start itself); `tempDir` ends in "/". Every
// weekday (RecurType 7) is a weekly series on Monday to Friday. No instance
// of any kind starts after UntilDate (EndType 1). Deleted breakouts remove
// the instances on their day (UTC). An all-day series (AllDay) is a series
// of dates: an instance is in it when its local date is not after the
// local date of UntilDate, and a deleted breakout removes the instance on
// its local date. A weekly series that names no weekday recurs on the
// start's weekday.
void expandRecurrence(MessageRecord &record, WriteMsgProc writeMsg, bool futureOnly, int &count, int startWeekday,
                      const std::string &tempDir, const ExpansionEnvironment &environment);

// The starts (UTC ticks, in order) of the instances expandRecurrence would
// step `record`'s series through that lie from `from` to `through` (UTC
// ticks): with no horizon (the environment's current time and horizon are
// not read), no date range and the instances of deleted breakouts among
// them. So it tells whether a date is an instance of the rule however far
// it lies; the steps before `from` are skipped, counted where the series
// ends after a number of instances. Nothing is handed on, no file is
// touched and the record stays as it is.
std::vector<std::uint64_t> seriesInstanceStarts(const MessageRecord &record, int startWeekday, std::uint64_t from,
                                                std::uint64_t through, const ExpansionEnvironment &environment);

} // namespace qp::engine
