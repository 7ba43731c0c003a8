// The time exports: thin shims over the time kit, the daylight tests, the
// time-zone database and the VTIMEZONE builder. Null pointers are answered
// with the "nothing to do" result instead of a crash.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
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

// Shifts, converts and classifies FILETIME values for C callers and looks up time-zone data by
// name. The conversions write through the caller's pointers and answer 0 whether or not they did
// anything, while the date tests, com_FTDifference, com_GetTZInfo and com_GetVTimeZone answer
// through their result. Bias, daylight state and zone table come from the current job, so the same
// input can convert differently in another job. Zone names are viewed in the caller's memory, and
// a null name becomes an empty one.
std::string_view textOf(const char *text) { return text ? std::string_view(text) : std::string_view(); }

} // namespace

QP_EXTERN_C int com_OffsetFileTimeVal(FILETIME *fileTime, int minutes) {
    return runGuarded("com_OffsetFileTimeVal", 0, [&] {
        if (fileTime)
            *fileTime = offsetByMinutes(*fileTime, minutes);
        return 0;
    });
}

// Reads the value as UTC and replaces it with the job's local time; com_OffsetFileTime is the step
// back.
QP_EXTERN_C int com_TimeToLocal(FILETIME *fileTime) {
    return runGuarded("com_TimeToLocal", 0, [&] {
        if (fileTime) {
            EngineJob &job = currentJob();
            *fileTime = utcToJobLocal(job.daylight, *fileTime, jobZoneBias(job.globals), job.timeZones);
        }
        return 0;
    });
}

// Reads the value as job-local time and replaces it with UTC. The shift comes from the job,
// whereas com_OffsetFileTimeVal takes its minutes from the caller.
QP_EXTERN_C int com_OffsetFileTime(FILETIME *fileTime) {
    return runGuarded("com_OffsetFileTime", 0, [&] {
        if (fileTime) {
            EngineJob &job = currentJob();
            *fileTime = jobLocalToUtc(job.daylight, *fileTime, jobZoneBias(job.globals), job.timeZones);
        }
        return 0;
    });
}

QP_EXTERN_C int com_FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *localStandard) {
    return runGuarded("com_FileTimeToLocalFileTime", 0, [&] {
        // The bias is the number of minutes added to local time to reach UTC, so it is subtracted
        // here: with a bias of 300, 12:00 UTC becomes 07:00. Widening before the negation keeps
        // the sign change from overflowing an int.
        if (utc && localStandard)
            *localStandard = offsetByMinutes(*utc, -(long long)currentJob().globals.timeZoneBias);
        return 0;
    });
}

QP_EXTERN_C int com_LocalFileTimeToFileTime(const FILETIME *localStandard, FILETIME *utc) {
    return runGuarded("com_LocalFileTimeToFileTime", 0, [&] {
        // Adds the same bias, so 07:00 with a bias of 300 gives 12:00 UTC again. This pair takes
        // no daylight state.
        if (localStandard && utc)
            *utc = offsetByMinutes(*localStandard, currentJob().globals.timeZoneBias);
        return 0;
    });
}

QP_EXTERN_C int com_TZFileTimeToLocalFileTime(const FILETIME *utc, FILETIME *out, const char *zoneName) {
    return runGuarded("com_TZFileTimeToLocalFileTime", 0, [&] {
        if (utc && out) {
            EngineJob &job = currentJob();
            *out = utcToZoneStandard(*utc, textOf(zoneName), jobZoneBias(job.globals), job.timeZones);
        }
        return 0;
    });
}

QP_EXTERN_C int com_FTDifference(const FILETIME *a, const FILETIME *b) {
    // A missing date gives 0, which cannot be told apart from two equal dates.
    return runGuarded("com_FTDifference", 0, [&] { return a && b ? differenceInMinutes(*a, *b) : 0; });
}

// A date that could not be looked at reads as unusable.
QP_EXTERN_C int com_DateIsNull(const FILETIME *fileTime) {
    return runGuarded("com_DateIsNull", 1, [&] { return !fileTime || isUnusableDate(*fileTime) ? 1 : 0; });
}

QP_EXTERN_C int com_DateIsDST(const FILETIME *utc, const ZoneRuleBlock *zone) {
    return runGuarded("com_DateIsDST", 0, [&] {
        if (!utc)
            return 0;
        EngineJob &job = currentJob();
        return dateIsDaylight(job.daylight, *utc, zone, jobZoneBias(job.globals), job.timeZones);
    });
}

QP_EXTERN_C int com_TZDateIsDST(const FILETIME *utc, const char *zoneName, int *daylightBias, int *daylightInsideYear) {
    return runGuarded("com_TZDateIsDST", 0, [&] {
        // Returns before either output is touched, so both keep their old values when there is no
        // date.
        if (!utc)
            return 0;
        EngineJob &job = currentJob();
        return zoneDateIsDaylight(job.daylight, *utc, textOf(zoneName), daylightBias, daylightInsideYear,
                                  jobZoneBias(job.globals), job.timeZones);
    });
}

QP_EXTERN_C int com_DateIsTransitionDST(const FILETIME *fileTime) {
    return runGuarded("com_DateIsTransitionDST", 0, [&] { return fileTime ? dateIsTransitionDay(*fileTime) : 0; });
}

QP_EXTERN_C int com_GetTZInfo(const char *zoneName, int *bias, int *daylightBias, int *entry, char *tag) {
    return runGuarded("com_GetTZInfo", 0, [&] {
        EngineJob &job = currentJob();
        // The job's own biases go out first, so a caller whose zone is unknown still gets usable
        // values along with the result 0.
        if (bias)
            *bias = job.globals.timeZoneBias;
        if (daylightBias)
            *daylightBias = job.globals.daylightBias;
        // A local, because entry may be null while the lookup takes a place to write the position.
        int position = 0;
        const TimeZoneEntry *zone = findTimeZone(job.timeZones, textOf(zoneName), &position);
        if (!zone)
            return 0;
        // Replaces the job's value written above: a job bias of 300 gives way to 360 if the named
        // zone has that. entry and tag, by contrast, are written only for a zone that was found.
        if (bias)
            *bias = zone->bias;
        if (daylightBias)
            *daylightBias = zone->daylightBias;
        if (entry)
            *entry = position;
        if (tag)
            (void)qp::copyToBuffer(tag, TimeZoneTagSize, zone->zoneTag);
        return 1;
    });
}

QP_EXTERN_C int com_GetVTimeZone(char *zoneName, char *text, char *windowsName) {
    return runGuarded("com_GetVTimeZone", failureEmptying(text, 0), [&] {
        // Emptied up front, so a name for which no zone can be built leaves an empty text together
        // with the result 0.
        if (text)
            text[0] = '\0';
        // An owned copy of the original name, used for the comparison and the size limit below. A
        // 12-character name can be replaced by one of up to 12 characters; a longer used name is
        // not reported, though the call still answers 1.
        const std::string name(textOf(zoneName));
        const std::optional<VTimeZone> zone = buildVTimeZone(name, currentJob().timeZones);
        if (!zone)
            return 0;
        // The caller's name buffer is rewritten only where the new text
        // surely fits: within the bytes the old one used.
        if (zoneName && zone->usedName != name && zone->usedName.size() <= name.size())
            (void)qp::copyToBuffer(zoneName, name.size() + 1, zone->usedName);
        if (text)
            (void)qp::copyToBuffer(text, VTimeZoneTextSize, zone->text);
        if (windowsName)
            (void)qp::copyToBuffer(windowsName, VTimeZoneNameSize, zone->windowsName);
        return 1;
    });
}

QP_EXTERN_C int com_Windows_TZ_To_CountryCity(const char *windowsName, char *ianaName) {
    return runGuarded("com_Windows_TZ_To_CountryCity", 0, [&] {
        // The result is 0 for a hit and a miss alike, and the buffer is written only on a hit. A
        // caller can empty it beforehand to tell the two apart.
        if (const char *found = ianaNameForStandardName(textOf(windowsName)); found && ianaName)
            (void)qp::copyToBuffer(ianaName, CountryCitySize, found);
        return 0;
    });
}
