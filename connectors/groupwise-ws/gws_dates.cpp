// GroupWise date values.
#include "connectors/groupwise-ws/gws_dates.h"

#include <cstdint>
#include <string>

#include "platform/filetime.h"

namespace qp::gws {

namespace {

// The number at the start of `text` as atoi reads it (blanks, a sign,
// digits), kept within a range no field can reach, so that a long run of
// digits is refused by the conversion rather than wrapping into range.
int leadingNumber(std::string_view text) {
    // Blanks are skipped only before the sign; one after it ends the number, so "- 5" gives 0.
    // Text without digits also gives 0.
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    long value = 0;
    // Past the cap digits are still stepped over but no longer added: the last one taken turns
    // 999,999 into at most 9,999,999, which fits an int.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        if (value < 1'000'000)
            value = value * 10 + (text[at] - '0');
    return static_cast<int>(negative ? -value : value);
}

// The number at 1-based positions `first` to `last` of `text` (0 when the
// text is shorter).
int numberAt(std::string_view text, std::size_t first, std::size_t last) {
    if (text.size() < first)
        return 0;
    // substr stops at the end of the text, so a field cut short is read from the digits that are
    // there.
    return leadingNumber(text.substr(first - 1, last - first + 1));
}

// A separator that was not found gives an empty text, which leadingNumber reads as 0.
std::string_view after(std::string_view text, std::size_t position) {
    return position == std::string_view::npos ? std::string_view() : text.substr(position + 1);
}

} // namespace

int ParseGwsDate(std::string_view text, FILETIME &out, bool *dateOnly) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool onlyDate = false;
    const std::size_t firstDash = text.find('-');
    // One "-" anywhere selects the dashed form, whose fields end where leadingNumber meets a
    // non-digit: "2021-07-04" gives 2021, then 7 from "07-04", then 4.
    if (firstDash != std::string_view::npos) {
        const std::size_t secondDash = text.find('-', firstDash + 1);
        if (secondDash == std::string_view::npos)
            return 0;
        year = leadingNumber(text);
        month = leadingNumber(after(text, firstDash));
        day = leadingNumber(after(text, secondDash));
        // Each search starts behind the previous separator, so hour, minute and second are found
        // in order; a part that is missing stays 0.
        const std::size_t t = text.find('T', secondDash + 1);
        if (t != std::string_view::npos) {
            hour = leadingNumber(after(text, t));
            const std::size_t colon = text.find(':', t + 1);
            if (colon != std::string_view::npos) {
                minute = leadingNumber(after(text, colon));
                const std::size_t colon2 = text.find(':', colon + 1);
                if (colon2 != std::string_view::npos)
                    second = leadingNumber(after(text, colon2));
            }
        } else {
            hour = 12;
            onlyDate = true;
        }
    } else {
        // Fixed columns: "20210704T0830" gives 2021, 7, 4, 8 and 30. Column 9, the "T", is skipped
        // without being looked at.
        year = numberAt(text, 1, 4);
        month = numberAt(text, 5, 6);
        day = numberAt(text, 7, 8);
        hour = numberAt(text, 10, 11);
        minute = numberAt(text, 12, 13);
    }
    // Fields that could not be read are 0, so an empty text is refused here by its year.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return 0;
    SYSTEMTIME fields{};
    fields.wYear = static_cast<std::uint16_t>(year);
    fields.wMonth = static_cast<std::uint16_t>(month);
    fields.wDay = static_cast<std::uint16_t>(day);
    fields.wHour = static_cast<std::uint16_t>(hour);
    fields.wMinute = static_cast<std::uint16_t>(minute);
    fields.wSecond = static_cast<std::uint16_t>(second);
    // Converted into a local first, so that a refused date cannot touch the caller's value.
    FILETIME value{};
    if (!platform::systemTimeToFileTime(fields, &value))
        return 0;
    out = value;
    if (dateOnly)
        *dateOnly = onlyDate;
    return 1;
}

} // namespace qp::gws
