// Date-range texts: parsing, conversion and the range test.
#include "engine/checks/date_range.h"

#include <limits>

#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Reads a range text from left to right. A number is the decimal digits at
// the cursor (0 when there are none); values beyond nine digits are held at
// 999,999,999, which no date field reaches.
class RangeCursor {
public:
    explicit RangeCursor(std::string_view text) : text_(text) {}

    int number() {
        long long value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (value < 999'999'999)
                value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        return static_cast<int>(value < 999'999'999 ? value : 999'999'999);
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Moves past the next `c`; false when there is none.
    bool skipPast(char c) {
        std::size_t at = text_.find(c, pos_);
        if (at == std::string_view::npos)
            return false;
        pos_ = at + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Month "/" day "/" year, then optionally ":" hour and ":" minute. False
// when a "/" is missing: the fields not reached keep their values.
bool readRangeEnd(RangeCursor &cursor, RangeEnd &end) {
    end.month = cursor.number();
    if (!cursor.take('/'))
        return false;
    end.day = cursor.number();
    if (!cursor.take('/'))
        return false;
    end.year = cursor.number();
    if (cursor.take(':')) {
        end.hour = cursor.number();
        if (cursor.take(':'))
            end.minute = cursor.number();
    }
    return true;
}

RangeEnd calendarDay(std::uint64_t ticks, int hour, int minute) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(ticks), &st))
        return RangeEnd{};
    return RangeEnd{st.wMonth, st.wDay, st.wYear, hour, minute};
}

} // namespace

ParsedDateRange ParseDateRange(std::string_view text, std::uint64_t nowTicks) {
    ParsedDateRange range;
    range.end.hour = 23;
    range.end.minute = 59;

    if (text.empty()) {
        range.start = RangeEnd{1, 1, 1601, 0, 0};
        range.end = RangeEnd{1, 1, 2100, 23, 59};
        return range;
    }

    // An open end: "start+" runs to the end of 2037, "end-" from 1980 on.
    std::string rewritten;
    if (text.back() == '+') {
        std::string_view start = text.substr(0, text.size() - 1);
        rewritten.assign(start);
        if (start.find(':') == std::string_view::npos)
            rewritten.append(":00:00");
        rewritten.append("-12/31/2037:23:59");
        text = rewritten;
    } else if (text.back() == '-') {
        std::string_view end = text.substr(0, text.size() - 1);
        rewritten.assign("01/01/1980:00:00-");
        rewritten.append(end);
        if (end.find(':') == std::string_view::npos)
            rewritten.append(":00:00");
        text = rewritten;
    }

    // A number of days from today.
    if (text.front() == '+' || text.front() == '-') {
        RangeCursor cursor(text.substr(1));
        const long long days = cursor.number();
        if (days <= 0) {
            range.refusal = "the number of days must be 1 or more";
            return range;
        }
        // A day beyond the last FILETIME has no calendar date: such an end
        // stays invalid (and the range is refused for it), such a start is
        // the first day of 1601.
        constexpr std::uint64_t kLastTicks = std::numeric_limits<std::int64_t>::max();
        const bool representable = static_cast<std::uint64_t>(days) <= kLastTicks / platform::kTicksPerDay;
        const std::uint64_t span =
            representable ? static_cast<std::uint64_t>(days) * platform::kTicksPerDay : kLastTicks;
        if (text.front() == '+') {
            range.start = calendarDay(nowTicks, 0, 0);
            range.end = nowTicks <= kLastTicks - span ? calendarDay(nowTicks + span, 23, 59) : RangeEnd{};
        } else {
            range.start = span < nowTicks ? calendarDay(nowTicks - span, 0, 0) : RangeEnd{1, 1, 1601, 0, 0};
            range.end = RangeEnd{1, 1, 2100, 23, 59};
        }
        return range;
    }

    RangeCursor cursor(text);
    if (readRangeEnd(cursor, range.start) && cursor.skipPast('-'))
        (void)readRangeEnd(cursor, range.end);
    return range;
}

std::uint64_t rangeEndTicks(const RangeEnd &end) {
    auto fits = [](int value) { return value >= 0 && value <= 0xFFFF; };
    if (!fits(end.month) || !fits(end.day) || !fits(end.year) || !fits(end.hour) || !fits(end.minute))
        return 0;
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(end.year);
    st.wMonth = static_cast<std::uint16_t>(end.month);
    st.wDay = static_cast<std::uint16_t>(end.day);
    st.wHour = static_cast<std::uint16_t>(end.hour);
    st.wMinute = static_cast<std::uint16_t>(end.minute);
    FILETIME ft;
    if (!platform::systemTimeToFileTime(st, &ft))
        return 0;
    return platform::toTicks(ft);
}

DateRange dateRangeFromText(std::string_view text, std::uint64_t nowTicks) {
    ParsedDateRange parsed = ParseDateRange(text, nowTicks);
    DateRange range;
    range.start = rangeEndTicks(parsed.start);
    range.end = rangeEndTicks(parsed.end);
    if (!parsed.refusal.empty())
        range.refusal = parsed.refusal;
    else if (range.end == 0)
        range.refusal = "it has no valid end date (a range from a date on is written \"M/D/Y+\")";
    if (range.refused()) {
        range.start = rangeEndTicks(RangeEnd{1, 1, 2100, 23, 59});
        range.end = rangeEndTicks(RangeEnd{1, 1, 1980, 0, 0});
    }
    return range;
}

bool DateInRange(const FILETIME &date, std::string_view rangeText, bool ignoreDates, std::uint64_t nowTicks) {
    if (ignoreDates)
        return true;
    return dateRangeFromText(rangeText, nowTicks).contains(platform::toTicks(date));
}

} // namespace qp::engine
