// FILETIME and SYSTEMTIME arithmetic on the proleptic Gregorian calendar.
//
// The day counting follows Howard Hinnant's days_from_civil and
// civil_from_days (http://howardhinnant.github.io/date_algorithms.html): a
// 400-year era split into years starting on 1 March, so that the leap day is
// the last day of its year. Everything is 64-bit and signed, so there is no
// dependence on the range of time_t.
#include "platform/filetime.h"

#include <limits>

namespace qp::platform {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDaysFrom1601 = 134'774;
static_assert(std::uint64_t(kUnixEpochDaysFrom1601) * kTicksPerDay == kUnixEpochTicks);
constexpr std::uint64_t kFirstInvalidTicks = std::uint64_t(1) << 63;

constexpr std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floorDivide(y, 400);
    const std::int64_t yearOfEra = y - era * 400;                                          // [0, 399]
    const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;                 // [0, 11]
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + std::int64_t(day) - 1; // [0, 365]
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

void civilFromDays(std::int64_t days, std::int64_t &year, unsigned &month, unsigned &day) {
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floorDivide(z, 146'097);
    const std::int64_t dayOfEra = z - era * 146'097; // [0, 146096]
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365; // [0, 399]
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153; // [0, 11]
    day = unsigned(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    month = unsigned(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

unsigned weekdayFromDays(std::int64_t days) {
    // 1970-01-01 was a Thursday (4).
    return unsigned(days - floorDivide(days + 4, 7) * 7 + 4);
}

bool systemTimeToFileTime(const SYSTEMTIME &st, FILETIME *out) {
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    // Year 30827 ends before 2^63 ticks, so nothing here overflows.
    const std::int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) + kUnixEpochDaysFrom1601;
    const std::int64_t seconds = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    const std::uint64_t ticks =
        std::uint64_t(seconds) * kTicksPerSecond + std::uint64_t(st.wMilliseconds) * kTicksPerMillisecond;
    if (out)
        *out = fromTicks(ticks);
    return true;
}

bool fileTimeToSystemTime(const FILETIME &ft, SYSTEMTIME *out) {
    const std::uint64_t ticks = toTicks(ft);
    if (ticks >= kFirstInvalidTicks)
        return false;
    const std::int64_t days = std::int64_t(ticks / kTicksPerDay);
    const std::uint64_t ticksOfDay = ticks % kTicksPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days - kUnixEpochDaysFrom1601, year, month, day);
    const std::uint64_t secondOfDay = ticksOfDay / kTicksPerSecond;
    if (out) {
        out->wYear = std::uint16_t(year); // at most 30828 below 2^63
        out->wMonth = std::uint16_t(month);
        out->wDayOfWeek = std::uint16_t(weekdayFromDays(days - kUnixEpochDaysFrom1601));
        out->wDay = std::uint16_t(day);
        out->wHour = std::uint16_t(secondOfDay / 3600);
        out->wMinute = std::uint16_t(secondOfDay / 60 % 60);
        out->wSecond = std::uint16_t(secondOfDay % 60);
        out->wMilliseconds = std::uint16_t(ticksOfDay % kTicksPerSecond / kTicksPerMillisecond);
    }
    return true;
}

std::uint64_t ticksFromUnixSeconds(std::int64_t seconds) {
    // Clamped to the FILETIME range: before 1601 gives 0, beyond the 64-bit
    // tick count gives its largest value.
    constexpr std::int64_t kEpochSeconds = std::int64_t(kUnixEpochTicks / kTicksPerSecond);
    if (seconds <= -kEpochSeconds)
        return 0;
    const std::uint64_t sinceFiletimeEpoch = std::uint64_t(seconds) + std::uint64_t(kEpochSeconds);
    if (sinceFiletimeEpoch > std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond)
        return std::numeric_limits<std::uint64_t>::max();
    return sinceFiletimeEpoch * kTicksPerSecond;
}

std::int64_t unixSecondsFromTicks(std::uint64_t ticks) {
    // Whole seconds, rounded down (toward 1601), as a time_t would be.
    return std::int64_t(ticks / kTicksPerSecond) - std::int64_t(kUnixEpochTicks / kTicksPerSecond);
}

} // namespace qp::platform
