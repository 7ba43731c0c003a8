// Header dates: the lenient reader behind com_Parse_Mime_Date. It accepts
// the RFC 822/5322 forms ("Tue, 11 Jun 2002 10:30:40 +0200"), the ctime form
// of mailbox separator lines ("Tue Jun 11 10:30:40 2002"), the numeric forms
// older stores write ("12/25/02 10:30", "25.12.2002", "2002-12-25 10:30:00")
// and the "Eudora-" form, and turns them into a UTC FILETIME.
#pragma once

#include <optional>
#include <string_view>

#include "engine/services/daylight_saving.h"
#include "engine/services/timezone_database.h"
#include "qp/time_types.h"

namespace qp::engine {

// A header date as written, before any zone conversion.
struct MimeDateFields {
    int year = 0;  // four digits; two-digit years are already widened
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool zoneKnown = false;
    int zoneMinutes = 0;        // minutes to add to reach UTC (EST: 300, +0200: -120)
    bool keepAsWritten = false; // "NOMOD:" prefix: store the time as written
};

// What the date reader takes from the job: its zone offsets and /D170.
struct MimeDateOptions {
    JobZoneBias zone;
    bool d170 = false; // /D170: daylight adjustment of dates with a zone
};

// Reads the date, time and zone of a header date text. nullopt when the
// text holds no usable date: no day, month or year can be read, or a field
// is out of range (month 1..12, day 1..31, hour 0..23, minute 0..59; a day
// of 0 counts as 1 and a second outside 0..59 as 0). Two-digit years follow
// RFC 5322: 00-49 are 20xx, 50-99 19xx, and a three-digit year adds 1900.
std::optional<MimeDateFields> readMimeDate(std::string_view text);

// Reads a header date text into `date` (UTC). The time is converted by its
// zone: a numeric offset or a zone name (GMT, UT, UTC, EST, EDT, CST, CDT,
// MST, MDT, PST, PDT); without a zone it is the job's local time (JobBias,
// plus JobDaylightBias when the machine's zone has daylight time then).
// With /D170 a time with a zone that is not in daylight time of the
// machine's zone is moved on by |JobDaylightBias|. "NOMOD:" stores the time
// exactly as written. Returns false, leaving `date` unchanged, when the text
// holds no usable date or names a day the month does not have.
bool parseMimeDate(std::string_view text, FILETIME &date, DaylightState &state, const MimeDateOptions &options,
                   const TimeZoneDatabase &database);

} // namespace qp::engine
