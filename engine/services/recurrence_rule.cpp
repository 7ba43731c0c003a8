// The RRULE value of a record's recurrence fields.
#include "engine/services/recurrence_rule.h"

#include <cstdio>
#include <string_view>

#include "platform/filetime.h"

namespace qp::engine {
namespace {

// Builds the text of a recurrence rule from a record's fields. recurrenceRuleText first normalises
// Index and Interval in the caller's record, then lets RecurType choose the parts, and finally
// joins them in a fixed order. The helpers return text and keep no state; nearly every part
// carries its own semicolon, so joining is plain appending and one trailing semicolon is cut at
// the end.
constexpr int kMondayToFriday = 2 | 4 | 8 | 16 | 32;

// "SU,MO,..." of the bits set in the mask, Sunday first, no final comma.
std::string dayCodes(int mask) {
    static const char *const kCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::string out;
    for (int day = 0; day < 7; ++day) {
        // Bit 0 is Sunday and bit 6 Saturday, so a mask of 2 | 8 gives "MO,WE". Higher bits are
        // ignored, and a mask of 0 gives an empty string.
        if (!(mask & (1 << day)))
            continue;
        if (!out.empty())
            out += ',';
        out += kCodes[day];
    }
    return out;
}

// A name part such as "INTERVAL=" followed by the decimal number.
std::string formatted(std::string_view name, long long value, bool semicolon = true) {
    std::string out(name);
    out += std::to_string(value);
    if (semicolon)
        out += ';';
    return out;
}

// "UNTIL=yyyymmddThhmm00Z;" of the until time.
std::string untilPart(const ItemFields &fields, int recurType) {
    FILETIME until = fields.UntilDate;
    if (until.dwHighDateTime != 0) {
        std::uint64_t ticks = platform::toTicks(until);
        // The ticks are unsigned, so the guard keeps a time within the first day of 1601 from
        // wrapping round. For an all-day yearly series the two shifts cancel: 10 June stays 10
        // June, while an all-day weekly one ends on 9 June.
        if (fields.AllDay && ticks >= platform::kTicksPerDay)
            ticks -= platform::kTicksPerDay;
        if (recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday)
            ticks += platform::kTicksPerDay;
        until = platform::fromTicks(ticks);
    }
    SYSTEMTIME st{};
    // A time that cannot be broken down is written as the start of 1601. The third value is the
    // weekday (a Monday), not the day.
    if (!platform::fileTimeToSystemTime(until, &st))
        st = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "UNTIL=%d%02d%02dT%02d%02d00Z;", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute);
    return buffer;
}

} // namespace

std::string recurrenceRuleText(ItemFields &fields) {
    const int recurType = fields.RecurType;
    // Returning here leaves Index and Interval of such a record untouched.
    if (recurType < RecurYearlyOnDate || recurType > RecurEveryWeekday)
        return {};
    // Both changes come before the local copies below, so the rule is built from the new values. A
    // second call on the same record gives the same text.
    if (fields.Index == 5)
        fields.Index = -1;
    if (fields.Interval == 0)
        fields.Interval = 1;
    const int interval = fields.Interval;
    const int index = fields.Index;
    const int mask = fields.DaysOfWeek;

    std::string frequency, intervalPart, byDay;
    int byMonthDay = 0, byMonth = 0;
    switch (recurType) {
    case RecurYearlyOnDate:
        frequency = "FREQ=YEARLY;";
        byMonthDay = fields.Day;
        byMonth = fields.Month;
        break;
    case RecurYearlyOnWeekday:
        frequency = "FREQ=YEARLY;";
        byDay = formatted("BYDAY=", index, false) + dayCodes(mask);
        byMonth = fields.Month;
        break;
    case RecurMonthlyOnDate:
        frequency = "FREQ=MONTHLY;";
        byMonthDay = fields.Day;
        break;
    case RecurMonthlyOnWeekday:
        frequency = "FREQ=MONTHLY;";
        if (mask != 0)
            byDay = formatted("BYDAY=", index, false) + dayCodes(mask);
        break;
    case RecurWeekly:
        frequency = "FREQ=WEEKLY;";
        if (mask != 0)
            byDay = "BYDAY=" + dayCodes(mask);
        break;
    case RecurDaily: frequency = "FREQ=DAILY;"; break;
    case RecurEveryWeekday:
        // An empty BYDAY is no rule at all; a record that names no days
        // still means Monday to Friday.
        frequency = "FREQ=WEEKLY;";
        byDay = "BYDAY=" + dayCodes(mask != 0 ? mask : kMondayToFriday);
        break;
    }
    // The daily interval needs no semicolon because nothing follows it: that kind sets no BYDAY,
    // BYMONTHDAY or BYMONTH. Every-weekday series get no INTERVAL, which in a rule means 1.
    if (recurType == RecurDaily)
        intervalPart = formatted("INTERVAL=", interval, false);
    else if (recurType != RecurEveryWeekday)
        intervalPart = formatted("INTERVAL=", interval);

    std::string rule = frequency;
    // Another EndType adds neither part, which makes the series endless.
    if (fields.EndType == 1)
        rule += untilPart(fields, recurType);
    else if (fields.EndType == 0)
        rule += formatted("COUNT=", fields.Occurrences);
    rule += intervalPart;
    if (!byDay.empty())
        rule += byDay + ";";
    if (byMonthDay != 0)
        rule += formatted("BYMONTHDAY=", byMonthDay);
    if (byMonth != 0)
        rule += formatted("BYMONTH=", byMonth);
    // A weekly series on Monday and Wednesday, every 2 weeks, 10 times, ends here as
    // "FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE".
    if (!rule.empty() && rule.back() == ';')
        rule.pop_back();
    return rule;
}

} // namespace qp::engine
