// The recurrence rule of a calendar item.
#include "connectors/groupwise-ws/recurrence_rule.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "platform/filetime.h"

namespace qp::gws {

namespace {

// Translates a recurrence rule, tag by tag, into the recurrence fields of the record.
// readRecurrenceRule first sets a plain type from the frequency and refines it when a day carries
// an occurrence, so the refinement relies on the frequency having been read before the days.
// Corrections that need the whole rule follow after the loop. completeYearlyRule is a separate
// later step because it depends on the item's start date.
constexpr std::size_t kItemLineLimit = 1999;
// The record's "last" week of a month.
constexpr int kLastWeek = 5;

std::string valueLine(std::FILE *answer) { return readAnswerValue(answer, kItemLineLimit); }

// Sunday is bit 0 and Saturday bit 6, so "Monday" gives 2 and "Saturday" 64. The names are
// searched inside the text: a value naming several days sets several bits, and one naming none
// gives 0.
int weekdayBits(std::string_view text) {
    static constexpr const char *kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    int bits = 0;
    for (int day = 0; day < 7; ++day)
        if (findNoCase(text, kDays[day]) != std::string::npos)
            bits |= 1 << day;
    return bits;
}

} // namespace

void readRecurrenceRule(std::FILE *answer, ItemFields &fields) {
    fields.Interval = 1;
    // Either flag makes a day's value a number instead of a weekday name. monthDays stays set to
    // the end of the rule, while setPositions holds only inside its element.
    bool monthDays = false, setPositions = false;
    std::string line;
    while (readAnswerLine(answer, kItemLineLimit, line)) {
        if (equalsNoCase(line, "</gwt:rrule>"))
            break;
        if (equalsNoCase(line, "<gwt:frequency>")) {
            const std::string frequency = valueLine(answer);
            if (equalsNoCase(frequency, "Weekly"))
                fields.RecurType = RecurWeekly;
            else if (equalsNoCase(frequency, "Daily"))
                fields.RecurType = RecurDaily;
            else if (equalsNoCase(frequency, "Monthly"))
                fields.RecurType = RecurMonthlyOnDate;
            else if (equalsNoCase(frequency, "Yearly"))
                fields.RecurType = RecurYearlyOnDate;
        } else if (equalsNoCase(line, "<gwt:until>")) {
            // Parsed into a copy, so a date that cannot be read leaves both UntilDate and EndType
            // as they were.
            FILETIME until = fields.UntilDate;
            if (ParseGwsDate(valueLine(answer), until)) {
                fields.UntilDate = until;
                fields.EndType = RecurEndAtDate;
            }
        } else if (equalsNoCase(line, "<gwt:count>")) {
            fields.Occurrences = clampedInt(answerNumber(valueLine(answer)));
            fields.EndType = RecurEndAfterCount;
        } else if (equalsNoCase(line, "<gwt:byMonthDay>")) {
            monthDays = true;
        } else if (equalsNoCase(line, "<gwt:bySetPos>")) {
            setPositions = true;
        } else if (equalsNoCase(line, "</gwt:bySetPos>")) {
            setPositions = false;
        } else if (equalsNoCase(line, "<gwt:interval>")) {
            fields.Interval = clampedInt(answerNumber(valueLine(answer), 1));
        } else if (equalsNoCase(line, "<gwt:month>")) {
            // GroupWise's months run from 0 (January) to 11.
            const long long month = answerNumber(valueLine(answer), -1);
            // A month outside 0 to 11 leaves the field alone; 11 is stored as 12.
            if (month >= 0 && month <= 11)
                fields.Month = static_cast<int>(month) + 1;
        } else if (startsWithNoCase(line, "<gwt:day")) {
            const std::size_t occurrence = findNoCase(line, "occurrence=");
            if (occurrence != std::string::npos) {
                // The extra 1 steps over the opening quote, so occurrence="-1" is read from the
                // minus sign on and becomes Index 5. The min keeps substr within the line when the
                // line ends right after the "=".
                const long long index = answerNumber(
                    std::string_view(line).substr(std::min(line.size(), occurrence + std::strlen("occurrence=") + 1)));
                fields.Index = index < 0 ? kLastWeek : clampedInt(index);
                // Daily and weekly rules keep their type; only their Index is set.
                if (fields.RecurType == RecurMonthlyOnDate)
                    fields.RecurType = RecurMonthlyOnWeekday;
                else if (fields.RecurType == RecurYearlyOnDate)
                    fields.RecurType = RecurYearlyOnWeekday;
            }
            const std::string value = valueLine(answer);
            // A later numeric day replaces an earlier one, whereas weekdays add up over several
            // day elements.
            if (monthDays || setPositions)
                fields.Day = clampedInt(answerNumber(value));
            else
                fields.DaysOfWeek = fields.DaysOfWeek | weekdayBits(value);
        }
    }
    // A count of 0 is no limit, so the rule is treated as having no end.
    if (fields.EndType == RecurEndAfterCount && fields.Occurrences == 0)
        fields.EndType = RecurNoEnd;
    // Done after the loop, when both the frequency and all weekdays are known.
    if (fields.RecurType == RecurDaily && fields.DaysOfWeek != 0)
        fields.RecurType = RecurEveryWeekday;
}

void completeYearlyRule(ItemFields &fields) {
    // A 0 stands for a part the rule did not give. If either is 0, both are replaced, so that
    // month and day come from the same date.
    if (fields.RecurType != RecurYearlyOnDate || (fields.Month != 0 && fields.Day != 0))
        return;
    SYSTEMTIME start{};
    if (!platform::fileTimeToSystemTime(fields.StartDate, &start))
        return;
    fields.Day = start.wDay;
    fields.Month = start.wMonth;
}

} // namespace qp::gws
