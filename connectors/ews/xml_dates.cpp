// The date and calendar texts of EWS answers.
#include "connectors/ews/xml_dates.h"

#include <cstdint>

#include "base/ascii.h"
#include "platform/filetime.h"

namespace qp::ews {
namespace {

// Converts between the date, weekday and month texts of EWS and the values the connector works
// with. Dates are read by position around their first two dashes, then turned into a FILETIME,
// shifted to UTC where an offset was taken. Weekdays travel as a bit mask whose bit numbers are
// the indexes of the day table, Sunday being bit 0, so the order of both tables is part of the
// result.
constexpr const char *kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char *kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The number at `at` (digits only; none gives 0), and `at` after it.
int numberAt(std::string_view text, std::size_t &at) {
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Stops the value growing after at most six significant digits, so it cannot overflow, yet
        // the remaining digits are still passed over: "1234567" gives 123456.
        if (value < 100000)
            value = value * 10 + (text[at] - '0');
        ++at;
    }
    return value;
}

} // namespace

int ParseXmlDate(std::string_view text, FILETIME &out, bool endOfDay) {
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos)
        return 0;
    const std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos)
        return 0;
    std::size_t at = 0;
    const int year = numberAt(text, at);
    at = first + 1;
    const int month = numberAt(text, at);
    at = second + 1;
    const int day = numberAt(text, at);
    // A date without a time stands for noon, unless the offset branch below moves it to the day's
    // end.
    int hour = 12, minute = 0, second_ = 0, offsetMinutes = 0;
    if (at < text.size() && text[at] == 'T') {
        ++at;
        hour = numberAt(text, at);
        if (at >= text.size() || text[at] != ':')
            return 0;
        ++at;
        minute = numberAt(text, at);
        second_ = 0;
        // Seconds may be missing. Whatever follows them, such as a "Z" or a fraction, is not read.
        if (at < text.size() && text[at] == ':') {
            ++at;
            second_ = numberAt(text, at);
        }
    } else if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const int hours = numberAt(text, at);
        int minutes = 0;
        if (at < text.size() && text[at] == ':') {
            ++at;
            minutes = numberAt(text, at);
        }
        // The offset counts only for an end of day: "2024-03-31+02:00" becomes 23:59 local, less
        // 120 minutes, so 21:59 UTC. Otherwise the date stays at 12:00.
        if (endOfDay) {
            hour = 23;
            minute = 59;
            offsetMinutes = sign * (hours * 60 + minutes);
        }
    }
    SYSTEMTIME time{};
    time.wYear = static_cast<std::uint16_t>(year);
    time.wMonth = static_cast<std::uint16_t>(month);
    time.wDay = static_cast<std::uint16_t>(day);
    time.wHour = static_cast<std::uint16_t>(hour);
    time.wMinute = static_cast<std::uint16_t>(minute);
    time.wSecond = static_cast<std::uint16_t>(second_);
    // Tests the full numbers, not the 16-bit fields, where a year of 67560 would have wrapped to
    // 2024.
    if (year > 30827 || hour > 23 || minute > 59 || second_ > 59)
        return 0;
    FILETIME local{};
    if (!platform::systemTimeToFileTime(time, &local))
        return 0;
    // Local time = UTC + offset, so UTC = local - offset.
    const std::int64_t ticks = static_cast<std::int64_t>(platform::toTicks(local)) -
                               static_cast<std::int64_t>(offsetMinutes) * 60 * 10'000'000;
    // A time before the FILETIME epoch of 1601 cannot be held unsigned. `out` is written only on
    // success.
    if (ticks < 0)
        return 0;
    out = platform::fromTicks(static_cast<std::uint64_t>(ticks));
    return 1;
}

std::string DaysOfWeekText(int mask) {
    // 62 is 2 + 4 + 8 + 16 + 32, Monday to Friday. Other masks are spelled out, so 65 gives
    // "Sunday Saturday" and 0 an empty text.
    if (mask == 62)
        return "Weekday";
    std::string text;
    for (int day = 0; day < 7; ++day)
        if (mask & (1 << day)) {
            if (!text.empty())
                text += ' ';
            text += kDayNames[day];
        }
    return text;
}

int ParseDaysOfWeek(std::string_view text, int &mask) {
    // The old mask is overwritten, and named days add to it: "Monday Friday" gives 2 + 32 = 34,
    // "Weekday Saturday" 62 + 64 = 126.
    mask = findNoCase(text, "Weekday") != std::string_view::npos ? 62 : 0;
    for (int day = 0; day < 7; ++day)
        if (findNoCase(text, kDayNames[day]) != std::string_view::npos)
            mask |= 1 << day;
    return 1;
}

int ParseMonthName(std::string_view text, int &month) {
    // An unknown name leaves `month` as it was and still returns 1, so the caller's starting value
    // is the fallback.
    for (int index = 0; index < 12; ++index)
        if (equalsNoCase(text, kMonthNames[index]))
            month = index + 1;
    return 1;
}

} // namespace qp::ews
