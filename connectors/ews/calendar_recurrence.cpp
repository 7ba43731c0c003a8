// The recurrence of an EWS calendar entry.
#include "connectors/ews/calendar_recurrence.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/xml_dates.h"

namespace qp::ews {
namespace {

// The limit handed to ReadElementValue for each value read here, names and dates alike.
constexpr std::size_t kValueLimit = 60;

struct PatternRow {
    const char *element;
    int recurType;
};
// In the order they are looked for: the first found is the pattern.
constexpr PatternRow kPatterns[] = {
    {"t:AbsoluteYearlyRecurrence", 1},  {"t:RelativeYearlyRecurrence", 2}, {"t:AbsoluteMonthlyRecurrence", 3},
    {"t:RelativeMonthlyRecurrence", 4}, {"t:WeeklyRecurrence", 5},         {"t:DailyRecurrence", 6},
};

// The read's own result is dropped, so callers judge by the text they get back.
std::string valueOf(std::string_view text, std::string_view name) {
    std::string value;
    (void)ReadElementValue(text, name, value, kValueLimit);
    return value;
}

// An empty text or one that does not start with a number gives 0 by atoi, with no error.
int number(std::string_view text, std::string_view name) { return std::atoi(valueOf(text, name).c_str()); }

// DayOfWeekIndex as the week number (5 the last); 0 for another word.
int weekIndex(std::string_view index) {
    // The search is case-sensitive and takes the word anywhere in the text. "Third" stands at
    // place 1 of kWeeks and gives 4 - 1 = 3.
    if (index.find("Last") != std::string_view::npos)
        return 5;
    static constexpr const char *kWeeks[] = {"Fourth", "Third", "Second", "First"};
    for (int i = 0; i < 4; ++i)
        if (index.find(kWeeks[i]) != std::string_view::npos)
            return 4 - i;
    return 0;
}

// A range date into `out` (a packed field of the record, written by
// copy); a text that is there but no date is a problem.
int rangeDate(std::string_view text, std::string_view name, FILETIME *out, bool endOfDay, RecurrenceProblem &problem) {
    const std::string value = valueOf(text, name);
    FILETIME date{};
    const int parsed = ParseXmlDate(value, date, endOfDay);
    // The target field keeps its earlier value when the text does not parse.
    if (parsed)
        std::memcpy(static_cast<void *>(out), &date, sizeof date);
    // The first problem found stays; a later bad date does not overwrite it.
    if (!parsed && problem.text.empty())
        problem.text = "its recurrence " + std::string(name) + " \"" + value + "\" is no date";
    return parsed;
}

} // namespace

std::string ReadRecurrencePattern(std::string_view text, MessageRecord &record) {
    ItemFields &f = record.Fields;
    for (const PatternRow &row : kPatterns) {
        const std::size_t at = findNoCase(text, row.element);
        if (at == std::string::npos)
            continue;
        // Reading on from the pattern's own position keeps an equally named element earlier in the
        // text from answering for it.
        const std::string_view pattern = text.substr(at);
        f.RecurType = static_cast<int16_t>(row.recurType);
        if (row.recurType >= 3)
            f.Interval = number(pattern, "Interval");
        if (row.recurType == 1 || row.recurType == 3)
            f.Day = number(pattern, "DayOfMonth");
        if (row.recurType == 1 || row.recurType == 2) {
            // The month starts from the record's value, so a name that does not parse, and leaves
            // the argument alone, changes nothing. The weekday mask below starts from 0 instead.
            int month = f.Month;
            (void)ParseMonthName(valueOf(pattern, "Month"), month);
            f.Month = month;
        }
        if (row.recurType == 2 || row.recurType == 4 || row.recurType == 5) {
            int mask = 0;
            (void)ParseDaysOfWeek(valueOf(pattern, "DaysOfWeek"), mask);
            f.DaysOfWeek = mask;
        }
        if (row.recurType == 2 || row.recurType == 4) {
            const std::string index = valueOf(pattern, "DayOfWeekIndex");
            f.Index = weekIndex(index);
            // The text goes back along with the number so that ReadRecurrence can quote the word
            // when it names no week. "Second" gives Index 2.
            return index;
        }
        return "";
    }
    return "";
}

int ReadRecurrence(std::string_view text, MessageRecord &record, RecurrenceProblem &problem) {
    if (!equalsNoCase(valueOf(text, "CalendarItemType"), "RecurringMaster"))
        return 0;
    // The time zone element is cut from a copy, because `text` is only a view of the caller's
    // string.
    std::string series(text);
    RemoveXmlElement(series, "MeetingTimeZone");
    ItemFields &f = record.Fields;
    const std::string index = ReadRecurrencePattern(series, record);
    // This is set before the range is read, so it wins over a bad date found later.
    if ((f.RecurType == 2 || f.RecurType == 4) && f.Index == 0)
        problem.text = "its DayOfWeekIndex \"" + index + "\" names no week of the month";
    int result = 0;
    // Only one kind of range is read. EndType becomes 0 for a number of occurrences, 1 for an end
    // date and 2 for no end.
    if (const std::size_t at = findNoCase(series, "t:NumberedRecurrence"); at != std::string::npos) {
        const std::string_view range = std::string_view(series).substr(at);
        f.EndType = 0;
        f.Occurrences = number(range, "NumberOfOccurrences");
        result = rangeDate(range, "StartDate", &f.RecurrenceStartDate, false, problem);
    } else if (findNoCase(series, "t:NoEndRecurrence") != std::string::npos) {
        f.EndType = 2;
    } else if (const std::size_t end = findNoCase(series, "t:EndDateRecurrence"); end != std::string::npos) {
        const std::string_view range = std::string_view(series).substr(end);
        // The end date is read with the end-of-day flag, the start date without it. A bad end date
        // shows only in `problem`, since the result is that of the start date.
        f.EndType = 1;
        (void)rangeDate(range, "EndDate", &f.UntilDate, true, problem);
        result = rangeDate(range, "StartDate", &f.RecurrenceStartDate, false, problem);
    }
    // A zero UntilDate counts as not set. An end date read above, or one already in the record, is
    // therefore kept, and LastOccurrence is not looked at.
    const bool untilNull = f.UntilDate.dwLowDateTime == 0 && f.UntilDate.dwHighDateTime == 0;
    if (const std::size_t last = findNoCase(series, "t:LastOccurrence"); untilNull && last != std::string::npos)
        result = rangeDate(std::string_view(series).substr(last), "Start", &f.UntilDate, false, problem);
    return result;
}

} // namespace qp::ews
