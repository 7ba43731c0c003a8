// The Recurrence element, ResponseType, the machine-local dates and
// MoveToCurrentWeek of the calendar writer.
#include "connectors/ews/ews_recurrence_writer.h"

#include <cstdio>

#include "connectors/ews/time_zone_names.h"
#include "connectors/ews/xml_dates.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"

namespace qp::ews {

namespace {

const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char *const kWeekIndex[] = {"First", "Second", "Third", "Fourth", "Last"};

// A month outside 1 to 12 gives an empty text instead of reading past the table; weekIndexName
// guards its five words the same way.
std::string monthName(int month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : ""; }
std::string weekIndexName(int index) { return index >= 1 && index <= 5 ? kWeekIndex[index - 1] : ""; }

std::string dateText(const FILETIME &date) {
    SYSTEMTIME st{};
    // A date that cannot be converted is written as the first day of the FILETIME range, so the
    // element still holds a well-formed date.
    if (!platform::fileTimeToSystemTime(date, &st))
        return "1601-01-01";
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    return text;
}

// The value goes in as it is, without escaping, so callers must pass text that needs none, such as
// numbers, dates and fixed words.
std::string child(const char *name, const std::string &value) {
    return std::string("<t:") + name + ">" + value + "</t:" + name + ">\n";
}

} // namespace

// The limits all span about a hundred years: 100 years, 1200 months, 5200 weeks or 36500 days.
int largestOccurrences(int recurType) {
    switch (recurType) {
    case RecurYearlyOnDate:
    case RecurYearlyOnWeekday: return 100;
    case RecurMonthlyOnDate:
    case RecurMonthlyOnWeekday: return 1200;
    case RecurWeekly:
    case RecurEveryWeekday: return 5200;
    case RecurDaily: return 36500;
    default: return 0;
    }
}

FILETIME machineLocalDate(const FILETIME &utc) {
    FILETIME local{};
    (void)com_FileTimeToLocalFileTime(&utc, &local);
    // Daylight time is judged on the UTC date, not the shifted one. At five hours west of UTC,
    // 02:00 UTC on 1 July becomes 21:00 on 30 June by the standard offset, and 22:00 with the
    // added hour.
    if (com_DateIsDST(&utc, nullptr))
        local = platform::fromTicks(platform::toTicks(local) + 60 * platform::kTicksPerMinute);
    return local;
}

std::string ewsRecurrenceXml(const EwsState &state, MessageRecord *record, bool laterEnd, bool &zonesWritten) {
    // Cleared first, so the early return below reports no zones as well.
    zonesWritten = false;
    ItemFields &f = record->Fields;
    const int recurType = f.RecurType;
    const int endType = f.EndType;
    // Past this test the pattern switch can leave its seventh type, and the range switch its
    // third, to the default branch.
    if (recurType < 1 || recurType > 7 || endType < 0 || endType > 2) {
        com_Log("QP Warning: the series of \"%s\" (pattern %d, range %d) cannot be written; it goes as a single entry",
                std::string(record::text(f.Title)).c_str(), recurType, endType);
        return "";
    }
    if (f.Interval == 0)
        f.Interval = 1;
    const FILETIME start = f.StartDate;
    const FILETIME localStart = machineLocalDate(start);
    const FILETIME until = f.UntilDate;
    // An UntilDate before the local start, such as one of 0 ticks, is replaced in the record
    // itself, so later readers of the record see the new date.
    if (platform::toTicks(localStart) > platform::toTicks(until))
        f.UntilDate = localStart;
    const FILETIME rangeStartDate = f.RecurrenceStartDate;
    // A RecurrenceStartDate that is set is written without conversion; only the fallback uses the
    // machine's local time.
    const std::string rangeStart = com_DateIsNull(&rangeStartDate) ? dateText(localStart) : dateText(rangeStartDate);
    // The range ends on the series' own date of UntilDate: its UTC date is
    // a day late west of UTC for an UntilDate late in the day, which would
    // add an occurrence to a daily series.
    std::string zone(record::text(f.TimeZoneName));
    if (zone.empty())
        zone = state.logon.gStandardName;
    NormalizeTimeZoneName(zone);
    const FILETIME untilUtc = f.UntilDate;
    FILETIME rangeEndDate{};
    (void)com_TZFileTimeToLocalFileTime(&untilUtc, &rangeEndDate, zone.c_str());
    // Added after the conversion to the zone, so it moves the written date by one: 2024-05-31
    // becomes 2024-06-01.
    if (laterEnd)
        rangeEndDate = platform::fromTicks(platform::toTicks(rangeEndDate) + platform::kTicksPerDay);
    const std::string rangeEnd = dateText(rangeEndDate);
    // Has to come before weekIndexName, which gives an empty text for -1 and "Last" for 5.
    if (f.Index == -1)
        f.Index = 5;
    // The parts are prepared for every pattern; one that the chosen pattern does not use may be
    // empty, as the month name is when Month is 0.
    const int interval = f.Interval;
    const std::string days = DaysOfWeekText(f.DaysOfWeek);
    const std::string index = weekIndexName(f.Index);
    const std::string month = monthName(f.Month);
    const std::string dayOfMonth = std::to_string(static_cast<int>(f.Day));
    const std::string every = std::to_string(interval);

    std::string out = "<t:Recurrence>\n";
    // The schema fixes the order of the child elements, so they must not be rearranged. The two
    // yearly patterns write no Interval, so the record's value has no effect there.
    switch (recurType) {
    case RecurYearlyOnDate:
        out += "<t:AbsoluteYearlyRecurrence>\n" + child("DayOfMonth", dayOfMonth) + child("Month", month) +
               "</t:AbsoluteYearlyRecurrence>\n";
        break;
    case RecurYearlyOnWeekday:
        out += "<t:RelativeYearlyRecurrence>\n" + child("DaysOfWeek", days) + child("DayOfWeekIndex", index) +
               child("Month", month) + "</t:RelativeYearlyRecurrence>\n";
        break;
    case RecurMonthlyOnDate:
        out += "<t:AbsoluteMonthlyRecurrence>\n" + child("Interval", every) + child("DayOfMonth", dayOfMonth) +
               "</t:AbsoluteMonthlyRecurrence>\n";
        break;
    case RecurMonthlyOnWeekday:
        out += "<t:RelativeMonthlyRecurrence>\n" + child("Interval", every) + child("DaysOfWeek", days) +
               child("DayOfWeekIndex", index) + "</t:RelativeMonthlyRecurrence>\n";
        break;
    case RecurWeekly:
        out +=
            "<t:WeeklyRecurrence>\n" + child("Interval", every) + child("DaysOfWeek", days) + "</t:WeeklyRecurrence>\n";
        break;
    case RecurDaily: out += "<t:DailyRecurrence>\n" + child("Interval", every) + "</t:DailyRecurrence>\n"; break;
    // Every weekday is sent as a weekly pattern with the single word "Weekday"; the record's own
    // Interval and DaysOfWeek are not used.
    default:
        out += "<t:WeeklyRecurrence>\n" + child("Interval", "1") + child("DaysOfWeek", "Weekday") +
               "</t:WeeklyRecurrence>\n";
        break;
    }
    // The cap has to be applied before the range is written: a daily series of 40000 goes out as
    // 36500, and the record keeps that number.
    const int largest = largestOccurrences(recurType);
    if (f.Occurrences > largest)
        f.Occurrences = largest;
    switch (endType) {
    case RecurEndAfterCount:
        out += "<t:NumberedRecurrence>\n" + child("StartDate", rangeStart) +
               child("NumberOfOccurrences", std::to_string(static_cast<int>(f.Occurrences))) +
               "</t:NumberedRecurrence>\n";
        break;
    case RecurEndAtDate:
        out += "<t:EndDateRecurrence>\n" + child("StartDate", rangeStart) + child("EndDate", rangeEnd) +
               "</t:EndDateRecurrence>\n";
        break;
    default: out += "<t:NoEndRecurrence>\n" + child("StartDate", rangeStart) + "</t:NoEndRecurrence>\n"; break;
    }
    out += "</t:Recurrence>\n";

    // Serves the debug line only: it shows the name before normalizing, while the id is looked up
    // from the normalized `zone`.
    std::string source(record::text(f.TimeZoneName));
    if (source.empty())
        source = state.logon.gStandardName;
    const std::string zoneId = TimeZoneIdFromName(zone);
    // An older server or a name without a known id gets no zone elements; `zonesWritten` then
    // stays false, which tells the caller so.
    if (state.logon.gExchangeVersion >= 15 && !zoneId.empty()) {
        if (state.settings.debug)
            com_Log("debug: Source TZ %s -> %s", source.c_str(), zoneId.c_str());
        // The id goes into a quoted attribute, so markup characters and both kinds of quote are
        // replaced: "A&B" becomes "A&amp;B".
        std::string escaped;
        for (char c : zoneId) {
            switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
            }
        }
        out += "<t:StartTimeZone Id=\"" + escaped + "\"></t:StartTimeZone>\n<t:EndTimeZone Id=\"" + escaped +
               "\"></t:EndTimeZone>\n";
        zonesWritten = true;
    }
    return out;
}

// A record that ewsRecurrenceXml rejects adds nothing to the file. The 0 returned then is the same
// as for a series written without zones.
int WriteEwsRecurrence(std::FILE *file, const EwsState &state, MessageRecord *record, bool laterEnd) {
    bool zones = false;
    const std::string xml = ewsRecurrenceXml(state, record, laterEnd, zones);
    std::fputs(xml.c_str(), file);
    return zones ? 1 : 0;
}

std::string responseTypeXml(int status) {
    // Preset, so a status outside 0 to 3 still gives a word of the schema.
    const char *word = "Unknown";
    switch (status) {
    case 0: word = "NoResponseReceived"; break;
    case 1: word = "Accept"; break;
    case 2: word = "Decline"; break;
    case 3: word = "Tentative"; break;
    default: break;
    }
    return std::string("<t:ResponseType>") + word + "</t:ResponseType>\n";
}

void WriteResponseType(std::FILE *file, int status) { std::fputs(responseTypeXml(status).c_str(), file); }

FILETIME MoveToCurrentWeek(const FILETIME &date) {
    const std::uint64_t now = platform::clock().nowTicks();
    const std::uint64_t ticks = platform::toTicks(date);
    const auto today = static_cast<std::int64_t>(now / platform::kTicksPerDay);
    const auto dateDay = static_cast<std::int64_t>(ticks / platform::kTicksPerDay);
    // Kept apart from the day number, so that moving the date by whole days leaves the time
    // unchanged.
    const std::uint64_t timeOfDay = ticks % platform::kTicksPerDay;
    // FILETIME days and Unix days differ by a whole number of weeks plus
    // a constant: weekdays are compared as days since 1601 (a Monday).
    const int todayWeekday = static_cast<int>(today % 7);
    const int dateWeekday = static_cast<int>(dateDay % 7);
    // Adding 7 keeps the difference from going negative, and the remainder turns a full week into
    // 0. With today as day 1000 (weekday 6) and a date on day 703 (weekday 3), forward is 4 and
    // the result is day 1004, again weekday 3. A date on today's weekday lands on today, even when
    // its time has passed.
    const int forward = (dateWeekday - todayWeekday + 7) % 7;
    return platform::fromTicks(static_cast<std::uint64_t>(today + forward) * platform::kTicksPerDay + timeOfDay);
}

} // namespace qp::ews
