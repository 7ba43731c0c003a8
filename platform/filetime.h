// FILETIME and SYSTEMTIME arithmetic on our own civil calendar (proleptic
// Gregorian), independent of time_t and of the C library's time zone.
//
// A FILETIME counts 100-ns ticks since 1601-01-01 00:00:00 UTC. Conversions
// follow the Windows rules: a SYSTEMTIME is valid for years 1601..30827 with
// every field in range (wDayOfWeek is ignored on input and set on output); a
// FILETIME converts back as long as it is below 2^63.
#pragma once

#include <cstdint>

#include "qp/time_types.h"

namespace qp::platform {

inline constexpr std::uint64_t kTicksPerMillisecond = 10'000;
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;
inline constexpr std::uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Ticks from 1601-01-01 to the Unix epoch 1970-01-01.
inline constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;

inline std::uint64_t toTicks(const FILETIME &ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
inline FILETIME fromTicks(std::uint64_t ticks) {
    return FILETIME{std::uint32_t(ticks & 0xffffffffu), std::uint32_t(ticks >> 32)};
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12); valid
// for every year this system meets (and far beyond).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
// The inverse of daysFromCivil.
void civilFromDays(std::int64_t days, std::int64_t &year, unsigned &month, unsigned &day);
// 0 Sunday .. 6 Saturday.
unsigned weekdayFromDays(std::int64_t days);
bool isLeapYear(std::int64_t year);
unsigned daysInMonth(std::int64_t year, unsigned month);

// SYSTEMTIME -> FILETIME. False (and *out untouched) when a field is out of
// range as described above.
bool systemTimeToFileTime(const SYSTEMTIME &st, FILETIME *out);
// FILETIME -> SYSTEMTIME with wDayOfWeek set. False when ticks >= 2^63.
bool fileTimeToSystemTime(const FILETIME &ft, SYSTEMTIME *out);

// Seconds since the Unix epoch <-> ticks (negative seconds are before 1970).
std::uint64_t ticksFromUnixSeconds(std::int64_t seconds);
std::int64_t unixSecondsFromTicks(std::uint64_t ticks);

} // namespace qp::platform
