/* The Windows time structures that cross the system's boundaries.
 *
 * FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC, split into two
 * 32-bit halves (it is stored this way inside records and files).
 * SYSTEMTIME: the broken-down calendar form.
 * TIME_ZONE_INFORMATION: a zone as bias and yearly transition rules; names
 * are UTF-16. The registry's "TZI" value is the 44-byte packed form of the
 * numeric fields (see TimeZoneRegistryInfo). */
#ifndef QP_TIME_TYPES_H
#define QP_TIME_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t QpWideChar;
#else
typedef uint16_t QpWideChar;
#endif

typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

typedef struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;     /* 1..12 */
    uint16_t wDayOfWeek; /* 0 Sunday .. 6 Saturday */
    uint16_t wDay;       /* 1..31; in a zone rule with wYear 0: occurrence 1..5, 5 = last */
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME;

/* Bias is in minutes with UTC = local + Bias; StandardBias and DaylightBias
 * are added to Bias in their seasons. A zone without daylight time has
 * DaylightDate.wMonth == 0. */
typedef struct TIME_ZONE_INFORMATION {
    int32_t Bias;
    QpWideChar StandardName[32];
    SYSTEMTIME StandardDate;
    int32_t StandardBias;
    QpWideChar DaylightName[32];
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias;
} TIME_ZONE_INFORMATION;

/* The registry's 44-byte "TZI" value of a zone. */
typedef struct TimeZoneRegistryInfo {
    int32_t Bias;
    int32_t StandardBias;
    int32_t DaylightBias;
    SYSTEMTIME StandardDate;
    SYSTEMTIME DaylightDate;
} TimeZoneRegistryInfo;

#ifdef __cplusplus
static_assert(sizeof(FILETIME) == 8, "FILETIME is 8 bytes");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172, "TIME_ZONE_INFORMATION is 172 bytes");
static_assert(sizeof(TimeZoneRegistryInfo) == 44, "TZI is 44 bytes");
#endif

#endif
