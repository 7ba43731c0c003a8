// OLE dates and DOS date and time words.
//
// A DATE counts days since 1899-12-30 00:00, the time of day as the
// fraction. Before that day the whole part counts back and the fraction
// still runs forward from midnight: -1.25 is 1899-12-29 06:00. A DATE
// holds 0100-01-01 to 9999-12-31 23:59:59, to the second.
//
// The DOS words pack a local date and time into 16 bits each: the date is
// (year - 1980) << 9 | month << 5 | day, the time hour << 11 | minute << 5
// | second / 2. They hold 1980-01-01 00:00:00 to 2107-12-31 23:59:58 in
// two-second steps; anything outside is refused, never wrapped. This is the
// one place that packs them.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/com/hresult.h"
#include "qp/time_types.h"

namespace qp::com {

using DATE = double;

struct DosDateTime {
    USHORT date = 0;
    USHORT time = 0;
    bool operator==(const DosDateTime &) const = default;
};

// SYSTEMTIME -> DATE, milliseconds and weekday ignored. The failure names
// the field out of range.
Result<DATE> systemTimeToDate(const SYSTEMTIME &time);
// DATE -> SYSTEMTIME, rounded to the nearest second, weekday set and
// milliseconds 0. Fails outside the DATE range (and for NaN).
Result<SYSTEMTIME> dateToSystemTime(DATE date);
// SYSTEMTIME -> DOS words; an odd second goes down to the even one before
// it. Fails outside 1980-01-01 .. 2107-12-31 or for a field out of range.
Result<DosDateTime> systemTimeToDosDateTime(const SYSTEMTIME &time);
// DOS words -> SYSTEMTIME (weekday set); fails for a month, day, hour,
// minute or second the words hold but the calendar has not (month 0, day
// 31 of April, second 60...).
Result<SYSTEMTIME> dosDateTimeToSystemTime(DosDateTime words);

// The OLE Automation forms: TRUE (1) on success, FALSE (0), outputs
// untouched, on any failure above.
BOOL SystemTimeToVariantTime(const SYSTEMTIME *time, DATE *date);
BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME *time);
BOOL VariantTimeToDosDateTime(DATE date, USHORT *dosDate, USHORT *dosTime);
BOOL DosDateTimeToVariantTime(USHORT dosDate, USHORT dosTime, DATE *date);

// "YYYY-MM-DD hh:mm:ss", for messages and tools.
std::string systemTimeText(const SYSTEMTIME &time);

} // namespace qp::com
