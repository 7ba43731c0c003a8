// Header dates: normalising the text, finding day, month, year, time and
// zone in it, and converting the result to UTC.
#include "engine/services/mime_date.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "engine/services/time_conversion.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Longer texts are cut before they are read.
constexpr std::size_t kMaxDateText = 250;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct ZoneName {
    std::string_view name;
    int minutesToUtc;
};

// Zone names with the minutes to add to reach UTC, tried in this order.
// "UTC" is "UT" written out, which mailers use as often.
constexpr ZoneName kZoneNames[] = {{"GMT", 0},   {"UT", 0},    {"UTC", 0},   {"EST", 300}, {"EDT", 240}, {"CST", 360},
                                   {"CDT", 300}, {"MDT", 360}, {"MST", 420}, {"PDT", 420}, {"PST", 480}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
struct Number {
    int value;
    std::size_t end; // just past the digits
};

// The unsigned decimal number whose digits start at `pos`; nullopt when no
// digit stands there. Long digit runs are read whole but their value stops
// growing, so they stay out of range instead of overflowing.
std::optional<Number> numberAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !isDigit(text[pos]))
        return std::nullopt;
    int value = 0;
    std::size_t i = pos;
    for (; i < text.size() && isDigit(text[i]); ++i)
        if (value < 100'000'000)
            value = value * 10 + (text[i] - '0');
    return Number{value, i};
}

// 1..12 for a word that begins with a month abbreviation (any case), else 0.
int monthNumber(std::string_view word) {
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (startsWithNoCase(word, kMonths[i]))
            return int(i) + 1;
    return 0;
}

// Two-digit years as RFC 5322 reads them: 00-49 are 20xx, 50-99 19xx; a
// three-digit year (a year counted from 1900) adds 1900.
int widenYear(int year) {
    if (year < 50)
        return 2000 + year;
    if (year < 1000)
        return 1900 + year;
    return year;
}

// Tabs, CR and LF become blanks, runs of blanks one blank, and blanks at
// both ends go.
std::string collapseBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > pos)
            words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

// A mailbox line's date after "Eudora-" and its four-character day name:
// month, day, time, year ("Jun 11 10:30:40 2002") becomes day, month, year,
// time. Empty when the text has fewer than three blanks.
std::string reorderEudoraDate(std::string_view rest) {
    std::string text = collapseBlanks(rest);
    std::size_t b1 = text.find(' ');
    std::size_t b2 = b1 == std::string::npos ? b1 : text.find(' ', b1 + 1);
    std::size_t b3 = b2 == std::string::npos ? b2 : text.find(' ', b2 + 1);
    if (b3 == std::string::npos)
        return {};
    std::string w1 = text.substr(0, b1), w2 = text.substr(b1 + 1, b2 - b1 - 1), w3 = text.substr(b2 + 1, b3 - b2 - 1);
    return w2 + " " + w1 + " " + text.substr(b3 + 1) + " " + w3;
}

// Text without its parenthesised comments (nested ones too).
std::string withoutComments(std::string_view text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out;
}

// The numeric offset after a sign at `sign`: "+0200", "-0330", "-600"
// (hours 6), "+05:30", "-3". Minutes to add to reach UTC; nullopt when the
// hours or minutes are out of range.
std::optional<int> numericZone(std::string_view text, std::size_t sign) {
    std::size_t pos = sign + 1;
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && isDigit(text[pos]) && digits < 4) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    int hours = value, minutes = 0;
    if (digits > 2) {
        hours = value / 100;
        minutes = value % 100;
    } else if (pos < text.size() && text[pos] == ':') {
        if (auto m = numberAt(text, pos + 1))
            minutes = m->value;
    }
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    int offset = hours * 60 + minutes;
    return text[sign] == '+' ? -offset : offset;
}

// The zone in the text that follows the date and time: a numeric offset
// ("+" before "-", as a comment may hold a dash) outside comments, else the
// first zone name of the list that stands as a word anywhere in it.
void readZone(std::string_view zoneText, MimeDateFields &fields) {
    const std::string plain = withoutComments(zoneText);
    for (char sign : {'+', '-'}) {
        for (std::size_t pos = plain.find(sign); pos != std::string::npos; pos = plain.find(sign, pos + 1)) {
            if (pos + 1 < plain.size() && isDigit(plain[pos + 1])) {
                std::optional<int> minutes = numericZone(plain, pos);
                if (minutes) {
                    fields.zoneKnown = true;
                    fields.zoneMinutes = *minutes;
                }
                return;
            }
        }
    }
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < zoneText.size();) {
        if (!isLetter(zoneText[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < zoneText.size() && isLetter(zoneText[end]))
            ++end;
        words.push_back(zoneText.substr(pos, end - pos));
        pos = end;
    }
    for (const ZoneName &zone : kZoneNames) {
        for (std::string_view word : words) {
            if (equalsNoCase(word, zone.name)) {
                fields.zoneKnown = true;
                fields.zoneMinutes = zone.minutesToUtc;
                return;
            }
        }
    }
}

// A time word "10:30:40", "2:32", "10:30:40+0200": hour, minute and, when
// a second ":" follows, second. Returns what follows the time in the word
// (a zone written against it), or nullopt when the word is not a time.
std::optional<std::string_view> readTime(std::string_view word, MimeDateFields &fields) {
    std::optional<Number> hour = numberAt(word, 0);
    if (!hour || hour->end >= word.size() || word[hour->end] != ':')
        return std::nullopt;
    fields.hour = hour->value;
    std::size_t pos = hour->end + 1;
    fields.minute = 0;
    if (std::optional<Number> minute = numberAt(word, pos)) {
        fields.minute = minute->value;
        pos = minute->end;
        if (pos < word.size() && word[pos] == ':') {
            ++pos;
            if (std::optional<Number> second = numberAt(word, pos)) {
                fields.second = second->value;
                pos = second->end;
            }
        }
    }
    return word.substr(pos);
}

// The words after the date: the time (the first word that begins with
// digits and a ":"), the year when `year` is not null (the first other word
// that begins with a digit: in the ctime form it follows the time), and the
// zone text (everything else, with what follows the time in its word).
// False when a year is wanted and none is there.
bool readTail(std::string_view tail, MimeDateFields &fields, int *year) {
    std::string zoneText;
    bool haveTime = false;
    bool haveYear = year == nullptr;
    for (std::string_view word : splitWords(tail)) {
        if (!haveTime && isDigit(word[0]) && word.find(':') != std::string_view::npos) {
            if (std::optional<std::string_view> rest = readTime(word, fields)) {
                haveTime = true;
                zoneText += ' ';
                zoneText += *rest;
                continue;
            }
        }
        if (!haveYear && isDigit(word[0])) {
            *year = numberAt(word, 0)->value;
            haveYear = true;
            continue;
        }
        zoneText += ' ';
        zoneText += word;
    }
    if (!haveYear)
        return false;
    // Without a time the zone is not read: a date alone is a local day.
    if (haveTime)
        readZone(zoneText, fields);
    return true;
}

} // namespace

std::optional<MimeDateFields> readMimeDate(std::string_view input) {
    MimeDateFields fields;
    if (startsWithNoCase(input, "NOMOD:")) {
        fields.keepAsWritten = true;
        input.remove_prefix(6);
    }
    input = input.substr(0, kMaxDateText);

    std::string text;
    if (input.substr(0, 7) == "Eudora-") {
        // "Eudora-" and a day name with its blank: 11 characters.
        if (input.size() < 11)
            return std::nullopt;
        text = reorderEudoraDate(input.substr(11));
        if (text.empty())
            return std::nullopt;
    }
    text = collapseBlanks(text.empty() ? input : std::string_view(text));

    // A leading day name ("Tue, ", "Tuesday ", "Di., ") goes.
    if (!text.empty() && isLetter(text[0]) && monthNumber(text) == 0) {
        std::size_t pos = 0;
        while (pos < text.size() && isLetter(text[pos]))
            ++pos;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',' || text[pos] == ';' || text[pos] == '.'))
            ++pos;
        text.erase(0, pos);
    }
    // Month first ("Jun 11 2002 10:30:40", "Jun 11 10:30:40 2002"): the
    // first two words change places.
    if (!text.empty() && isLetter(text[0])) {
        std::size_t b1 = text.find(' ');
        if (b1 == std::string::npos)
            return std::nullopt;
        std::size_t b2 = text.find(' ', b1 + 1);
        std::string first = text.substr(0, b1);
        std::string second = text.substr(b1 + 1, b2 == std::string::npos ? std::string::npos : b2 - b1 - 1);
        std::string rest = b2 == std::string::npos ? std::string() : text.substr(b2);
        text = second + " " + first + rest;
    }

    const std::string_view view = text;
    const std::string_view head = view.substr(0, view.find(' '));
    const auto count = [&](char c) { return std::count(head.begin(), head.end(), c); };
    std::optional<Number> first = numberAt(view, 0);
    if (!first)
        return std::nullopt;

    bool yearFirst = false;
    char separator = 0;
    if (count('/') == 2)
        separator = '/';
    else if (count('/') == 0 && count('.') == 2)
        separator = '.';
    else if (count('-') == 2 && first->value >= 1000)
        separator = '-';

    if (separator) {
        // Numeric forms: x/y/z, x.y.z (dotted: day first), yyyy-mm-dd.
        std::size_t s1 = view.find(separator);
        std::size_t s2 = view.find(separator, s1 + 1);
        std::optional<Number> y = numberAt(view, s1 + 1);
        std::optional<Number> z = numberAt(view, s2 + 1);
        if (!y || !z)
            return std::nullopt;
        const int x = first->value;
        if (x >= 1000) {
            yearFirst = true;
            fields.year = x;
            fields.month = y->value;
            fields.day = z->value;
        } else if (x > 12 || separator == '.') {
            fields.day = x;
            fields.month = y->value;
            fields.year = z->value;
        } else {
            fields.month = x;
            fields.day = y->value;
            fields.year = z->value;
        }
        std::size_t tailStart = z->end;
        // "2002-12-25T10:30:00"
        if (tailStart + 1 < view.size() && (view[tailStart] == 'T' || view[tailStart] == 't') &&
            isDigit(view[tailStart + 1]))
            ++tailStart;
        if (!readTail(view.substr(tailStart), fields, nullptr))
            return std::nullopt;
    } else {
        // Word form: day, month word or number, then year, time and zone in
        // any of the orders mail uses.
        fields.day = first->value;
        std::size_t pos = first->end;
        while (pos < view.size() &&
               (view[pos] == ' ' || view[pos] == '-' || view[pos] == '/' || view[pos] == '.' || view[pos] == ','))
            ++pos;
        std::size_t monthEnd = pos;
        if (pos < view.size() && isLetter(view[pos])) {
            while (monthEnd < view.size() && isLetter(view[monthEnd]))
                ++monthEnd;
            // A month word that is not in the list gives January.
            fields.month = std::max(1, monthNumber(view.substr(pos, monthEnd - pos)));
        } else if (std::optional<Number> month = numberAt(view, pos)) {
            fields.month = month->value;
            monthEnd = month->end;
        } else {
            return std::nullopt;
        }
        pos = monthEnd;
        if (pos < view.size() && (view[pos] == '-' || view[pos] == '/' || view[pos] == '.'))
            ++pos;
        if (!readTail(view.substr(pos), fields, &fields.year))
            return std::nullopt;
    }

    // "12 25 2002", "2002-25-12": a month that can only be a day.
    if ((separator == 0 || separator == '-') && fields.month >= 13 && fields.month <= 31 && fields.day <= 12)
        std::swap(fields.month, fields.day);
    if (!yearFirst)
        fields.year = widenYear(fields.year);

    if (fields.day == 0)
        fields.day = 1;
    if (fields.month < 1 || fields.month > 12 || fields.day > 31 || fields.hour > 23 || fields.minute > 59)
        return std::nullopt;
    if (fields.second > 59)
        fields.second = 0;
    return fields;
}

bool parseMimeDate(std::string_view text, FILETIME &date, DaylightState &state, const MimeDateOptions &options,
                   const TimeZoneDatabase &database) {
    std::optional<MimeDateFields> fields = readMimeDate(text);
    if (!fields)
        return false;
    SYSTEMTIME written{};
    written.wYear = static_cast<std::uint16_t>(fields->year);
    written.wMonth = static_cast<std::uint16_t>(fields->month);
    written.wDay = static_cast<std::uint16_t>(fields->day);
    written.wHour = static_cast<std::uint16_t>(fields->hour);
    written.wMinute = static_cast<std::uint16_t>(fields->minute);
    written.wSecond = static_cast<std::uint16_t>(fields->second);
    FILETIME time;
    // Also refuses a day the month does not have (30 February).
    if (fields->year > 30827 || !platform::systemTimeToFileTime(written, &time))
        return false;
    if (fields->keepAsWritten) {
        date = time;
        return true;
    }
    if (!fields->zoneKnown) {
        date = jobLocalToUtc(state, time, options.zone, database);
        return true;
    }
    time = offsetByMinutes(time, fields->zoneMinutes);
    if (options.d170 && !dateIsDaylight(state, time, nullptr, options.zone, database))
        time = offsetByMinutes(time, std::abs(options.zone.daylightBias));
    date = time;
    return true;
}

} // namespace qp::engine
