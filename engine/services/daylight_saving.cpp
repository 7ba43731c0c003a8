// Daylight-saving tests on Windows-style yearly rules.
#include "engine/services/daylight_saving.h"

#include <cstring>
#include <optional>

#include "base/text_buffer.h"
#include "engine/services/time_conversion.h"
#include "platform/filetime.h"
#include "platform/timezone.h"

namespace qp::engine {

namespace {

// Decides whether a moment lies in daylight time by turning two yearly rules into tick moments of
// that moment's year and comparing them with local standard time. The job's test and the
// named-zone test hand over to each other: a block with the fixed-rule name goes to the database,
// and a name the database lacks comes back with a null block, which ends the exchange. Both finish
// in compareWithTransitions, which records the order of the transitions in the shared
// DaylightState. The transition-day test uses the machine's rules alone and leaves that state
// untouched.
constexpr std::int64_t kTicksPerMinute = std::int64_t(platform::kTicksPerMinute);
constexpr std::int64_t kTicksPerDay = std::int64_t(platform::kTicksPerDay);
constexpr std::int64_t kEpochTicks = std::int64_t(platform::kUnixEpochTicks);
constexpr char kFixedRuleZone[] = "E. South America Standard Time";

// Day numbers count from 1970 and FILETIME from 1601, so the epoch offset is added: day 1 at 00:00
// gives 116,445,600,000,000,000. A moment before 1601 would be negative and becomes 0, the "no
// date" value.
std::uint64_t ticksOfDay(std::int64_t year, unsigned month, unsigned day, std::int64_t minuteOfDay) {
    const std::int64_t ticks =
        platform::daysFromCivil(year, month, day) * kTicksPerDay + minuteOfDay * kTicksPerMinute + kEpochTicks;
    return ticks < 0 ? 0 : std::uint64_t(ticks);
}

bool isUsableMoment(std::uint64_t ticks) { return !isUnusableDate(platform::fromTicks(ticks)); }

// Reads the year from the time as passed, before a bias is applied.
std::optional<std::int64_t> yearOf(const FILETIME &time) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(time, &st))
        return std::nullopt;
    return st.wYear;
}

// Step 5 of every test: `localStandard` against the two transitions of its
// year. The standard start is a daylight-time wall clock, so it is moved by
// the daylight bias into standard time first.
int compareWithTransitions(DaylightState &state, std::int64_t localStandard, std::uint64_t daylightStart,
                           std::uint64_t standardStart, std::int32_t daylightBias) {
    if (!isUsableMoment(daylightStart) || !isUsableMoment(standardStart))
        return 0;
    const std::int64_t daylight = std::int64_t(daylightStart);
    // Signed arithmetic lets a negative bias move the moment back: with -60, a change at 03:00
    // daylight time is compared as 02:00 standard time.
    const std::int64_t standard = std::int64_t(standardStart) + std::int64_t(daylightBias) * kTicksPerMinute;
    if (daylightStart < standardStart) {
        state.daylightInsideYear = 1;
        // The start belongs to daylight time and the end does not, so the two periods meet without
        // overlap.
        return daylight <= localStandard && localStandard < standard ? 1 : 0;
    }
    state.daylightInsideYear = 0;
    // Here daylight time runs across New Year, hence "or" instead of "and": with standard time
    // from April and daylight time from October, January and November count as daylight and July
    // does not.
    return localStandard < standard || localStandard >= daylight ? 1 : 0;
}

// The bias is what local time lacks to UTC, so it is subtracted: 300 gives five hours earlier, -60
// one hour later. The result is signed because it can fall below zero for times near 1601.
std::int64_t minusMinutes(const FILETIME &time, std::int32_t minutes) {
    return std::int64_t(platform::toTicks(time)) - std::int64_t(minutes) * kTicksPerMinute;
}

// A block date's month and day in `year`, at 00:00 (a 29 February becomes
// the 28th in a common year).
std::uint64_t blockDateInYear(const FILETIME &date, std::int64_t year) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(date, &st))
        return 0;
    const unsigned day = std::min<unsigned>(st.wDay, platform::daysInMonth(year, st.wMonth));
    return ticksOfDay(year, st.wMonth, day, 0);
}

} // namespace

std::uint64_t transitionMoment(const SYSTEMTIME &rule, std::int64_t year) {
    const unsigned month = rule.wMonth;
    // Checked before the month reaches the calendar functions. Windows marks a zone without
    // daylight time with month 0, which ends here as well.
    if (month < 1 || month > 12 || rule.wDayOfWeek > 6)
        return 0;
    const unsigned firstWeekday = platform::weekdayFromDays(platform::daysFromCivil(year, month, 1));
    // Adding 7 keeps the unsigned difference from wrapping below zero. March 2024 began on a
    // Friday (5), so for Sunday (0) this is 1 + 2 = 3, the first Sunday.
    const unsigned first = 1 + (rule.wDayOfWeek + 7 - firstWeekday) % 7;
    unsigned day = first;
    if (rule.wDay >= 1 && rule.wDay <= 4) {
        // No month-length check is needed: the latest result is 7 + 21 = 28, a day that each month
        // has. For March 2024, the second Sunday is 3 + 7 = 10, while the loop below takes
        // occurrence 5 to the 31st.
        day = first + 7 * (rule.wDay - 1u);
    } else {
        // The last such weekday; the rule's minute is kept.
        while (day + 7 <= platform::daysInMonth(year, month))
            day += 7;
    }
    return ticksOfDay(year, month, day, std::int64_t(rule.wHour) * 60 + rule.wMinute);
}

int dateIsDaylight(DaylightState &state, const FILETIME &utc, const ZoneRuleBlock *block, const JobZoneBias &bias,
                   const TimeZoneDatabase &database) {
    std::string_view blockName;
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    if (block)
        blockName = std::string_view(block->ZoneName, boundedLength(block->ZoneName, sizeof block->ZoneName));
    // Brazil has had no daylight time since 2019; the zone's database entry
    // knows that, a fixed rule would not.
    if (blockName == kFixedRuleZone)
        return zoneDateIsDaylight(state, utc, blockName, nullptr, nullptr, bias, database);

    const std::optional<std::int64_t> year = yearOf(utc);
    if (!year)
        return 0;
    std::uint64_t standardStart = 0;
    std::uint64_t daylightStart = 0;
    // A null block leaves the name empty, so testing the name first keeps the block from being
    // dereferenced.
    if (!blockName.empty() && !isUnusableDate(block->StandardStart) && !isUnusableDate(block->DaylightStart)) {
        standardStart = blockDateInYear(block->StandardStart, *year);
        daylightStart = blockDateInYear(block->DaylightStart, *year);
    } else {
        const platform::ZoneRules rules = platform::localZone();
        standardStart = transitionMoment(rules.standardDate, *year);
        daylightStart = transitionMoment(rules.daylightDate, *year);
    }
    // A "no date" time is compared as it stands, without the shift to local time.
    const std::int64_t localStandard =
        isNoDate(utc) ? std::int64_t(platform::toTicks(utc)) : minusMinutes(utc, bias.timeZoneBias);
    return compareWithTransitions(state, localStandard, daylightStart, standardStart, bias.daylightBias);
}

int zoneDateIsDaylight(DaylightState &state, const FILETIME &utc, std::string_view zoneName, int *daylightBias,
                       int *daylightInsideYear, const JobZoneBias &bias, const TimeZoneDatabase &database) {
    // This default stays in place when the zone has no rules or the time has no readable year.
    if (daylightInsideYear)
        *daylightInsideYear = 1;
    const TimeZoneEntry *entry = zoneName.empty() ? nullptr : findTimeZone(database, zoneName);
    if (!entry) {
        // The null block sends the test to the machine's rules and keeps it from returning here.
        const int result = dateIsDaylight(state, utc, nullptr, bias, database);
        if (daylightBias)
            *daylightBias = bias.daylightBias;
        if (daylightInsideYear)
            *daylightInsideYear = state.daylightInsideYear;
        return result;
    }
    auto isNoRule = [](const SYSTEMTIME &rule) { return rule.wYear == 0 && rule.wMonth == 0 && rule.wDay == 0; };
    // One missing rule is enough, since a daylight period needs both ends. Returning before the
    // bias is written leaves the caller's value as it was.
    if (isNoRule(entry->standardDate) || isNoRule(entry->daylightDate))
        return 0;
    if (daylightBias)
        *daylightBias = entry->daylightBias;
    const std::optional<std::int64_t> year = yearOf(utc);
    if (!year)
        return 0;
    // A zone found in the database is judged by its own two biases; the job's are not used.
    const int result =
        compareWithTransitions(state, minusMinutes(utc, entry->bias), transitionMoment(entry->daylightDate, *year),
                               transitionMoment(entry->standardDate, *year), entry->daylightBias);
    if (daylightInsideYear)
        *daylightInsideYear = state.daylightInsideYear;
    return result;
}

int dateIsTransitionDay(const FILETIME &time) {
    const std::optional<std::int64_t> year = yearOf(time);
    if (!year)
        return 0;
    const platform::ZoneRules rules = platform::localZone();
    const std::uint64_t daylightStart = transitionMoment(rules.daylightDate, *year);
    const std::uint64_t standardStart = transitionMoment(rules.standardDate, *year);
    if (!isUsableMoment(daylightStart) || !isUsableMoment(standardStart))
        return 0;
    // The result depends on order within the year, not on kind: where standard time starts in
    // April and daylight time in October, April's day gives 1 and October's 2.
    const std::uint64_t first = daylightStart < standardStart ? daylightStart : standardStart;
    const std::uint64_t second = daylightStart < standardStart ? standardStart : daylightStart;
    // Whole-day division drops the time of day, so the entire calendar day matches. The time is
    // not shifted by a bias, so its date counts as passed.
    const std::uint64_t day = platform::toTicks(time) / platform::kTicksPerDay;
    if (day == first / platform::kTicksPerDay)
        return 1;
    if (day == second / platform::kTicksPerDay)
        return 2;
    return 0;
}

} // namespace qp::engine
