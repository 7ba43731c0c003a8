// The time exports: thin shims over the time kit, the daylight tests, the
// time-zone database and the VTIMEZONE builder. Null pointers are answered
// with the "nothing to do" result instead of a crash.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/service_options.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/time_conversion.h"
#include "engine/services/timezone_database.h"
#include "engine/services/vtimezone.h"
#include "engine/services/zone_tables.h"
#include "qp/com_time.h"

using namespace qp::engine;

namespace {

std::string_view textOf(const char *text) { return text ? std::string_view(text) : std::string_view(); }

} // namespace

QP_EXTERN_C int com_OffsetFileTimeVal(FILETIME *fileTime, int minutes) {
    if (fileTime)
        *fileTime = offsetByMinutes(*fileTime, minutes);
    return 0;
}

QP_EXTERN_C int com_TimeToLocal(FILETIME *fileTime) {
    if (fileTime)
        *fileTime =
            utcToJobLocal(currentJob().daylight, *fileTime, jobZoneBias(currentJob().globals), currentJob().timeZones);
    return 0;
}

QP_EXTERN_C int com_OffsetFileTime(FILETIME *fileTime) {
    if (fileTime)
        *fileTime =
            jobLocalToUtc(currentJob().daylight, *fileTime, jobZoneBias(currentJob().globals), currentJob().timeZones);
    return 0;
}

QP_EXTERN_C int com_FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *localStandard) {
    if (utc && localStandard)
        *localStandard = offsetByMinutes(*utc, -(long long)currentJob().globals.timeZoneBias);
    return 0;
}

QP_EXTERN_C int com_LocalFileTimeToFileTime(const FILETIME *localStandard, FILETIME *utc) {
    if (localStandard && utc)
        *utc = offsetByMinutes(*localStandard, currentJob().globals.timeZoneBias);
    return 0;
}

QP_EXTERN_C int com_TZFileTimeToLocalFileTime(const FILETIME *utc, FILETIME *out, const char *zoneName) {
    if (utc && out)
        *out = utcToZoneStandard(*utc, textOf(zoneName), jobZoneBias(currentJob().globals), currentJob().timeZones);
    return 0;
}

QP_EXTERN_C int com_FTDifference(const FILETIME *a, const FILETIME *b) {
    return a && b ? differenceInMinutes(*a, *b) : 0;
}

QP_EXTERN_C int com_DateIsNull(const FILETIME *fileTime) { return !fileTime || isUnusableDate(*fileTime) ? 1 : 0; }

QP_EXTERN_C int com_DateIsDST(const FILETIME *utc, const ZoneRuleBlock *zone) {
    return utc ? dateIsDaylight(currentJob().daylight, *utc, zone, jobZoneBias(currentJob().globals),
                                currentJob().timeZones)
               : 0;
}

QP_EXTERN_C int com_TZDateIsDST(const FILETIME *utc, const char *zoneName, int *daylightBias, int *daylightInsideYear) {
    if (!utc)
        return 0;
    return zoneDateIsDaylight(currentJob().daylight, *utc, textOf(zoneName), daylightBias, daylightInsideYear,
                              jobZoneBias(currentJob().globals), currentJob().timeZones);
}

QP_EXTERN_C int com_DateIsTransitionDST(const FILETIME *fileTime) {
    return fileTime ? dateIsTransitionDay(*fileTime) : 0;
}

QP_EXTERN_C int com_GetTZInfo(const char *zoneName, int *bias, int *daylightBias, int *entry, char *tag) {
    if (bias)
        *bias = currentJob().globals.timeZoneBias;
    if (daylightBias)
        *daylightBias = currentJob().globals.daylightBias;
    int position = 0;
    const TimeZoneEntry *zone = findTimeZone(currentJob().timeZones, textOf(zoneName), &position);
    if (!zone)
        return 0;
    if (bias)
        *bias = zone->bias;
    if (daylightBias)
        *daylightBias = zone->daylightBias;
    if (entry)
        *entry = position;
    if (tag)
        (void)qp::copyToBuffer(tag, TimeZoneTagSize, zone->zoneTag);
    return 1;
}

QP_EXTERN_C int com_GetVTimeZone(char *zoneName, char *text, char *windowsName) {
    if (text)
        text[0] = '\0';
    const std::string name(textOf(zoneName));
    const std::optional<VTimeZone> zone = buildVTimeZone(name, currentJob().timeZones);
    if (!zone)
        return 0;
    // The caller's name buffer is rewritten only where the new text surely
    // fits: within the bytes the old one used.
    if (zoneName && zone->usedName != name && zone->usedName.size() <= name.size())
        (void)qp::copyToBuffer(zoneName, name.size() + 1, zone->usedName);
    if (text)
        (void)qp::copyToBuffer(text, VTimeZoneTextSize, zone->text);
    if (windowsName)
        (void)qp::copyToBuffer(windowsName, VTimeZoneNameSize, zone->windowsName);
    return 1;
}

QP_EXTERN_C int com_Windows_TZ_To_CountryCity(const char *windowsName, char *ianaName) {
    if (const char *found = ianaNameForStandardName(textOf(windowsName)); found && ianaName)
        (void)qp::copyToBuffer(ianaName, CountryCitySize, found);
    return 0;
}
