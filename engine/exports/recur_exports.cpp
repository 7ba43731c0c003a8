// The recurrence exports: thin shims over the RRULE writer and the series
// expansion, with the job's clock, zone, switches and date-range test.
#include <string>
#include <string_view>

#include "base/text_buffer.h"
#include "engine/checks/date_checks.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/service_options.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/recurrence_expansion.h"
#include "engine/services/recurrence_rule.h"
#include "engine/services/series_zone.h"
#include "engine/services/timezone_database.h"
#include "engine/utilities/time_utils.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_recur.h"
#include "qp/com_utils.h"

using namespace qp::engine;

// Connects the recurrence services with the current job and with the caller's C buffers and
// callback. com_ExpandRecur does the real work here: it collects the clock, the zone biases and
// three kinds of callback in an ExpansionEnvironment and then runs the expansion with it. The
// callbacks refer to local variables of the export, so the environment is good only until that
// call returns. The other two exports turn a record's rule and a file time into text.
QP_EXTERN_C int com_Genrrule(MessageRecord *record, char *ruleText) {
    return runGuarded("com_Genrrule", failureEmptying(ruleText, 0), [&] {
        // This covers the early returns below. A throw, which can also come before this line or in
        // the middle of the copy, is covered by failureEmptying, so the caller finds an empty text
        // after each kind of failure.
        if (ruleText)
            ruleText[0] = '\0';
        if (!record)
            return 0;
        const std::string rule = recurrenceRuleText(record->Fields);
        // An empty rule means there is nothing to hand out: the result is 0 and the text stays
        // empty.
        if (rule.empty())
            return 0;
        if (ruleText)
            (void)qp::copyToBuffer(ruleText, RecurRuleTextSize, rule);
        return 1;
    });
}

QP_EXTERN_C int com_ExpandRecur(MessageRecord *record, WriteMsgProc writeMsg, int futureOnly, int *count,
                                int startWeekday, const char *tempDir) {
    return runGuarded("com_ExpandRecur", 0, [&] {
        if (!record)
            return 0;
        EngineJob &job = currentJob();
        // Each instance is tested against the calendar range alone: the
        // listing of the entry's changed and deleted instances (/D259) was
        // written when the whole entry was tested, and is not repeated per
        // instance.
        EngineSwitches instanceSwitches = job.switches;
        instanceSwitches.breakoutListPath.clear();
        // The time is read once and used for both the environment and the date test, so all
        // instances are measured against the same moment however long the expansion takes.
        const std::uint64_t now = qp::platform::clock().nowTicks();
        const std::string folder = tempDir ? tempDir : "";
        // This answers for the job's zone. It serves the environment and the date test alike,
        // whereas a series with a zone of its own gets a separate test below.
        const DaylightTest isDaylight = [&job](FILETIME utc) {
            return dateIsDaylight(job.daylight, utc, nullptr, jobZoneBias(job.globals), job.timeZones) != 0;
        };

        ExpansionEnvironment environment;
        environment.nowTicks = now;
        environment.horizonDays = job.switches.recurrenceLimit;
        environment.jobBias = job.globals.timeZoneBias;
        environment.jobDaylightBias = job.globals.daylightBias;
        environment.isDaylight = isDaylight;
        // A timed series that names its zone is stepped on that zone's
        // clock; the machine's zone plays no part in it.
        if (const TimeZoneEntry *zone = seriesZoneEntry(job.timeZones, record->Fields)) {
            // A daylight date with month 0 marks a zone without daylight saving, so its extra bias
            // is set to 0.
            const bool hasDaylight = zone->daylightDate.wMonth != 0;
            environment.hasSeriesZone = true;
            environment.seriesBias = zone->bias;
            environment.seriesDaylightBias = hasDaylight ? zone->daylightBias : 0;
            qp::platform::ZoneRules rules;
            rules.bias = zone->bias;
            rules.daylightBias = zone->daylightBias;
            rules.standardDate = zone->standardDate;
            rules.daylightDate = zone->daylightDate;
            // The rules are captured by value because the local variable ends with this block,
            // while the function is called later, during the expansion.
            environment.seriesIsDaylight = [rules](FILETIME utc) {
                return qp::platform::isDaylightAtUtc(rules, qp::platform::toTicks(utc));
            };
        }
        // The captures are references to locals such as folder, now and instanceSwitches, all of
        // which live until the expansion has returned.
        environment.inDateRange = [&](MessageRecord &item, FILETIME start) {
            return checkCalendarDate(item, start, folder, instanceSwitches, job.globals, now, isDaylight);
        };
        // The result of the copy is dropped, so a file that cannot be copied does not stop the
        // series.
        environment.copyFile = [](const std::string &source, const std::string &destination) {
            (void)com_fcopy(source.c_str(), destination.c_str());
        };

        // The count continues from the caller's value, or from 0 when no counter is given. It is
        // kept in a local and written back only after the expansion returns, so a throw leaves the
        // caller's counter unchanged.
        int instances = count ? *count : 0;
        expandRecurrence(*record, writeMsg, futureOnly != 0, instances, startWeekday, folder, environment);
        if (count)
            *count = instances;
        return 0;
    });
}

QP_EXTERN_C int com_LogFileTime(const char *label, const FILETIME *fileTime) {
    return runGuarded("com_LogFileTime", 0, [&] {
        // A null time is logged as a zero FILETIME, so the line is written all the same. A null
        // label leaves just the colon in front of the time.
        const FILETIME time = fileTime ? *fileTime : FILETIME{};
        std::string line = label ? label : "";
        line += ": ";
        line += formatFileTime(time, fileTimeStyleForLocale(currentJob().globals.locale));
        logLine(line);
        return 0;
    });
}
