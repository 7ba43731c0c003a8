// UTC times for tests: a FILETIME from calendar fields and its compact text
// ("20240305T1407Z"), so expectations read as dates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/filetime.h"

namespace qp::test {

// The FILETIME of a UTC date and time; a date the calendar does not have
// fails the calling test.
inline FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{
        static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),  0, static_cast<std::uint16_t>(day),
        static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute), 0, 0};
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return ft;
}

// "20240305T1407Z"; "?" for a time outside the calendar.
inline std::string utcText(FILETIME ft) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(ft, &st))
        return "?";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return buffer;
}

} // namespace qp::test
