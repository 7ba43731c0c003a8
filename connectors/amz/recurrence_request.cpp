// WriteRecurrence.
#include "connectors/amz/recurrence_request.h"

#include <cstdio>

#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/time_zone_names.h"
#include "connectors/ews/xml_dates.h"
#include "platform/filetime.h"
#include "qp/com_time.h"

namespace qp::amz {

namespace {

// Only the calendar day is written, the year without padding, month and day padded to two digits:
// 7 March 2024 gives "2024-03-07". The remainders cap the fields at four, two and two digits, so
// the text always fits the 16-byte buffer.
std::string dateText(const FILETIME &date) {
    SYSTEMTIME t{};
    (void)platform::fileTimeToSystemTime(date, &t);
    char text[16];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", t.wYear % 10000, t.wMonth % 100, t.wDay % 100);
    return text;
}

// Months count from 1. Any other number gives "" instead of reading past the table, which matters
// because patternXml looks the name up for every pattern, also those that use no month.
const char *monthName(int month) {
    static const char *const kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// Positions count from 1, and 5 is "Last", not a fifth week. Other values give "".
const char *indexName(int index) {
    static const char *const kNames[] = {"First", "Second", "Third", "Fourth", "Last"};
    return index >= 1 && index <= 5 ? kNames[index - 1] : "";
}

// `value` goes in as it stands, without XML escaping, so callers may pass only numbers, dates and
// fixed words.
std::string element(const char *name, const std::string &value) {
    return std::string("<t:") + name + ">" + value + "</t:" + name + ">\n";
}

// Builds every element first and lets the case pick the ones its pattern has. The order inside
// each pattern is fixed by the EWS schema, which declares these children as a sequence.
std::string patternXml(const ItemFields &f, const std::string &days) {
    const std::string interval = element("Interval", std::to_string(static_cast<int>(f.Interval)));
    const std::string dayOfMonth = element("DayOfMonth", std::to_string(static_cast<int>(f.Day)));
    const std::string month = element("Month", monthName(f.Month));
    const std::string index = element("DayOfWeekIndex", indexName(f.Index));
    const std::string daysOfWeek = element("DaysOfWeek", days);
    // The two yearly patterns have no Interval element, so the record's Interval is left out for
    // them.
    switch (static_cast<int>(f.RecurType)) {
    case RecurYearlyOnDate:
        return "<t:AbsoluteYearlyRecurrence>\n" + dayOfMonth + month + "</t:AbsoluteYearlyRecurrence>\n";
    case RecurYearlyOnWeekday:
        return "<t:RelativeYearlyRecurrence>\n" + daysOfWeek + index + month + "</t:RelativeYearlyRecurrence>\n";
    case RecurMonthlyOnDate:
        return "<t:AbsoluteMonthlyRecurrence>\n" + interval + dayOfMonth + "</t:AbsoluteMonthlyRecurrence>\n";
    case RecurMonthlyOnWeekday:
        return "<t:RelativeMonthlyRecurrence>\n" + interval + daysOfWeek + index + "</t:RelativeMonthlyRecurrence>\n";
    case RecurWeekly: return "<t:WeeklyRecurrence>\n" + interval + daysOfWeek + "</t:WeeklyRecurrence>\n";
    case RecurDaily: return "<t:DailyRecurrence>\n" + interval + "</t:DailyRecurrence>\n";
    // Behind recurrenceXml's range check only RecurEveryWeekday arrives here. It is sent as a
    // weekly series with interval 1 on "Weekday"; the record's own interval and days are not used.
    default:
        return "<t:WeeklyRecurrence>\n<t:Interval>1</t:Interval>\n" + element("DaysOfWeek", "Weekday") +
               "</t:WeeklyRecurrence>\n";
    }
}

} // namespace

int occurrenceLimit(int recurType) { return ews::largestOccurrences(recurType); }

std::string recurrenceXml(const AmzState &state, MessageRecord &record) {
    ItemFields &f = record.Fields;
    const int recurType = f.RecurType;
    if (recurType < RecurYearlyOnDate || recurType > RecurEveryWeekday)
        return "";
    // The series starts on the local date of the entry's start.
    const FILETIME seriesStart = f.StartDate, until = f.UntilDate;
    const std::string start = element("StartDate", dateText(ews::machineLocalDate(seriesStart)));
    std::string xml = "<t:Recurrence>\n" + patternXml(f, ews::DaysOfWeekText(f.DaysOfWeek));
    // The cap applies whatever the end type, and because `f` refers to the caller's record the
    // lowered count stays there: a weekly series of 6,000 becomes 5,200.
    const int limit = occurrenceLimit(recurType);
    if (f.Occurrences > limit)
        f.Occurrences = limit;
    // Any end type other than the two named is sent as a series without end.
    switch (static_cast<int>(f.EndType)) {
    case RecurEndAfterCount:
        xml += "<t:NumberedRecurrence>\n" + start +
               element("NumberOfOccurrences", std::to_string(static_cast<int>(f.Occurrences))) +
               "</t:NumberedRecurrence>\n";
        break;
    case RecurEndAtDate:
        xml += "<t:EndDateRecurrence>\n" + start + element("EndDate", dateText(until)) + "</t:EndDateRecurrence>\n";
        break;
    default: xml += "<t:NoEndRecurrence>\n" + start + "</t:NoEndRecurrence>\n"; break;
    }
    xml += "</t:Recurrence>\n";
    // The entry's own zone name wins over the logon's. It is normalised before the id lookup, and
    // the id is escaped because it lands inside an attribute.
    std::string zoneName(record::text(f.TimeZoneName));
    if (zoneName.empty())
        zoneName = state.logon.gTimeZoneName;
    ews::NormalizeTimeZoneName(zoneName);
    const std::string zone = ews::xmlText(ews::TimeZoneIdFromName(zoneName));
    // Version 14 itself still takes the older MeetingTimeZone form, and there a daily series gets
    // no zone element at all.
    if (state.session.gServerVersion > 14)
        xml += "<t:StartTimeZone Id=\"" + zone + "\"></t:StartTimeZone>\n<t:EndTimeZone Id=\"" + zone +
               "\"></t:EndTimeZone>\n";
    else if (recurType != RecurDaily)
        xml += "<t:MeetingTimeZone TimeZoneName=\"" + zone + "\"/>\n";
    return xml;
}

// 0 means either that the record has no series to write or that fputs failed. The request file
// stays open for the caller.
int WriteRecurrence(const AmzState &state, std::FILE *request, MessageRecord &record) {
    const std::string xml = recurrenceXml(state, record);
    return !xml.empty() && std::fputs(xml.c_str(), request) >= 0 ? 1 : 0;
}

} // namespace qp::amz
