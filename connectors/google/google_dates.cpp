// Calendar API date values and recipients.
#include "connectors/google/google_dates.h"

#include "base/text_buffer.h"
#include "connectors/google/gmt_offset.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

#include <cstdio>

namespace qp::google {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at `at` (at most 9 digits; none reads as 0), and `at`
// moved past it.
int numberAt(std::string_view text, std::size_t &at) {
    // Nine digits at most keep the value within an int. Further digits are skipped but not counted
    // in: "1234567890" reads as 123456789, and `at` still ends up behind the last digit.
    int value = 0;
    for (int digits = 0; at < text.size() && isDigit(text[at]) && digits < 9; ++at, ++digits)
        value = value * 10 + (text[at] - '0');
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return value;
}

// Cuts blanks and line ends at the end only. A name made up of nothing else becomes empty, which
// AddRecipient() relies on.
std::string trimmedName(std::string_view name) {
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '\t' || name[end - 1] == '\r' || name[end - 1] == '\n'))
        --end;
    return std::string(name.substr(0, end));
}

} // namespace

int ParseGoogleDateTime(const GoogleState &state, std::string_view text, FILETIME &out, int &dateOnly, bool noon,
                        bool reverse) {
    // Set first, so that the early returns leave 0 here; `out` is not touched unless the call
    // succeeds.
    dateOnly = 0;
    const std::size_t firstDash = text.find('-');
    const std::size_t secondDash = firstDash == std::string_view::npos ? firstDash : text.find('-', firstDash + 1);
    if (secondDash == std::string_view::npos)
        return 0;
    std::size_t at = 0;
    SYSTEMTIME wall{};
    const int year = numberAt(text, at);
    at = firstDash + 1;
    const int month = numberAt(text, at);
    at = secondDash + 1;
    const int day = numberAt(text, at);

    const LogonValues &logon = state.logon;
    const int zoneMinutes = logon.gBias + logon.gDaylightBias;
    int hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0;
    // `at` stands just behind the day's digits, where a "T" means that a time follows. Anything
    // else makes the value a plain date.
    const bool hasTime = at < text.size() && (text[at] == 'T' || text[at] == 't');
    if (hasTime) {
        ++at;
        hour = numberAt(text, at);
        const std::size_t colon = text.find(':', at);
        if (colon == std::string_view::npos)
            return 0;
        at = colon + 1;
        minute = numberAt(text, at);
        if (at < text.size() && text[at] == ':') {
            ++at;
            second = numberAt(text, at);
        }
        // The offset: a "-" west of UTC adds its minutes, a "+" east of UTC
        // takes them away; "Z" or nothing leaves the time as it is.
        int sign = 0;
        // The search starts behind the seconds and passes over a fraction. For
        // "10:00:00.000-05:00" it finds the "-", giving 1 * (5 * 60 + 0) = 300 minutes to add, so
        // 15:00 UTC.
        std::size_t signAt = text.find('-', at);
        if (signAt != std::string_view::npos) {
            sign = 1;
        } else if (signAt = text.find('+', at); signAt != std::string_view::npos) {
            sign = -1;
        }
        if (sign != 0) {
            at = signAt + 1;
            const int offsetHours = numberAt(text, at);
            int offsetMinutesPart = 0;
            if (const std::size_t colonAt = text.find(':', at); colonAt != std::string_view::npos) {
                at = colonAt + 1;
                offsetMinutesPart = numberAt(text, at);
            }
            offsetMinutes = sign * (offsetHours * 60 + offsetMinutesPart);
        }
        // The clock is replaced but the offset read above stays in force. `reverse` takes
        // precedence over `noon`.
        if (noon && !reverse) {
            hour = 12;
            minute = second = 0;
        }
    } else {
        dateOnly = 1;
        // The whole zone offset in minutes: a half-hour zone (Asia/Kolkata)
        // keeps its half hour.
        hour = reverse ? 0 : 12;
        // With zoneMinutes 300, the date 2024-03-05 becomes 12:00 plus 300 minutes, 17:00 that
        // day. In reverse it is 00:00 less 300 minutes, 19:00 the day before.
        offsetMinutes = reverse ? -zoneMinutes : zoneMinutes;
    }
    wall.wYear = static_cast<std::uint16_t>(year);
    wall.wMonth = static_cast<std::uint16_t>(month);
    wall.wDay = static_cast<std::uint16_t>(day);
    wall.wHour = static_cast<std::uint16_t>(hour);
    wall.wMinute = static_cast<std::uint16_t>(minute);
    wall.wSecond = static_cast<std::uint16_t>(second);
    FILETIME time{};
    // The year is tested as the int that was read, because the 16-bit field wraps: 67560 would
    // arrive there as 2024.
    if (year > 9999 || !platform::systemTimeToFileTime(wall, &time)) {
        dateOnly = 0;
        return 0;
    }
    (void)com_OffsetFileTimeVal(&time, offsetMinutes);
    out = time;
    return 1;
}

int FormatGoogleDateTime(GoogleState &state, std::string &text, const FILETIME &time, bool dateOnly, bool reverse,
                         bool reuseOffset, std::string &member) {
    FILETIME shown = time;
    if (reverse && !dateOnly)
        (void)com_OffsetFileTimeVal(&shown, -state.logon.gBias);
    // Kept in the state between calls. With `reuseOffset` the text carries the offset of an
    // earlier call, so a call without it has to come first. A date-only call refreshes it as well,
    // though it does not print it.
    std::string &lastOffset = state.calendar.gLastOffset;
    if (!reuseOffset)
        lastOffset = FormatGmtOffset(platform::localZone(), platform::toTicks(shown), true);
    SYSTEMTIME fields{};
    (void)platform::fileTimeToSystemTime(shown, &fields);
    char buffer[96];
    if (dateOnly) {
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", fields.wYear, fields.wMonth, fields.wDay);
        // `member` tells the caller under which JSON name the value belongs, as the Calendar API
        // keeps dates and times apart.
        member = "date";
    } else {
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02dT%02d:%02d:%02d%s", fields.wYear, fields.wMonth, fields.wDay,
                      fields.wHour, fields.wMinute, fields.wSecond, lastOffset.c_str());
        member = "dateTime";
    }
    text = buffer;
    return 0;
}

int AddRecipient(MessageRecord &record, int type, int status, std::string_view name, std::string_view address) {
    // Comes before the slot is used. RecipientCount is raised at the very end, so it is unchanged
    // when a call fails.
    if (com_AllocRecip(&record) != 1)
        return 0;
    RecipientRecord *recipient = record.Recipients[record.Fields.RecipientCount];
    if (!recipient)
        return 0;
    recipient->Type = type;
    recipient->Status = status;
    // Held in a named local because the view passed on below points into it. A name that trims to
    // nothing is replaced by the address.
    const std::string trimmed = trimmedName(name);
    (void)copyToBuffer(recipient->Name,
                       cutUtf8(trimmed.empty() ? address : std::string_view(trimmed), kRecipientNameLimit));
    (void)copyToBuffer(recipient->Address, cutUtf8(address, kRecipientAddressLimit));
    ++record.Fields.RecipientCount;
    return 1;
}

} // namespace qp::google
