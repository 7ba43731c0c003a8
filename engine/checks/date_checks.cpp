// The per-item date tests and the selected ranges of a job.
#include "engine/checks/date_checks.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/log/breakout_listing.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/utilities/time_utils.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {

using qp::record::get;
using qp::record::ticks;

// A date as com_FormatFILETIME writes it for the job's locale.
std::string jobDateText(const FILETIME &date, const EngineGlobals &globals) {
    // Only the low 16 bits of the locale are compared, so anything set above them does not change
    // the date style.
    return formatFileTime(date, (globals.locale & 0xFFFF) == kFrenchLocale ? FileTimeStyle::DayFirst
                                                                           : FileTimeStyle::Numeric);
}

// The text of the data type's own range, else the one of /UADATE.
const std::string &rangeTextOf(const std::string &own, const EngineSwitches &switches) {
    // The type's own text replaces the /UADATE text outright; the two are never intersected. The
    // result refers into `switches`, so nothing is copied.
    return own.empty() ? switches.allDateRange : own;
}

void logOutOfRange(const char *kind, const FILETIME &date, const EngineGlobals &globals) {
    logFormat("QP Info: %s date (%s) is outside requested range", kind, jobDateText(date, globals).c_str());
}

// The test subtracts from the maximum instead of adding first, so the check itself cannot wrap
// around.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A local time for the breakout listing: UTC minus the job's GMT offset,
// one hour later in daylight-saving time.
FILETIME listingLocalTime(FILETIME utc, int gmtOffsetMinutes, const DaylightTest &isDaylight) {
    // With an offset of -60, standard time gives +60 minutes and daylight-saving time +120. An
    // empty `isDaylight` counts as standard time; it is tested first because calling an empty
    // std::function throws.
    long long minutes = -static_cast<long long>(gmtOffsetMinutes) + (isDaylight && isDaylight(utc) ? 60 : 0);
    // Clearing the top bit keeps the tick count non-negative as a signed value, so a negative
    // shift can be added. The clamp below stops a time close to 1601 from wrapping into a huge
    // unsigned count.
    long long shifted = static_cast<long long>(platform::toTicks(utc) & 0x7FFFFFFFFFFFFFFFULL) +
                        minutes * static_cast<long long>(platform::kTicksPerMinute);
    return platform::fromTicks(static_cast<std::uint64_t>(std::max(shifted, 0LL)));
}

} // namespace

void startLogonSizeTotal(DateCheckState &state) { state.logonSizeTotal = 0; }

MessageDateResult checkMessageDate(DateCheckState &state, const MessageRecord &record, const EngineSwitches &switches,
                                   EngineGlobals &globals, std::uint64_t nowTicks) {
    // The sizes are added before the date is looked at, so items that turn out to be out of range
    // use up the cap too. Once the cap is passed, the date is not tested and `messagesOutOfRange`
    // stays as it is.
    if (switches.maxTotalSize > 0) {
        for (int i = 0; i < usedPartSlots(record); ++i)
            if (record.Parts[i])
                state.logonSizeTotal += record.Parts[i]->Size;
        if (state.logonSizeTotal > switches.maxTotalSize)
            return MessageSizeCapPassed;
    }
    const std::string &range = rangeTextOf(switches.messageDateRange, switches);
    // Returning here is not the same as testing an empty text, which would stand for 1601 to 2100
    // and turn away later dates.
    if (range.empty())
        return MessageInRange;
    const FILETIME date = record.Fields.MessageDate;
    if (DateInRange(date, range, switches.noDateCheck, nowTicks))
        return MessageInRange;
    logOutOfRange("Message", date, globals);
    ++globals.messagesOutOfRange;
    return MessageOutOfRange;
}

bool checkTaskDate(const FILETIME &date, const EngineSwitches &switches, EngineGlobals &globals,
                   std::uint64_t nowTicks) {
    const std::string &range = rangeTextOf(switches.taskDateRange, switches);
    if (range.empty() || DateInRange(date, range, switches.noDateCheck, nowTicks))
        return true;
    logOutOfRange("Task", date, globals);
    ++globals.tasksOutOfRange;
    return false;
}

std::uint64_t seriesEndTicks(const ItemFields &fields) {
    const std::uint64_t start = ticks(fields.StartDate);
    const FILETIME until = fields.UntilDate;
    SYSTEMTIME u{};
    // The conversion must succeed before the fields of `u` mean anything. The 1601 test rejects a
    // zero UntilDate, which converts to 1 January 1601.
    const bool plausible = platform::fileTimeToSystemTime(until, &u) && u.wMonth <= 12 && u.wDay <= 31 &&
                           u.wYear <= 2100 && u.wHour <= 24 && u.wYear != 1601;
    std::uint64_t end;
    // A plausible UntilDate wins whatever the EndType, while EndType 1 takes UntilDate even when
    // it is implausible; a zero date is then raised to the start by the last line.
    if (get(fields.EndType) == 1 || plausible) {
        end = ticks(until);
    } else if (get(fields.EndType) != 0) {
        // A series without an end is given 1/1/2100 01:01:01 as its end: the RangeEnd fields are
        // month, day, year, hour, minute, and one second is added.
        end = rangeEndTicks(RangeEnd{1, 1, 2100, 1, 1}) + platform::kTicksPerSecond;
    } else {
        // A RecurType not listed below keeps a step of 0, which makes the series end at its start.
        std::uint64_t stepDays = 0;
        switch (get(fields.RecurType)) {
        case 6:
        case 7: stepDays = 1; break;
        case 5: stepDays = 7; break;
        case 3:
        case 4: stepDays = 30; break;
        case 1:
        case 2: stepDays = 365; break;
        default: break;
        }
        // Negative counts become 0 and intervals below 1 become 1, so the casts cannot produce
        // huge values. Ten occurrences of type 5 with interval 2 give 10 * 7 * 2 = 140 days.
        const std::uint64_t occurrences = static_cast<std::uint64_t>(std::max(get(fields.Occurrences), 0));
        const std::uint64_t interval = static_cast<std::uint64_t>(std::max(get(fields.Interval), 1));
        // At most 2^31 occurrences, 365 days and 2^31 intervals: the day count
        // fits, its ticks may not.
        const std::uint64_t days = occurrences * stepDays;
        // The largest number of whole days whose ticks still fit in 64 bits, about 21 million.
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / platform::kTicksPerDay;
        // Dividing the limit detects an overflow without performing it, and the test for 0 days
        // guards that division.
        const std::uint64_t spanDays = days != 0 && interval > limit / days ? limit : std::min(days * interval, limit);
        end = saturatingAdd(start, spanDays * platform::kTicksPerDay);
    }
    // An end before the start would break the overlap test in checkCalendarDate, so the series
    // covers at least its start.
    return std::max(end, start);
}

bool checkCalendarDate(MessageRecord &record, const FILETIME &date, std::string_view workDir,
                       const EngineSwitches &switches, EngineGlobals &globals, std::uint64_t nowTicks,
                       const DaylightTest &isDaylight) {
    const ItemFields &fields = record.Fields;
    // The listing comes before every test, so entries that are then skipped or found out of range
    // are listed as well.
    if (!switches.breakoutListPath.empty() && usedBreakoutSlots(record) > 0) {
        const int gmtOffset = globals.timeZoneBias;
        appendBreakoutListing(record, switches.breakoutListPath, workDir,
                              [&](FILETIME utc) { return listingLocalTime(utc, gmtOffset, isDaylight); });
    }
    const bool recurring = get(fields.RecurType) != 0;
    // This comes before the range tests, so neither a missing range nor /NODATECK lets a recurring
    // entry through.
    if (recurring && switches.skipRecurringCalendar) {
        logLine("QP Info: recurring entry skipped");
        return false;
    }
    const std::string &rangeText = rangeTextOf(switches.calendarDateRange, switches);
    if (rangeText.empty() || switches.noDateCheck)
        return true;
    const DateRange range = dateRangeFromText(rangeText, nowTicks);
    if (recurring) {
        // The series is in range when any part of it is: its first start up
        // to the end of the series overlaps the range.
        const std::uint64_t start = ticks(fields.StartDate);
        // Two spans overlap when each starts no later than the other ends: a series from 1/1/2024
        // lasting 140 days reaches 5/20/2024 and so meets a range covering March. The refusal
        // needs its own test because `contains` is not used here, and a series from before 1980 to
        // beyond 1/1/2100 would satisfy both comparisons against the reversed ends of a refused
        // range.
        if (!range.refused() && start <= range.end && seriesEndTicks(fields) >= range.start)
            return true;
    } else if (range.contains(platform::toTicks(date))) {
        return true;
    }
    logOutOfRange("Calendar", date, globals);
    ++globals.calendarOutOfRange;
    return false;
}

DateRange selectedDateRange(int kind, const EngineSwitches &switches, std::uint64_t nowTicks) {
    // A named string lets the conditional below yield a reference in every case, without copying a
    // switch text.
    static const std::string kNone;
    const std::string &text = kind == 0   ? switches.messageDateRange
                              : kind == 1 ? switches.calendarDateRange
                              : kind == 2 ? switches.taskDateRange
                              : kind == 3 ? switches.fileDateRange
                                          : kNone;
    return dateRangeFromText(text, nowTicks);
}

void logSelectedDateRanges(const EngineSwitches &switches, const EngineGlobals &globals, std::uint64_t nowTicks) {
    struct Selected {
        const char *name;
        const char *switchName;
        const std::string &text;
        int kind;
    };
    // Kind -1 marks /UADATE, which is checked for refusal but has no "Selected" line of its own.
    const Selected ranges[] = {
        {nullptr, "/UADATE", switches.allDateRange, -1},         {"message", "/MSGDATE", switches.messageDateRange, 0},
        {"calendar", "/CALDATE", switches.calendarDateRange, 1}, {"task", "/TASKDATE", switches.taskDateRange, 2},
        {"file", "/FILEDATE", switches.fileDateRange, 3},
    };
    for (const Selected &selected : ranges) {
        if (selected.text.empty())
            continue;
        const DateRange range = dateRangeFromText(selected.text, nowTicks);
        // The ends of a refused range are deliberately reversed, so they are not logged as if they
        // had been selected.
        if (range.refused()) {
            logFormat("QP Error: Invalid date range for %s: %s: %s; every item it applies to is out of range",
                      selected.switchName, selected.text.c_str(), range.refusal.c_str());
            continue;
        }
        // This must come before the log call, since the /UADATE entry has a null `name`.
        if (selected.kind < 0)
            continue;
        logFormat("Selected %s date range: %s thru %s", selected.name,
                  jobDateText(platform::fromTicks(range.start), globals).c_str(),
                  jobDateText(platform::fromTicks(range.end), globals).c_str());
    }
}

} // namespace qp::engine
