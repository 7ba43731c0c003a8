// OLE dates and DOS words on the platform's civil calendar.
#include "platform/com/ole_date.h"

#include <cmath>
#include <cstdio>

#include "platform/filetime.h"

namespace qp::com {

namespace {

// Converts between SYSTEMTIME, OLE dates and packed DOS words, with SYSTEMTIME as the form in the
// middle. Fields coming in pass checkFields before a date or a pair of words is made from them; a
// DATE is split into a day number and a second of the day, from which fromDaysAndSeconds builds
// the fields. Day numbers count from 1970 in the platform calendar and from 1899-12-30 in a DATE,
// and oleEpochDays bridges the two. The BOOL functions at the end wrap the Result functions and
// write their outputs after the last step has succeeded.
constexpr int kFirstDateYear = 100;
constexpr int kLastDateYear = 9999;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of the OLE epoch, 1899-12-30.
std::int64_t oleEpochDays() { return platform::daysFromCivil(1899, 12, 30); }

// Empty when every field is a real calendar date and time of a year in
// first..last; else what is wrong.
std::string checkFields(const SYSTEMTIME &time, int first, int last) {
    if (time.wYear < first || time.wYear > last)
        return "year " + std::to_string(time.wYear) + " is outside " + std::to_string(first) + ".." +
               std::to_string(last);
    if (time.wMonth < 1 || time.wMonth > 12)
        return "month " + std::to_string(time.wMonth) + " is not a month";
    // The month has passed its check by now, so daysInMonth gets 1..12. For 2023-02-29 it gives 28
    // and the day is refused.
    if (time.wDay < 1 || time.wDay > platform::daysInMonth(time.wYear, time.wMonth))
        return "day " + std::to_string(time.wDay) + " is not a day of " + std::to_string(time.wYear) + "-" +
               (time.wMonth < 10 ? "0" : "") + std::to_string(time.wMonth);
    if (time.wHour > 23)
        return "hour " + std::to_string(time.wHour) + " is out of range";
    if (time.wMinute > 59)
        return "minute " + std::to_string(time.wMinute) + " is out of range";
    if (time.wSecond > 59)
        return "second " + std::to_string(time.wSecond) + " is out of range";
    return "";
}

// `seconds` must be 0..86399: 86400 would come out as hour 24 of the same day, not as the next
// midnight. The initializer leaves the milliseconds 0.
SYSTEMTIME fromDaysAndSeconds(std::int64_t daysSince1970, std::int64_t seconds) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    platform::civilFromDays(daysSince1970, year, month, day);
    SYSTEMTIME time{};
    time.wYear = static_cast<std::uint16_t>(year);
    time.wMonth = static_cast<std::uint16_t>(month);
    time.wDay = static_cast<std::uint16_t>(day);
    time.wDayOfWeek = static_cast<std::uint16_t>(platform::weekdayFromDays(daysSince1970));
    time.wHour = static_cast<std::uint16_t>(seconds / 3600);
    time.wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
    time.wSecond = static_cast<std::uint16_t>(seconds % 60);
    return time;
}

std::string hexWord(USHORT word) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

} // namespace

std::string systemTimeText(const SYSTEMTIME &time) {
    // Failure messages print fields that did not pass the check, so the buffer allows for five
    // digits in each: 30 digits, 5 separators and the NUL make 36.
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(time.wYear), unsigned(time.wMonth),
                  unsigned(time.wDay), unsigned(time.wHour), unsigned(time.wMinute), unsigned(time.wSecond));
    return text;
}

Result<DATE> systemTimeToDate(const SYSTEMTIME &time) {
    std::string wrong = checkFields(time, kFirstDateYear, kLastDateYear);
    if (!wrong.empty())
        return Result<DATE>::failure("no OLE date for " + systemTimeText(time) + ": " + wrong);
    std::int64_t days = platform::daysFromCivil(time.wYear, time.wMonth, time.wDay) - oleEpochDays();
    std::int64_t seconds = std::int64_t(time.wHour) * 3600 + time.wMinute * 60 + time.wSecond;
    // The fraction is subtracted from a negative day number to move away from zero. 1899-12-28
    // 18:00 is day -2 and 0.75, so -2.75; adding would give -1.25, a time on the next day.
    double fraction = static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
    // Before the epoch the fraction still runs forward from midnight.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

Result<SYSTEMTIME> dateToSystemTime(DATE date) {
    // 0100-01-01 00:00:00 and the first DATE after 9999-12-31 23:59:59.
    constexpr double kFirst = -657434.0, kEnd = 2958466.0;
    // NaN compares false with both bounds, so isfinite has to catch it before the cast to an
    // integer. The lower bound is one day below kFirst because times on the first day lie beneath
    // it: -657434.75 is 0100-01-01 18:00.
    if (!std::isfinite(date) || date <= kFirst - 1.0 || date >= kEnd) {
        char text[64];
        std::snprintf(text, sizeof text, "OLE date %.6f is outside 0100-01-01..9999-12-31", date);
        return Result<SYSTEMTIME>::failure(text);
    }
    // Truncation goes toward zero, so before the epoch it still yields the right day: -2.75 splits
    // into day -2 and 0.75, which is 18:00. floor would give -3.
    double whole = std::trunc(date);
    auto days = static_cast<std::int64_t>(whole);
    // Most seconds have no exact binary fraction of a day, so cutting off instead of rounding
    // could land one second early.
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(date - whole) * kSecondsPerDay));
    // Rounding can fill up the day: 1.999999 gives 86399.91 seconds, rounded to 86400, and becomes
    // day 2 at 00:00:00. The step is forward for negative days too, since their time of day also
    // runs forward.
    if (seconds >= kSecondsPerDay) {
        ++days;
        seconds -= kSecondsPerDay;
    }
    SYSTEMTIME time = fromDaysAndSeconds(days + oleEpochDays(), seconds);
    // The carry above can leave the range after the first check has passed: 2958465.999999 rounds
    // up to midnight of 10000-01-01.
    if (time.wYear < kFirstDateYear || time.wYear > kLastDateYear) {
        char text[64];
        std::snprintf(text, sizeof text, "OLE date %.6f is outside 0100-01-01..9999-12-31", date);
        return Result<SYSTEMTIME>::failure(text);
    }
    return time;
}

Result<DosDateTime> systemTimeToDosDateTime(const SYSTEMTIME &time) {
    std::string wrong = checkFields(time, kFirstDateYear, kLastDateYear);
    // checkFields runs with the wider OLE years, so a real date such as 1979-12-31 gets the DOS
    // reason here, while a bad month or day keeps its own.
    if (wrong.empty() && time.wYear < kFirstDosYear)
        wrong = "before 1980-01-01, the first DOS date";
    if (wrong.empty() && time.wYear > kLastDosYear)
        wrong = "after 2107-12-31, the last DOS date";
    if (!wrong.empty())
        return Result<DosDateTime>::failure("no DOS date for " + systemTimeText(time) + ": " + wrong);
    DosDateTime words;
    // The year check keeps the offset in 0..127, which fits the seven bits above the month.
    // 2023-06-15 gives 43 << 9 | 6 << 5 | 15, or 0x56CF.
    words.date = static_cast<USHORT>((time.wYear - kFirstDosYear) << 9 | time.wMonth << 5 | time.wDay);
    words.time = static_cast<USHORT>(time.wHour << 11 | time.wMinute << 5 | time.wSecond / 2);
    return words;
}

Result<SYSTEMTIME> dosDateTimeToSystemTime(DosDateTime words) {
    SYSTEMTIME time{};
    time.wYear = static_cast<std::uint16_t>(kFirstDosYear + (words.date >> 9));
    time.wMonth = static_cast<std::uint16_t>(words.date >> 5 & 0xF);
    time.wDay = static_cast<std::uint16_t>(words.date & 0x1F);
    time.wHour = static_cast<std::uint16_t>(words.time >> 11);
    time.wMinute = static_cast<std::uint16_t>(words.time >> 5 & 0x3F);
    time.wSecond = static_cast<std::uint16_t>((words.time & 0x1F) * 2);
    // Seven bits cannot leave 1980..2107, so it is the other fields that can fail: month 0 or
    // 13..15, day 0 or past the month's end, hour 24..31, minute 60..63, second 60 or 62.
    std::string wrong = checkFields(time, kFirstDosYear, kLastDosYear);
    if (!wrong.empty())
        return Result<SYSTEMTIME>::failure("DOS date " + hexWord(words.date) + " time " + hexWord(words.time) + ": " +
                                           wrong);
    // Set after the check because daysFromCivil needs a real date.
    time.wDayOfWeek = static_cast<std::uint16_t>(
        platform::weekdayFromDays(platform::daysFromCivil(time.wYear, time.wMonth, time.wDay)));
    return time;
}

BOOL SystemTimeToVariantTime(const SYSTEMTIME *time, DATE *date) {
    if (!time || !date)
        return 0;
    Result<DATE> converted = systemTimeToDate(*time);
    if (!converted)
        return 0;
    *date = *converted;
    return 1;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME *time) {
    if (!time)
        return 0;
    Result<SYSTEMTIME> converted = dateToSystemTime(date);
    if (!converted)
        return 0;
    *time = *converted;
    return 1;
}

BOOL VariantTimeToDosDateTime(DATE date, USHORT *dosDate, USHORT *dosTime) {
    if (!dosDate || !dosTime)
        return 0;
    // Goes through SYSTEMTIME, so the time is rounded to a whole second first and an odd second is
    // lowered after that.
    Result<SYSTEMTIME> time = dateToSystemTime(date);
    if (!time)
        return 0;
    // A valid DATE can still fail here: 0.0 is in 1899, before the DOS years.
    Result<DosDateTime> words = systemTimeToDosDateTime(*time);
    if (!words)
        return 0;
    *dosDate = words->date;
    *dosTime = words->time;
    return 1;
}

BOOL DosDateTimeToVariantTime(USHORT dosDate, USHORT dosTime, DATE *date) {
    if (!date)
        return 0;
    Result<SYSTEMTIME> time = dosDateTimeToSystemTime(DosDateTime{dosDate, dosTime});
    if (!time)
        return 0;
    // The fields have passed the same checks within 1980..2107, which lies inside the OLE years.
    Result<DATE> converted = systemTimeToDate(*time);
    if (!converted)
        return 0;
    *date = *converted;
    return 1;
}

} // namespace qp::com
