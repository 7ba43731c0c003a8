// The recurrence of a Graph event.
#include "connectors/ews/graph_event_recurrence.h"

#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/xml_dates.h"
#include "platform/filetime.h"

namespace qp::ews {
namespace {

// Turns a Graph recurrence into the record's recurrence fields. ParseGraphRecurrence first checks
// that both halves are objects and that the pattern type is known, so a rejected recurrence leaves
// the record untouched. It then fills the pattern fields, and after them the end of the series
// from the range. The end date borrows its time of day from StartDate, so the caller has to set
// StartDate first.
constexpr std::size_t kTextLimit = 250;

struct PatternType {
    const char *name;
    int recurType;
};
// Matched by exact case, while day and index names below are compared without regard to case.
constexpr PatternType kPatternTypes[] = {{"daily", RecurDaily},
                                         {"weekly", RecurWeekly},
                                         {"absoluteMonthly", RecurMonthlyOnDate},
                                         {"relativeMonthly", RecurMonthlyOnWeekday},
                                         {"absoluteYearly", RecurYearlyOnDate},
                                         {"relativeYearly", RecurYearlyOnWeekday}};
constexpr const char *kDayNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr const char *kIndexNames[] = {"first", "second", "third", "fourth", "last"};

// A missing member, one that is not a number, a negative value or one above 1,000,000 gives 0. A
// caller therefore cannot tell an absent value from a real 0.
int numberMember(const cJSON *object, const char *name) {
    const cJSON *value = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsNumber(value) || value->valuedouble < 0 || value->valuedouble > 1'000'000)
        return 0;
    return value->valueint;
}

// Bit 0 is Sunday and bit 6 Saturday, so "monday" and "wednesday" give 2 + 8 = 10. Unknown names
// add nothing and a repeated day sets the same bit again.
int daysOfWeekMask(const cJSON *days) {
    int mask = 0;
    const cJSON *day = nullptr;
    cJSON_ArrayForEach(day, days) {
        if (!cJSON_IsString(day) || !day->valuestring)
            continue;
        for (int i = 0; i < 7; ++i)
            if (equalsNoCase(day->valuestring, kDayNames[i]))
                mask |= 1 << i;
    }
    return mask;
}

// "2025-06-30" completed with the time of day of `start`.
std::string untilText(const std::string &date, FILETIME start) {
    // A text that already has a time of day is kept as it is.
    if (date.find('T') != std::string::npos)
        return date;
    // Zeroed first, because the result of the conversion is not looked at.
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(start, &st);
    char text[64];
    // With a StartDate of 09:30 UTC, "2025-06-30" becomes "2025-06-30T09:30:00Z"; seconds are
    // dropped.
    std::snprintf(text, sizeof text, "%.20sT%02d:%02d:00Z", date.c_str(), st.wHour, st.wMinute);
    return text;
}

} // namespace

bool ParseGraphRecurrence(MessageRecord &record, const cJSON *recurrence) {
    const cJSON *pattern = cJSON_GetObjectItemCaseSensitive(recurrence, "pattern");
    const cJSON *range = cJSON_GetObjectItemCaseSensitive(recurrence, "range");
    if (!cJSON_IsObject(pattern) || !cJSON_IsObject(range))
        return false;
    std::string type;
    GetJsonMemberString(type, "type", kTextLimit, pattern);
    int recurType = 0;
    for (const PatternType &known : kPatternTypes)
        if (type == known.name)
            recurType = known.recurType;
    // 0 stands for "no match", and leaving here comes before the first write to the record.
    if (recurType == 0)
        return false;
    ItemFields &f = record.Fields;
    f.RecurType = static_cast<std::int16_t>(recurType);
    f.Interval = numberMember(pattern, "interval");
    if (recurType == RecurMonthlyOnDate || recurType == RecurYearlyOnDate)
        f.Day = numberMember(pattern, "dayOfMonth");
    if (recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday)
        f.Month = numberMember(pattern, "month");
    if (const cJSON *days = cJSON_GetObjectItemCaseSensitive(pattern, "daysOfWeek"); cJSON_IsArray(days))
        f.DaysOfWeek = daysOfWeekMask(days);
    std::string index;
    GetJsonMemberString(index, "index", kTextLimit, pattern);
    // Stored from 1, so "first" is 1 and "last" is 5. A text that matches none leaves Index as it
    // was.
    for (int i = 0; i < 5; ++i)
        if (equalsNoCase(index, kIndexNames[i]))
            f.Index = i + 1;
    std::string rangeType;
    GetJsonMemberString(rangeType, "type", kTextLimit, range);
    if (rangeType == "endDate") {
        f.EndType = RecurEndAtDate;
        std::string endDate;
        GetJsonMemberString(endDate, "endDate", kTextLimit, range);
        FILETIME until{};
        if (ParseXmlDate(untilText(endDate, f.StartDate), until, false))
            f.UntilDate = until;
    } else if (rangeType == "noEnd") {
        f.EndType = RecurNoEnd;
    } else if (rangeType == "numbered") {
        f.EndType = RecurEndAfterCount;
        f.Occurrences = numberMember(range, "numberOfOccurrences");
    }
    return true;
}

} // namespace qp::ews
