// Date-range texts: reading a range text of the job (/MSGDATE, /CALDATE,
// /TASKDATE, /FILEDATE, /UADATE) into its two ends, and testing a date
// against it.
//
// A range text is one of (month first, numbers decimal):
//   ""                     1/1/1601 00:00 to 1/1/2100 23:59
//   "M/D/Y[:h:m]-M/D/Y[:h:m]"  a start without time is 00:00, an end 23:59
//   "M/D/Y[:h:m]+"         that start to 12/31/2037 23:59
//   "M/D/Y[:h:m]-"         1/1/1980 00:00 to that end (00:00 without time)
//   "+N"                   today 00:00 to the day N days ahead, 23:59
//   "-N"                   the day N days back, 00:00, to 1/1/2100 23:59
// "Today" is the current UTC date of the platform clock. Ends are whole
// minutes and are compared with the items' UTC dates as they are.
//
// A text that cannot mean a usable range is refused: one without a valid end
// (for instance a start and nothing after it), and "+N" or "-N" whose N is
// not above 0. A refused range admits no item at all; job start reports it
// as an error, so the job does not quietly skip everything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qp/time_types.h"

namespace qp::engine {

// One end of a range as the text gives it; 0 in a field that was not given.
struct RangeEnd {
    int month = 0;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
};

// The result of `ParseDateRange`: both ends as given, and why the text was
// refused (empty when it was not).
struct ParsedDateRange {
    RangeEnd start;
    RangeEnd end;
    std::string refusal;
};

// Reads a range text into its ends. `nowTicks` is the current UTC time in
// FILETIME ticks; it is read only by the "+N" and "-N" forms. The refusal
// of "+N" and "-N" with N not above 0 is set here; the other refusal needs
// the converted ends (dateRangeFromText).
ParsedDateRange ParseDateRange(std::string_view text, std::uint64_t nowTicks);

// A range as two FILETIME tick counts, both ends included.
struct DateRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string refusal; // non-empty: the text was refused and the range admits nothing
    bool refused() const { return !refusal.empty(); }
    bool contains(std::uint64_t ticks) const { return !refused() && start <= ticks && ticks <= end; }
};

// The ticks of one end, seconds 0; 0 (the zero time, 1601-01-01 00:00) when
// the end is not a valid calendar date.
std::uint64_t rangeEndTicks(const RangeEnd &end);

// Reads and converts a range text. A refused range has its reason in
// `refusal`; its ends are set so that the start lies after the end
// (1/1/2100 23:59 and 1/1/1980 00:00): every caller that filters by the two
// ends, on a server or in the engine, then admits nothing.
DateRange dateRangeFromText(std::string_view text, std::uint64_t nowTicks);

// `DateInRange`: true when `ignoreDates` (/NODATECK) is set, or when the
// date lies within the range of the text, both ends included.
bool DateInRange(const FILETIME &date, std::string_view rangeText, bool ignoreDates, std::uint64_t nowTicks);

} // namespace qp::engine
