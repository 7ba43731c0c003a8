// WorldClient calendar series: the rule a "<Recurrence" block gives, its
// occurrences on the calendar, and the writing of a series expanded into
// single entries (the targets that take no series get each occurrence).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::imap {

// The values of a "<Recurrence" block. Type 1 daily (SubType 1: working
// days), 2 weekly (WeekMask: Sunday bit 0 .. Saturday bit 6), 3 monthly, 4
// yearly (SubType 3: the Instance-th masked weekday, 5 the last; else the
// day of the month of the start). Start and End are local times; End 0
// for none.
struct WorldClientSeries {
    int type = 0, subType = 0, instance = 0, interval = 0, weekMask = 0, dayOfMonth = 0, monthOfYear = 0,
        occurrences = 0;
    FILETIME start{0, 0}, end{0, 0};
};

// NthWeekdayOfMonth: `date` moved forward by `months` to the first day of
// that month, then to the n-th day of the month whose weekday bit (Sunday
// bit 0) is in `weekMask` (n = 5, or a month with fewer such days: the
// last one). The time of day stays. A mask without a weekday leaves the
// first day of the month.
void NthWeekdayOfMonth(int n, int weekMask, int months, FILETIME &date);

// The starts (local times) of the series' occurrences from `first` (the
// entry's own start) in order, up to `last` (local; inclusive) and at most
// `occurrences` when that is above 0; `take` returns false to stop early.
// Weekly series place an occurrence on every masked weekday of every week
// (weeks from Sunday) from the start on; monthly and yearly ones on the
// same day of the month (a month too short for it: its last day) or the
// Instance-th masked weekday.
void walkWorldClientSeries(const WorldClientSeries &series, std::uint64_t first, std::uint64_t last,
                           const std::function<bool(std::uint64_t)> &take);

// What the expansion writes with and to.
struct ExpansionTarget {
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    std::string workDir;       // ends in "/"
    std::string categories;    // the file's name, for occurrences without categories
    std::string folder;        // the duplicate test's folder text
    int horizonDays = 1825;    // /D41
    bool upcomingOnly = false; // gCheckValue
};

// How an expansion went.
struct ExpansionOutcome {
    int written = 0;    // occurrences the writer took
    int refused = 0;    // occurrences the writer refused (1234 or 1235)
    int duplicates = 0; // occurrences an earlier run handed on (/DEDUP)
};

// ExpandWorldClientRecurrence: writes the occurrences of the series whose
// entry is in `target.record` (StartDate and EndDate its first occurrence,
// local times) up to the series end, but no later than the current time
// plus the horizon. An occurrence is written when it starts at or after
// the current time (upcoming only), else when the calendar date range
// takes it; under /DEDUP an occurrence handed on by an earlier run is
// passed over and each one taken is recorded.
ExpansionOutcome ExpandWorldClientRecurrence(const WorldClientSeries &series, const ExpansionTarget &target);

// WriteExpandedOccurrence: hands the record to the writer as the single
// calendar entry from `start` to `end` (local times, converted to UTC; the
// file's name as its categories when it has none), records it as migrated
// unless the writer refused it (1234, 1235), and gives the record back as
// it was. The writer's result, or kOccurrenceDuplicate for an occurrence
// that an earlier run handed on (/DEDUP), which is not handed on again.
inline constexpr int kOccurrenceDuplicate = -2;
int WriteExpandedOccurrence(const ExpansionTarget &target, std::uint64_t start, std::uint64_t end);

} // namespace qp::imap
