/* Engine exports: time conversion and daylight saving on FILETIME values,
 * the Windows time-zone database and VTIMEZONE blocks.
 *
 * Dates travel as FILETIME values in UTC. A FILETIME whose high half is 0
 * counts as no date: the shifting and converting exports leave it as it is
 * (except com_TimeToLocal). The job's bias values (JobBias: UTC = local
 * standard time + JobBias; JobDaylightBias: added in daylight time, usually
 * -60) are taken at job start from the machine's zone or from /GMTOFFSET and
 * /DSTOFFSET. Texts are NUL-terminated 8-bit strings. */
#ifndef QP_COM_TIME_H
#define QP_COM_TIME_H

#include "qp/export.h"
#include "qp/time_types.h"

#include <stddef.h>
#include <stdint.h>

/* Bytes of ZoneRuleBlock.ZoneName: 250 characters and the NUL. */
#define ZoneRuleBlockNameSize 251
/* Caller buffers of the zone exports: the tag text of com_GetTZInfo, the
 * VTIMEZONE text and the zone name of com_GetVTimeZone, the IANA name of
 * com_Windows_TZ_To_CountryCity. Outputs are cut to fit. */
#define TimeZoneTagSize 256
#define VTimeZoneTextSize 1024
#define VTimeZoneNameSize 100
#define CountryCitySize 256

/* A calendar entry's zone as the iCalendar reader keeps it (from the entry's
 * VTIMEZONE), handed to com_DateIsDST. */
typedef struct ZoneRuleBlock {
    int32_t StandardOffset;               /* minutes east of UTC; not read by the engine */
    FILETIME StandardStart;               /* a date on which standard time begins */
    int32_t DaylightOffset;               /* minutes east of UTC; not read by the engine */
    FILETIME DaylightStart;               /* a date on which daylight time begins */
    char ZoneName[ZoneRuleBlockNameSize]; /* Windows zone name, "" for none */
} ZoneRuleBlock;

#ifdef __cplusplus
static_assert(offsetof(ZoneRuleBlock, StandardStart) == 4 && offsetof(ZoneRuleBlock, DaylightOffset) == 12 &&
                  offsetof(ZoneRuleBlock, DaylightStart) == 16 && offsetof(ZoneRuleBlock, ZoneName) == 24,
              "ZoneRuleBlock keeps its field order and offsets");
#endif

QP_EXTERN_C_BEGIN

/* Adds `minutes` (signed) to the FILETIME. No date is left unchanged; a
 * result before 1601 becomes 0. Returns 0. */
QP_ENGINE_API int com_OffsetFileTimeVal(FILETIME *fileTime, int minutes);
/* UTC to the job's local time: minus JobBias, and minus JobDaylightBias when
 * the time is in daylight time of the machine's zone. Converts a zero
 * FILETIME too (a result before 1601 becomes 0). Returns 0. */
QP_ENGINE_API int com_TimeToLocal(FILETIME *fileTime);
/* The job's local wall-clock time to UTC: plus JobBias, and plus
 * JobDaylightBias when the wall-clock time is daylight time of the machine's
 * zone (a time in the hour skipped in spring counts as standard time, one in
 * the hour repeated in autumn as daylight time). Returns 0. */
QP_ENGINE_API int com_OffsetFileTime(FILETIME *fileTime);
/* UTC to local standard time: out = in minus JobBias, without daylight
 * correction. Returns 0. */
QP_ENGINE_API int com_FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *localStandard);
/* Local standard time to UTC: out = in plus JobBias. Returns 0. */
QP_ENGINE_API int com_LocalFileTimeToFileTime(const FILETIME *localStandard, FILETIME *utc);
/* UTC to a named zone's standard time: out = in minus the zone's bias (a
 * Windows zone name or display name, see com_GetTZInfo), or minus JobBias
 * when the zone is unknown. Returns 0. */
QP_ENGINE_API int com_TZFileTimeToLocalFileTime(const FILETIME *utc, FILETIME *out, const char *zoneName);
/* b minus a in whole minutes, truncated toward zero; 0 when either is no
 * date. */
QP_ENGINE_API int com_FTDifference(const FILETIME *a, const FILETIME *b);
/* 1 when the date is unusable (no date, the year 1601 or after 2100, or a
 * value that cannot be broken down), else 0. */
QP_ENGINE_API int com_DateIsNull(const FILETIME *fileTime);
/* 1 when the UTC time is in daylight time, else 0: by the block's zone
 * (its StandardStart and DaylightStart days, or the database entry of "E.
 * South America Standard Time"), or by the machine's zone when the block is
 * NULL, has no name or has unusable dates. Sets the module's
 * DaylightInsideYear (1 when daylight time starts before standard time in
 * the year). */
QP_ENGINE_API int com_DateIsDST(const FILETIME *utc, const ZoneRuleBlock *zone);
/* 1 when the UTC time is in daylight time of the named zone of the database,
 * else 0. *daylightBias receives the zone's daylight bias (JobDaylightBias
 * when the zone is unknown or the name empty, and then the machine's zone
 * decides); *daylightInsideYear is 1 for a zone whose daylight time starts
 * before its standard time in the year (northern order), else 0. A zone
 * without daylight time gives 0 and leaves *daylightBias unwritten. Either
 * out pointer may be NULL. */
QP_ENGINE_API int com_TZDateIsDST(const FILETIME *utc, const char *zoneName, int *daylightBias,
                                  int *daylightInsideYear);
/* For the machine's zone: 1 when the time falls on the day of the year's
 * first transition (the start of daylight time in a northern zone, of
 * standard time in a southern one), 2 on the day of the second, else 0. */
QP_ENGINE_API int com_DateIsTransitionDST(const FILETIME *fileTime);

/* Looks a zone up in the time-zone database by its Windows zone name or
 * display name ("Pacific Standard Time", "(UTC-08:00) Pacific Time (US &
 * Canada)"). First sets *bias and *daylightBias to JobBias and
 * JobDaylightBias. Found: *bias, *daylightBias and *entry receive the zone's
 * bias, daylight bias and position in the database, `tag` (when not NULL,
 * TimeZoneTagSize bytes) its "Z=%d$DO=%d$ZN=%s" text; result 1. Not found:
 * result 0. Out pointers other than `tag` may be NULL too. */
QP_ENGINE_API int com_GetTZInfo(const char *zoneName, int *bias, int *daylightBias, int *entry, char *tag);
/* Builds the VTIMEZONE block of a zone named by a Windows zone name, display
 * name or one of the known other names (IANA names such as
 * "America/Los_Angeles"). `text` (VTimeZoneTextSize bytes) receives the
 * block, lines ending in LF; `windowsName` (VTimeZoneNameSize bytes) the
 * Windows zone name used as its TZID. A name beginning "(UTC+00:00)" that is
 * not itself in the zone table is rewritten in place to the London zone's
 * display text when that is not longer than the name. Returns 1 built, 0 for
 * an unknown zone (text left empty). */
QP_ENGINE_API int com_GetVTimeZone(char *zoneName, char *text, char *windowsName);
/* The IANA name of a Windows zone standard name (compared exactly): written
 * to `ianaName` (CountryCitySize bytes); left unchanged for an unknown
 * name. Returns 0. */
QP_ENGINE_API int com_Windows_TZ_To_CountryCity(const char *windowsName, char *ianaName);

QP_EXTERN_C_END

#endif
