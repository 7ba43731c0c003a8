// The Calendar API's date values as every Google data type reads and writes
// them, and the one way a recipient is added to a record.
//
// A date-time value is RFC 3339 ("2024-01-05T09:30:00-05:00", "...Z",
// "...T09:30:00.000Z"); a date value is "2024-01-05". Records hold UTC
// FILETIMEs; the job's zone is the logon's gBias and gDaylightBias
// (minutes, UTC = local standard time + gBias, + gDaylightBias in summer).
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::google {

// Longest recipient name and address stored by AddRecipient, in bytes.
inline constexpr std::size_t kRecipientNameLimit = 134;
inline constexpr std::size_t kRecipientAddressLimit = 250;

// Reads a date or date-time value into `out`:
//  - a date-time is its wall-clock time moved by its numeric offset (so it
//    becomes UTC; "Z" or no offset: already UTC); with `noon` (and without
//    `reverse`) its time of day is 12:00:00 before the offset is applied;
//  - a date (`dateOnly` := 1) without `reverse` is 12:00 of that day moved
//    by gBias + gDaylightBias: local noon in the zone's summer time (and in
//    a zone without daylight time); the calendar reader's all-day rule adds
//    the daylight hour back for a date in standard time;
//  - a date with `reverse` is 00:00 of that day moved back by gBias +
//    gDaylightBias (the form instance times are matched in).
// Returns 1; 0 when the text holds no year-month-day, a "T" without hour
// and minute, or an impossible date (then `out` is unchanged and
// `dateOnly` 0).
int ParseGoogleDateTime(const GoogleState &state, std::string_view text, FILETIME &out, int &dateOnly, bool noon,
                        bool reverse);

// Writes `time` as a value: "%d-%02d-%02dT%02d:%02d:%02d" of the time (moved
// back by gBias first when `reverse` is set and the value is not a date)
// followed by the machine zone's offset at that time in its colon form
// ("-05:00"), or, with `reuseOffset`, by the offset of the last call that
// computed one (state.calendar.gLastOffset); `member` := "dateTime". With
// `dateOnly` the text is "%d-%02d-%02d" and `member` "date". Returns 0.
int FormatGoogleDateTime(GoogleState &state, std::string &text, const FILETIME &time, bool dateOnly, bool reverse,
                         bool reuseOffset, std::string &member);

// Appends one recipient (com_AllocRecip): Type and Status as given, Name the
// name without its trailing blanks, tabs, CR and LF, or the address when
// that leaves it empty, cut to kRecipientNameLimit bytes, Address cut to
// kRecipientAddressLimit bytes (cuts fall between UTF-8 characters), and
// RecipientCount one more. When the record is full nothing is added.
// Returns 1 when the recipient was added, else 0.
int AddRecipient(MessageRecord &record, int type, int status, std::string_view name, std::string_view address);

} // namespace qp::google
