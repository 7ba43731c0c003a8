// FILETIME building and formatting, and setting the machine's clock.
#include "engine/utilities/time_utils.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/filetime.h"

namespace qp::engine {

int expandTwoDigitYear(int year) {
    if (year >= 0 && year < 80)
        return year + 2000;
    if (year >= 80 && year < 100)
        return year + 1900;
    // Negative years and years from 100 up pass through unchanged, so 79 gives 2079, 80 gives 1980
    // and 100 stays 100.
    return year;
}

std::optional<FILETIME> fileTimeFromCalendar(int month, int day, int year, int hour, int minute, int second) {
    year = expandTwoDigitYear(year);
    // The SYSTEMTIME fields hold 16 bits, so this test must come before the casts below: month
    // 65537 would otherwise wrap to 1 and pass as January. It guards only the width.
    auto fits = [](int value) { return value >= 0 && value <= 0xFFFF; };
    if (!fits(month) || !fits(day) || !fits(year) || !fits(hour) || !fits(minute) || !fits(second))
        return std::nullopt;
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    st.wSecond = static_cast<std::uint16_t>(second);
    FILETIME ft;
    // Whether the date exists is decided by this conversion, and its refusal becomes the empty
    // result.
    if (!platform::systemTimeToFileTime(st, &ft))
        return std::nullopt;
    return ft;
}

FileTimeStyle fileTimeStyleForLocale(unsigned locale) {
    // The mask drops the bits above the low 16: 66572 (0x1040C) becomes 1036 and still selects day
    // first.
    return (locale & 0xFFFF) == kFrenchLocale ? FileTimeStyle::DayFirst : FileTimeStyle::Numeric;
}

std::string formatFileTime(const FILETIME &fileTime, FileTimeStyle style) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME st{};
    // A failed conversion leaves all fields zero, so month 0 triggers the replacement below and
    // the text shows midnight.
    if (!platform::fileTimeToSystemTime(fileTime, &st))
        st = SYSTEMTIME{};
    // This also keeps the index into kMonths within 0 to 11. Only the date is replaced; hour,
    // minute and second stay as converted.
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wYear > 2100) {
        st.wYear = 1601;
        st.wMonth = 1;
        st.wDay = 1;
    }
    char text[64];
    switch (style) {
    case FileTimeStyle::Spelled:
        std::snprintf(text, sizeof text, "%s %02d, %04d %02d:%02d:%02d", kMonths[st.wMonth - 1], st.wDay, st.wYear,
                      st.wHour, st.wMinute, st.wSecond);
        break;
    case FileTimeStyle::DayFirst:
        std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear, st.wHour,
                      st.wMinute, st.wSecond);
        break;
    case FileTimeStyle::Numeric:
        std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear, st.wHour,
                      st.wMinute, st.wSecond);
        break;
    }
    return text;
}

Status setMachineClock(const SYSTEMTIME &utc, int attempts) {
    // Returned as it stands when attempts is zero or negative, because the loop body then never
    // runs.
    Status status = Status::failure("cannot set the clock: no attempt made");
    for (int i = 0; i < attempts; ++i) {
        status = platform::clock().setSystemTime(utc);
        // The first success ends the loop; until then each failure overwrites the one before, and
        // the tries follow each other without a pause.
        if (status.ok())
            break;
    }
    return status;
}

} // namespace qp::engine
