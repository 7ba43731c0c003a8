// A series' rule instances up to a date, through the engine's expansion.
#include "toolkit/series_instances.h"

#include "engine/services/recurrence_expansion.h"
#include "platform/filetime.h"
#include "qp/com_time.h"
#include "toolkit/ical_datetime.h"

namespace qp::toolkit {

std::vector<std::uint64_t> RuleInstanceStarts(const MessageRecord &record, std::uint64_t from, std::uint64_t through) {
    if (record.Fields.RecurType == 0) {
        const FILETIME startDate = record.Fields.StartDate;
        const std::uint64_t start = platform::toTicks(startDate);
        if (start >= from && start <= through)
            return {start};
        return {};
    }
    engine::ExpansionEnvironment environment;
    // The job's biases (com_GetTZInfo gives them before it looks a zone up)
    // and the machine's daylight time, as com_ExpandRecur takes them.
    int jobBias = 0, jobDaylightBias = 0;
    (void)com_GetTZInfo("", &jobBias, &jobDaylightBias, nullptr, nullptr);
    environment.jobBias = jobBias;
    environment.jobDaylightBias = jobDaylightBias;
    environment.isDaylight = [](FILETIME utc) { return com_DateIsDST(&utc, nullptr) == 1; };
    const SeriesClock clock = SeriesClockOf(record);
    if (!clock.zoneName.empty()) {
        environment.hasSeriesZone = true;
        environment.seriesBias = clock.bias;
        environment.seriesDaylightBias = clock.daylightBias;
        environment.seriesIsDaylight = [zoneName = clock.zoneName](FILETIME utc) {
            return com_TZDateIsDST(&utc, zoneName.c_str(), nullptr, nullptr) == 1;
        };
    }
    // -1: the weekday of the start on the series' clock.
    return engine::seriesInstanceStarts(record, -1, from, through, environment);
}

} // namespace qp::toolkit
