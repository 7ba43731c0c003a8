// RDATE, EXDATE and RECURRENCE-ID values read the way the series' start is.
#include "toolkit/series_dates.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"
#include "platform/filetime.h"
#include "toolkit/ical_datetime.h"

namespace qp::toolkit {
namespace {

// Turns the text of a property after its name into the form its series start has, and then into
// UTC times, exclusion text or (start, end) pairs. propertyValuesOf does the splitting for the
// other public functions; the form from seriesStartFormOf has to exist first, because
// readSeriesValue needs it to complete a value that names no zone. That function rebuilds property
// text, such as ":20240312T080000Z", and leaves the conversion to ParseSeriesDateTime.
// exdateListOf and rdateOccurrencesOf run it on one value after another. Values that cannot be
// read are dropped and the rest still count.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return can be left at the end of a line's text, so it is cut here but not at the
    // front.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The eight digits of a date at the start of the value; empty without.
std::string datePartOf(std::string_view value) {
    if (value.size() < 8)
        return {};
    // Only digits are tested, not month or day ranges. "20240312T080000Z" gives "20240312",
    // "2024-03-12" gives nothing.
    for (std::size_t i = 0; i < 8; ++i)
        if (!isDigit(value[i]))
            return {};
    return std::string(value.substr(0, 8));
}

// A DATE value: VALUE=DATE among the parameters, or eight digits alone.
bool isDateValue(std::string_view parameters, std::string_view value) {
    // "VALUE=DATE" is also the beginning of "VALUE=DATE-TIME", so the longer name has to be ruled
    // out separately.
    if (findNoCase(parameters, "VALUE=DATE") != std::string_view::npos &&
        findNoCase(parameters, "VALUE=DATE-TIME") == std::string_view::npos)
        return true;
    return value.size() == 8 && !datePartOf(value).empty();
}

// The zone text as a TZID parameter, quoted when it holds a separator.
std::string tzidParameter(const std::string &zoneText) {
    // A bare ":" would end the parameters and a bare ";" this parameter: "(UTC+01:00) Berlin" must
    // go out in quotes.
    if (zoneText.find_first_of(":;") != std::string::npos)
        return ";TZID=\"" + zoneText + "\"";
    return ";TZID=" + zoneText;
}

std::string utcText(const FILETIME &time) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(time, &st))
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", unsigned(st.wYear), unsigned(st.wMonth),
                  unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
    return text;
}

// An all-day value stands at 12:00 UTC, so its UTC date is the date that was written. A failed
// conversion gives an empty text here too.
std::string dateText(const FILETIME &time) { return utcText(time).substr(0, 8); }

bool isDuration(std::string_view text) {
    text = trimmedBlanks(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    // A date begins with a digit, so the letter after an optional sign is enough to tell "PT1H" or
    // "-P1D" from the end time of a period.
    return !text.empty() && (text.front() == 'P' || text.front() == 'p');
}

} // namespace

SeriesStartForm seriesStartFormOf(std::string_view text) {
    SeriesStartForm form;
    const PropertyValues property = propertyValuesOf(text);
    // No colon and no value both end here, with `read` still false and the other members at their
    // defaults.
    if (property.values.empty())
        return form;
    form.read = true;
    const std::string_view value = trimmedBlanks(property.values.front());
    form.date = isDateValue(property.parameters, value);
    // The 5 added below is the length of "TZID=". Quotes are dropped, so that the text is bare
    // when tzidParameter decides about quoting it again.
    if (const std::size_t tzid = findNoCase(property.parameters, "TZID="); tzid != std::string::npos) {
        for (std::size_t i = tzid + 5; i < property.parameters.size(); ++i) {
            const char c = property.parameters[i];
            if (c == '"')
                continue;
            if (c == ';')
                break;
            form.zoneText.push_back(c);
        }
    }
    // As the date-time reader takes it: a "Z" in the value makes it UTC.
    form.utc = !form.date && form.zoneText.empty() && value.find('Z') != std::string_view::npos;
    return form;
}

PropertyValues propertyValuesOf(std::string_view text) {
    PropertyValues out;
    // A colon inside quotes belongs to a parameter: in ;TZID="(UTC+01:00) Berlin":20240312T090000
    // the split comes at the last colon before the date.
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos)
        return out;
    out.parameters = std::string(text.substr(0, colon));
    std::string_view values = text.substr(colon + 1);
    while (!values.empty()) {
        // Without a further comma, substr takes the rest as the last item. Blank items are
        // skipped, so "20240312,,20240319," gives two values.
        const std::size_t comma = values.find(',');
        const std::string_view item = trimmedBlanks(values.substr(0, comma));
        if (!item.empty())
            out.values.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        values.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<FILETIME> readSeriesValue(std::string_view parameters, std::string_view value,
                                        const SeriesStartForm &start, ZoneRuleBlock zone,
                                        const ToolkitSettings &settings) {
    value = trimmedBlanks(value);
    std::string text;
    bool allDay = false;
    // The order of the branches matters: an all-day start overrides whatever the value says, then
    // a value's own date form or TZID goes before its "Z", and the start's zone comes last.
    if (start.date) {
        // A series of dates: the value's date, as the start's.
        const std::string date = datePartOf(value);
        if (date.empty())
            return std::nullopt;
        text = ";VALUE=DATE:" + date;
        allDay = true;
    } else if (isDateValue(parameters, value)) {
        // The parameters are left out, so a plain date in a series of times goes to the reader
        // without a zone.
        text = ":" + datePartOf(value);
    } else if (findNoCase(parameters, "TZID=") != std::string_view::npos) {
        text = std::string(parameters) + ":" + std::string(value);
    } else if (value.find('Z') != std::string_view::npos || value.find('z') != std::string_view::npos ||
               (start.zoneText.empty() && !start.utc)) {
        // Floating values of a floating start pass unchanged, as do those of a default form, where
        // no DTSTART was read.
        text = ":" + std::string(value);
    } else if (start.utc) {
        text = ":" + std::string(value) + "Z";
    } else {
        // With a start in Europe/Berlin, "20240312T090000" becomes
        // ";TZID=Europe/Berlin:20240312T090000".
        text = tzidParameter(start.zoneText) + ":" + std::string(value);
    }
    FILETIME time{0, 0};
    (void)ParseSeriesDateTime(text, time, allDay, zone, settings);
    // The time was set to zero before the call, and its high half stays zero only for the first
    // seven minutes or so of 1601, so zero means that no date was read.
    if (time.dwHighDateTime == 0)
        return std::nullopt;
    return time;
}

std::string exdateListOf(const std::vector<std::string> &exdateTexts, const SeriesStartForm &start,
                         const ZoneRuleBlock &zone, const ToolkitSettings &settings, std::size_t limit) {
    std::string list;
    for (const std::string &text : exdateTexts) {
        const PropertyValues property = propertyValuesOf(text);
        for (const std::string &value : property.values) {
            std::string kept;
            // This test must come before readSeriesValue, which would turn the date into a point
            // in time and lose the form it was written in.
            if (!start.date && isDateValue(property.parameters, value)) {
                kept = value;
            } else if (const auto time = readSeriesValue(property.parameters, value, start, zone, settings)) {
                kept = start.date ? dateText(*time) : utcText(*time);
            }
            // The 1 is for the ";". A value that does not fit is passed over without ending the
            // loop, so a shorter one may follow: with a limit of 30, one UTC time takes 17, a
            // second would make 34 and is dropped, a date then makes 26.
            if (kept.empty() || list.size() + kept.size() + 1 > limit)
                continue;
            list += ";" + kept;
        }
    }
    return list;
}

std::vector<std::pair<FILETIME, FILETIME>> rdateOccurrencesOf(const std::vector<std::string> &rdateTexts,
                                                              const SeriesStartForm &start, std::uint64_t duration,
                                                              const ZoneRuleBlock &zone,
                                                              const ToolkitSettings &settings, std::size_t limit) {
    std::vector<std::pair<FILETIME, FILETIME>> occurrences;
    for (const std::string &text : rdateTexts) {
        const PropertyValues property = propertyValuesOf(text);
        for (const std::string &value : property.values) {
            // Only values that gave an occurrence count towards the limit; unreadable ones do not.
            if (occurrences.size() >= limit)
                return occurrences;
            const std::size_t slash = value.find('/');
            // Without a slash, substr(0, npos) is the whole value; with one, it is the start of
            // the period.
            const auto first =
                readSeriesValue(property.parameters, std::string_view(value).substr(0, slash), start, zone, settings);
            if (!first)
                continue;
            const std::uint64_t from = platform::toTicks(*first);
            // This end holds for single dates, and also for a period whose end cannot be read.
            std::uint64_t to = from + duration;
            if (slash != std::string::npos) {
                const std::string_view second = std::string_view(value).substr(slash + 1);
                if (isDuration(second)) {
                    int minutes = 0;
                    (void)ParseAlarmTrigger(":" + std::string(second), minutes);
                    to = from + std::uint64_t(minutes) * platform::kTicksPerMinute;
                } else if (const auto end = readSeriesValue(property.parameters, second, start, zone, settings)) {
                    // An end before the start is raised to the start, which leaves an occurrence
                    // of no length.
                    to = std::max(from, platform::toTicks(*end));
                }
            }
            occurrences.emplace_back(*first, platform::fromTicks(to));
        }
    }
    return occurrences;
}

} // namespace qp::toolkit
