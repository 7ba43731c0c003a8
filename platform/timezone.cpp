// The machine's time zone as Windows-style rules, and conversions with them.
//
// A zone's rules come from the POSIX TZ text at the end of its tzfile (RFC
// 8536), which describes the yearly pattern in force from the file's last
// explicit transition on. The POSIX form is richer than the Windows one in
// two ways that we map here, as Windows itself does where it can:
//   - "negative daylight saving" (Europe/Dublin: "IST-1GMT0,M10.5.0,M3.5.0/1"
//     says winter GMT is the daylight season). Windows calls the season with
//     the smaller UTC offset standard, so the two seasons swap.
//   - transition times outside 0..23 hours ("M3.5.0/-1", "M9.1.6/24",
//     "M3.4.4/50"), see systemTimeFromPosixRule.
// What the mapping cannot hold, and what a zone's table does beyond its
// footer's yearly rule (Morocco's Ramadan changes), is measured against the
// zone's own data and kept with the rules as departures (addDepartures).
#include "platform/timezone.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/filetime.h"
#include "platform/log_sink.h"
#include "platform/windows_zone_map.h"

namespace qp::platform {

namespace {

// A tzfile larger than this is not a tzfile (the largest in tzdata is a few
// kilobytes).
constexpr std::size_t kMaxTzfileBytes = 1 << 20;
// tzdata.zi, read for link names, is about 100 KB.
constexpr std::size_t kMaxLinkFileBytes = 4 << 20;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kTicksPerMinuteSigned = std::int64_t(kTicksPerMinute);

std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// "Now" for choosing the rules in force: the platform clock, so a test that
// fixes the clock fixes the rules too.
std::int64_t nowUnixSeconds() { return unixSecondsFromTicks(clock().nowTicks()); }

// ---------------------------------------------------------------------------
// POSIX TZ rules

// "Mm.w.d/time": month 1..12, week 1..5 (5 = last), weekday 0..6 (Sunday 0),
// time in seconds of local wall-clock time, -167..167 hours (RFC 8536).
struct PosixTransition {
    int month = 0;
    int week = 0;
    int weekday = 0;
    std::int32_t timeSeconds = 2 * 3600;
};

struct PosixZone {
    std::string standardAbbreviation;
    std::int32_t standardUtcOffset = 0; // seconds east of UTC
    bool hasDaylight = false;
    std::string daylightAbbreviation;
    std::int32_t daylightUtcOffset = 0;
    PosixTransition daylightStart; // in standard time
    PosixTransition daylightEnd;   // in daylight time
};

class PosixParser {
public:
    explicit PosixParser(std::string_view text) : text_(text) {}

    Result<PosixZone> parse() {
        PosixZone zone;
        if (!abbreviation(zone.standardAbbreviation))
            return fail("expected a zone abbreviation (3 or more letters, or <...>)");
        std::int32_t posixOffset = 0;
        if (!clockTime(posixOffset, 24))
            return fail("expected the standard time's offset from UTC");
        zone.standardUtcOffset = -posixOffset; // POSIX counts west of UTC as positive
        if (atEnd())
            return zone;

        zone.hasDaylight = true;
        if (!abbreviation(zone.daylightAbbreviation))
            return fail("expected the daylight time's abbreviation");
        zone.daylightUtcOffset = zone.standardUtcOffset + 3600;
        if (!atEnd() && peek() != ',') {
            if (!clockTime(posixOffset, 24))
                return fail("expected the daylight time's offset from UTC");
            zone.daylightUtcOffset = -posixOffset;
        }
        if (atEnd()) {
            // No rule given: POSIX leaves it to the implementation; glibc and
            // tzcode use the United States' rule, and so do we.
            zone.daylightStart = {3, 2, 0, 2 * 3600};
            zone.daylightEnd = {11, 1, 0, 2 * 3600};
            return zone;
        }
        if (!consume(','))
            return fail("expected ',' before the daylight time's start rule");
        if (Status s = transition(zone.daylightStart); !s)
            return s;
        if (!consume(','))
            return fail("expected ',' before the daylight time's end rule");
        if (Status s = transition(zone.daylightEnd); !s)
            return s;
        if (!atEnd())
            return fail("unexpected text after the rules");
        return zone;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool consume(char c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    static bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    Status fail(const std::string &what) const {
        return Status::failure("POSIX TZ rule \"" + std::string(text_) + "\": " + what + " at offset " +
                               std::to_string(pos_));
    }

    bool abbreviation(std::string &out) {
        std::size_t start = pos_;
        if (consume('<')) {
            while (!atEnd() && (isAlpha(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-'))
                ++pos_;
            std::size_t end = pos_;
            if (!consume('>') || end - start - 1 < 3) {
                pos_ = start;
                return false;
            }
            out.assign(text_.substr(start + 1, end - start - 1));
            return true;
        }
        while (!atEnd() && isAlpha(peek()))
            ++pos_;
        if (pos_ - start < 3) {
            pos_ = start;
            return false;
        }
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Up to `maxDigits` digits, at least one.
    bool number(int &out, int maxDigits) {
        int digits = 0;
        out = 0;
        while (!atEnd() && isDigit(peek()) && digits < maxDigits) {
            out = out * 10 + (peek() - '0');
            ++pos_;
            ++digits;
        }
        return digits > 0 && !(isDigit(peek()));
    }

    // [+-]hh[:mm[:ss]] with hh <= maxHours, in seconds.
    bool clockTime(std::int32_t &seconds, int maxHours) {
        int sign = 1;
        if (consume('-'))
            sign = -1;
        else
            consume('+');
        int hours = 0, minutes = 0, secs = 0;
        if (!number(hours, 3) || hours > maxHours)
            return false;
        if (consume(':')) {
            if (!number(minutes, 2) || minutes > 59)
                return false;
            if (consume(':') && (!number(secs, 2) || secs > 59))
                return false;
        }
        seconds = sign * (hours * 3600 + minutes * 60 + secs);
        return true;
    }

    Status transition(PosixTransition &out) {
        if (peek() == 'J' || isDigit(peek()))
            return fail("Julian-day rules (Jn, n) have no Windows equivalent and are not supported");
        if (!consume('M'))
            return fail("expected a rule of the form Mm.w.d");
        if (!number(out.month, 2) || out.month < 1 || out.month > 12)
            return fail("month must be 1..12");
        if (!consume('.') || !number(out.week, 1) || out.week < 1 || out.week > 5)
            return fail("week must be 1..5");
        if (!consume('.') || !number(out.weekday, 1) || out.weekday > 6)
            return fail("weekday must be 0..6");
        out.timeSeconds = 2 * 3600;
        if (consume('/') && !clockTime(out.timeSeconds, 167))
            return fail("transition time must be -167..167 hours");
        return Status::success();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Seconds to minutes, rounded to the nearest minute (Windows biases are
// whole minutes; no zone in use today has seconds in its offset).
std::int32_t minutesFromSeconds(std::int32_t seconds) {
    return std::int32_t(floorDivide(std::int64_t(seconds) + 30, 60));
}

// A POSIX transition as a Windows yearly rule. Windows holds the time of day
// in 0..23 hours, so a time outside that range is mapped:
//   - exactly 24:00 (Chile's "M9.1.6/24", Egypt's "M10.5.4/24") becomes
//     23:59:59.999 on the same day, which is how Windows itself writes these
//     zones: exact to the millisecond in every year.
//   - any other time moves to the day it falls on: the weekday shifts by
//     the whole days, the time keeps the rest ("M3.5.0/-1" becomes the last
//     Saturday at 23:00, "M3.4.4/26" the fourth Friday at 02:00). "The day
//     after the n-th Thursday" is not always "the n-th Friday", so the
//     occurrence (1..4, or 5 for the last) is the one that names the right
//     day in most years: the month starts on each weekday equally often, so
//     we count over the seven ways it can start (with the month's length in
//     a common year). "Two days after the fourth Thursday" of a 31-day month
//     is the last Saturday in six of them, the fourth in five. In the other
//     years the transition is a week off; Windows' own rules for these zones
//     make the same kind of choice.

// The day of the month of the `occurrence`-th (5: last) `weekday` in a
// month of `length` days whose first day is `firstWeekday`.
int dayOfOccurrence(int occurrence, int weekday, int firstWeekday, int length) {
    int day = 1 + (weekday - firstWeekday + 7) % 7 + 7 * (occurrence - 1);
    while (day > length)
        day -= 7;
    return day;
}

// How many of the seven ways a month can start give the POSIX transition
// (week, weekday, shifted by dayShift days) the day that Windows' rule
// (occurrence, windowsWeekday) names.
int yearsNamedRight(int month, int week, int weekday, std::int64_t dayShift, int occurrence, int windowsWeekday) {
    const int length = int(daysInMonth(2001, unsigned(month)));
    int count = 0;
    for (int firstWeekday = 0; firstWeekday < 7; ++firstWeekday) {
        const std::int64_t day = dayOfOccurrence(week, weekday, firstWeekday, length) + dayShift;
        if (day >= 1 && day <= length && day == dayOfOccurrence(occurrence, windowsWeekday, firstWeekday, length))
            ++count;
    }
    return count;
}

SYSTEMTIME systemTimeFromPosixRule(const PosixTransition &t) {
    SYSTEMTIME st{};
    st.wMonth = std::uint16_t(t.month);
    if (t.timeSeconds == kSecondsPerDay) {
        st.wDayOfWeek = std::uint16_t(t.weekday);
        st.wDay = std::uint16_t(t.week);
        st.wHour = 23;
        st.wMinute = 59;
        st.wSecond = 59;
        st.wMilliseconds = 999;
        return st;
    }
    const std::int64_t dayShift = floorDivide(t.timeSeconds, kSecondsPerDay);
    const std::int64_t secondOfDay = t.timeSeconds - dayShift * kSecondsPerDay;
    const std::int64_t restDays = dayShift - floorDivide(dayShift, 7) * 7; // 0..6
    const int windowsWeekday = int((t.weekday + restDays) % 7);
    // The POSIX week where it is as good as any other.
    int occurrence = t.week;
    if (dayShift != 0) {
        int best = yearsNamedRight(t.month, t.week, t.weekday, dayShift, t.week, windowsWeekday);
        for (int candidate = 1; candidate <= 5; ++candidate) {
            const int named = yearsNamedRight(t.month, t.week, t.weekday, dayShift, candidate, windowsWeekday);
            if (named > best) {
                best = named;
                occurrence = candidate;
            }
        }
    }
    st.wDayOfWeek = std::uint16_t(windowsWeekday);
    st.wDay = std::uint16_t(occurrence);
    st.wHour = std::uint16_t(secondOfDay / 3600);
    st.wMinute = std::uint16_t(secondOfDay / 60 % 60);
    st.wSecond = std::uint16_t(secondOfDay % 60);
    return st;
}

ZoneRules zoneRulesFromPosixZone(const PosixZone &zone) {
    ZoneRules rules;
    if (!zone.hasDaylight) {
        rules.bias = -minutesFromSeconds(zone.standardUtcOffset);
        rules.standardName = zone.standardAbbreviation;
        rules.daylightName = zone.standardAbbreviation;
        return rules;
    }
    // Windows' standard season is the one with the smaller UTC offset.
    const bool negativeDaylight = zone.daylightUtcOffset < zone.standardUtcOffset;
    const std::int32_t standardOffset = negativeDaylight ? zone.daylightUtcOffset : zone.standardUtcOffset;
    const std::int32_t daylightOffset = negativeDaylight ? zone.standardUtcOffset : zone.daylightUtcOffset;
    // The POSIX start rule's time is in POSIX standard time, which is the
    // season then ending; likewise Windows gives each rule in the time then
    // ending. So swapping the seasons swaps the rules and keeps their times.
    const PosixTransition &daylightStart = negativeDaylight ? zone.daylightEnd : zone.daylightStart;
    const PosixTransition &standardStart = negativeDaylight ? zone.daylightStart : zone.daylightEnd;
    rules.bias = -minutesFromSeconds(standardOffset);
    rules.standardBias = 0;
    rules.daylightBias = minutesFromSeconds(standardOffset) - minutesFromSeconds(daylightOffset);
    rules.daylightDate = systemTimeFromPosixRule(daylightStart);
    rules.standardDate = systemTimeFromPosixRule(standardStart);
    rules.standardName = negativeDaylight ? zone.daylightAbbreviation : zone.standardAbbreviation;
    rules.daylightName = negativeDaylight ? zone.standardAbbreviation : zone.daylightAbbreviation;
    return rules;
}

// ---------------------------------------------------------------------------
// TZif files (RFC 8536), parsed from bytes; every count and index is checked
// against the bytes present before it is used.

struct TzifData;
// Measures where `rules` depart from the zone's own data (a tzfile's table,
// its footer rule, or either alone) and keeps what the report names.
void addDepartures(ZoneRules &rules, const TzifData *table, const PosixZone *footer, std::int64_t nowSeconds);

struct TzifType {
    std::int32_t utcOffset = 0; // seconds east of UTC
    bool isDaylight = false;
    std::string abbreviation;
};

struct TzifData {
    std::vector<std::int64_t> transitions; // UTC seconds, ascending
    std::vector<std::uint8_t> transitionTypes;
    std::vector<TzifType> types;
    bool hasFooter = false; // version 2 and later
    std::string footer;     // POSIX TZ text, may be empty
};

struct TzifHeader {
    char version = 0;
    std::uint64_t isUtcCount = 0, isStdCount = 0, leapCount = 0, timeCount = 0, typeCount = 0, charCount = 0;
};

constexpr std::size_t kTzifHeaderBytes = 44;

std::uint32_t readBigEndian32(const unsigned char *p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t readBigEndian64(const unsigned char *p) {
    return (std::uint64_t(readBigEndian32(p)) << 32) | readBigEndian32(p + 4);
}

Result<TzifHeader> readTzifHeader(std::string_view bytes, std::size_t offset) {
    if (bytes.size() < offset || bytes.size() - offset < kTzifHeaderBytes)
        return Result<TzifHeader>::failure("tzfile is truncated in its header");
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    if (std::memcmp(p, "TZif", 4) != 0)
        return Result<TzifHeader>::failure("not a tzfile (no \"TZif\" magic)");
    TzifHeader h;
    h.version = char(p[4]);
    if (h.version != 0 && (h.version < '2' || h.version > '9'))
        return Result<TzifHeader>::failure("tzfile has an unknown version byte");
    h.isUtcCount = readBigEndian32(p + 20);
    h.isStdCount = readBigEndian32(p + 24);
    h.leapCount = readBigEndian32(p + 28);
    h.timeCount = readBigEndian32(p + 32);
    h.typeCount = readBigEndian32(p + 36);
    h.charCount = readBigEndian32(p + 40);
    if (h.typeCount == 0 || h.typeCount > 256)
        return Result<TzifHeader>::failure("tzfile has " + std::to_string(h.typeCount) +
                                           " local time types (1..256 allowed)");
    if (h.charCount == 0)
        return Result<TzifHeader>::failure("tzfile has no abbreviation characters");
    if ((h.isUtcCount != 0 && h.isUtcCount != h.typeCount) || (h.isStdCount != 0 && h.isStdCount != h.typeCount))
        return Result<TzifHeader>::failure("tzfile's standard/UT indicator counts do not match its types");
    return h;
}

// Bytes of a data block; the counts are 32-bit, so this cannot overflow.
std::uint64_t tzifBlockBytes(const TzifHeader &h, std::uint64_t timeBytes) {
    return h.timeCount * timeBytes + h.timeCount + h.typeCount * 6 + h.charCount + h.leapCount * (timeBytes + 4) +
           h.isStdCount + h.isUtcCount;
}

Result<TzifData> parseTzifBlock(std::string_view bytes, std::size_t offset, const TzifHeader &h,
                                std::uint64_t timeBytes) {
    const std::uint64_t size = tzifBlockBytes(h, timeBytes);
    if (bytes.size() - offset < size)
        return Result<TzifData>::failure("tzfile is truncated in its data block");
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    TzifData data;
    data.transitions.reserve(h.timeCount);
    for (std::uint64_t i = 0; i < h.timeCount; ++i, p += timeBytes) {
        std::int64_t t = timeBytes == 8 ? std::int64_t(readBigEndian64(p)) : std::int32_t(readBigEndian32(p));
        if (!data.transitions.empty() && t <= data.transitions.back())
            return Result<TzifData>::failure("tzfile's transition times are not in ascending order");
        data.transitions.push_back(t);
    }
    data.transitionTypes.assign(p, p + h.timeCount);
    for (std::uint8_t type : data.transitionTypes)
        if (type >= h.typeCount)
            return Result<TzifData>::failure("tzfile's transition names local time type " + std::to_string(type) +
                                             " of " + std::to_string(h.typeCount));
    p += h.timeCount;
    const unsigned char *typeRecords = p;
    const char *chars = reinterpret_cast<const char *>(p + h.typeCount * 6);
    for (std::uint64_t i = 0; i < h.typeCount; ++i) {
        const unsigned char *r = typeRecords + i * 6;
        TzifType type;
        type.utcOffset = std::int32_t(readBigEndian32(r));
        // RFC 8536: offsets within -89999..93599 seconds (about +-25 hours).
        if (type.utcOffset < -89'999 || type.utcOffset > 93'599)
            return Result<TzifData>::failure("tzfile has a UTC offset out of range");
        if (r[4] > 1)
            return Result<TzifData>::failure("tzfile has a bad daylight flag");
        type.isDaylight = r[4] == 1;
        const std::uint64_t index = r[5];
        if (index >= h.charCount)
            return Result<TzifData>::failure("tzfile's abbreviation index is out of range");
        const void *nul = std::memchr(chars + index, '\0', h.charCount - index);
        if (!nul)
            return Result<TzifData>::failure("tzfile's abbreviation is not terminated");
        type.abbreviation.assign(chars + index, static_cast<const char *>(nul));
        data.types.push_back(std::move(type));
    }
    // Leap-second records and the standard/UT indicators are not needed.
    return data;
}

Result<TzifData> parseTzif(std::string_view bytes) {
    Result<TzifHeader> first = readTzifHeader(bytes, 0);
    if (!first)
        return first.status();
    if (first->version == 0)
        return parseTzifBlock(bytes, kTzifHeaderBytes, *first, 4);
    // Version 2+: skip the 32-bit block, then read the 64-bit one and the footer.
    const std::uint64_t v1Bytes = tzifBlockBytes(*first, 4);
    if (bytes.size() - kTzifHeaderBytes < v1Bytes)
        return Result<TzifData>::failure("tzfile is truncated in its version 1 data block");
    const std::size_t secondHeader = kTzifHeaderBytes + std::size_t(v1Bytes);
    Result<TzifHeader> second = readTzifHeader(bytes, secondHeader);
    if (!second)
        return second.status().withContext("second header");
    if (second->version == 0)
        return Result<TzifData>::failure("tzfile's second header has no version");
    const std::size_t blockOffset = secondHeader + kTzifHeaderBytes;
    Result<TzifData> data = parseTzifBlock(bytes, blockOffset, *second, 8);
    if (!data)
        return data;
    const std::size_t footerStart = blockOffset + std::size_t(tzifBlockBytes(*second, 8));
    if (footerStart >= bytes.size() || bytes[footerStart] != '\n')
        return Result<TzifData>::failure("tzfile has no footer");
    const std::size_t footerEnd = bytes.find('\n', footerStart + 1);
    if (footerEnd == std::string_view::npos)
        return Result<TzifData>::failure("tzfile's footer is not terminated");
    data->hasFooter = true;
    data->footer.assign(bytes.substr(footerStart + 1, footerEnd - footerStart - 1));
    return data;
}

// The local time type in force at a UTC instant according to the file's
// table (type 0 before the first transition, as RFC 8536 says).
std::size_t tzifTypeIndexAt(const TzifData &data, std::int64_t unixSeconds) {
    auto it = std::upper_bound(data.transitions.begin(), data.transitions.end(), unixSeconds);
    if (it == data.transitions.begin())
        return 0;
    return data.transitionTypes[std::size_t(it - data.transitions.begin()) - 1];
}

// Rules from the table alone: the zone's standard offset in force at `now`
// (the last non-daylight type at or before it), without daylight time.
ZoneRules fixedRulesFromTable(const TzifData &data, std::int64_t now) {
    std::size_t index = tzifTypeIndexAt(data, now);
    if (data.types[index].isDaylight) {
        auto it = std::upper_bound(data.transitions.begin(), data.transitions.end(), now);
        while (it != data.transitions.begin()) {
            --it;
            std::size_t candidate = data.transitionTypes[std::size_t(it - data.transitions.begin())];
            if (!data.types[candidate].isDaylight) {
                index = candidate;
                break;
            }
        }
    }
    ZoneRules rules;
    rules.bias = -minutesFromSeconds(data.types[index].utcOffset);
    rules.standardName = data.types[index].abbreviation;
    rules.daylightName = data.types[index].abbreviation;
    return rules;
}

// The zone's rules: its footer's recurring yearly rule, which is what the
// zone does once its table ends and, in files that list transitions up to
// 2037, what the table does too. A zone whose table departs from it for a
// while (Morocco's Ramadan changes until 2087, a season extended for one
// year) keeps the footer's rule; its departures are measured and reported,
// since no pair of yearly transitions could hold them. A file without a
// footer (version 1, or an empty one) has only its table: the standard
// offset in force at `now`, without daylight time.
Result<ZoneRules> rulesFromTzif(const TzifData &data, std::int64_t now) {
    if (data.footer.empty()) {
        ZoneRules rules = fixedRulesFromTable(data, now);
        addDepartures(rules, &data, nullptr, now);
        return rules;
    }
    Result<PosixZone> footer = PosixParser(data.footer).parse();
    if (!footer)
        return footer.status().withContext("tzfile footer");
    ZoneRules rules = zoneRulesFromPosixZone(*footer);
    addDepartures(rules, &data, &*footer, now);
    return rules;
}

// ---------------------------------------------------------------------------
// Files

Result<std::string> readSmallFile(const std::string &path, std::size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result<std::string>::failure(path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result<std::string>::failure(path + ": not a regular file");
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return Result<std::string>::failure(path + ": " + std::strerror(error));
        }
        if (n == 0)
            break;
        if (bytes.size() + std::size_t(n) > maxBytes) {
            ::close(fd);
            return Result<std::string>::failure(path + ": larger than " + std::to_string(maxBytes) + " bytes");
        }
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return bytes;
}

std::string withFinalSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// An IANA name we are willing to look up under the zone folder: letters,
// digits and "/_+-." only, no "..", not absolute, no empty component.
bool isPlausibleZoneName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/' ||
        name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '+' || c == '-' || c == '.';
    });
}

// The IANA name of a tzfile path: the part after the last "zoneinfo/"
// (without the "posix/" or "right/" variant folders), following a symbolic
// link first (/etc/localtime -> /usr/share/zoneinfo/Europe/Berlin). Empty
// when the path says nothing.
std::string ianaNameFromPath(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
        fs::path target = fs::read_symlink(p, ec);
        if (!ec)
            p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const std::string text = p.lexically_normal().string();
    const std::size_t at = text.rfind("zoneinfo/");
    if (at == std::string::npos)
        return "";
    std::string name = text.substr(at + 9);
    for (const char *variant : {"posix/", "right/"})
        if (name.rfind(variant, 0) == 0)
            name = name.substr(std::strlen(variant));
    return isPlausibleZoneName(name) ? name : "";
}

// Names that the zone database says are the same zone as `name`: the target
// of its symbolic link in the folder, and the links of tzdata.zi ("L target
// alias"), so that "Asia/Kolkata" finds CLDR's "Asia/Calcutta".
std::vector<std::string> equivalentZoneNames(const std::string &name, const std::string &zoneinfoFolder) {
    std::vector<std::string> names;
    if (!isPlausibleZoneName(name))
        return names;
    const std::string folder = withFinalSlash(zoneinfoFolder);
    const std::string linked = ianaNameFromPath(folder + name);
    if (!linked.empty() && linked != name)
        names.push_back(linked);

    // tzdata.zi's links, read once per folder.
    static std::mutex mutex;
    static std::map<std::string, std::vector<std::pair<std::string, std::string>>> linksByFolder;
    std::vector<std::pair<std::string, std::string>> links; // (target, alias)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = linksByFolder.find(folder);
        if (it == linksByFolder.end()) {
            Result<std::string> text = readSmallFile(folder + "tzdata.zi", kMaxLinkFileBytes);
            std::vector<std::pair<std::string, std::string>> parsed;
            if (text) {
                std::string_view rest = *text;
                while (!rest.empty()) {
                    std::size_t end = rest.find('\n');
                    std::string_view line = rest.substr(0, end);
                    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                    if (line.size() < 2 || line[0] != 'L' || line[1] != ' ')
                        continue;
                    line.remove_prefix(2);
                    std::size_t space = line.find(' ');
                    if (space == std::string_view::npos)
                        continue;
                    parsed.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
                }
            }
            it = linksByFolder.emplace(folder, std::move(parsed)).first;
        }
        links = it->second;
    }
    std::string canonical = linked.empty() ? name : linked;
    for (const auto &[target, alias] : links)
        if (alias == canonical)
            canonical = target;
    if (canonical != name && std::find(names.begin(), names.end(), canonical) == names.end())
        names.push_back(canonical);
    for (const auto &[target, alias] : links)
        if (target == canonical && alias != name && std::find(names.begin(), names.end(), alias) == names.end())
            names.push_back(alias);
    return names;
}

std::string windowsZoneForIanaIn(const std::string &ianaName, const std::string &zoneinfoFolder) {
    if (const WindowsZoneMapping *row = findWindowsZoneMapping(ianaName))
        return row->windowsId;
    const std::vector<std::string> aliases = equivalentZoneNames(ianaName, zoneinfoFolder);
    const WindowsZoneMapping *best = nullptr;
    for (const std::string &alias : aliases) {
        const WindowsZoneMapping *row = findWindowsZoneMapping(alias);
        if (row && (!best || (std::strcmp(row->territory, "001") == 0 && std::strcmp(best->territory, "001") != 0)))
            best = row;
    }
    return best ? best->windowsId : "";
}

// Fills the Windows id and names; the POSIX abbreviations already in
// `rules` stay when the Windows zone is unknown.
void addWindowsNames(ZoneRules &rules, const std::string &zoneinfoFolder) {
    rules.windowsZoneId = windowsZoneForIanaIn(rules.ianaName, zoneinfoFolder);
    if (const WindowsZoneNames *names = findWindowsZoneNames(rules.windowsZoneId)) {
        rules.standardName = names->standardName;
        rules.daylightName = names->daylightName;
    }
}

ZoneRules utcRules() {
    ZoneRules rules;
    rules.ianaName = "Etc/UTC";
    rules.windowsZoneId = "UTC";
    rules.standardName = "Coordinated Universal Time";
    rules.daylightName = "Coordinated Universal Time";
    if (const WindowsZoneNames *names = findWindowsZoneNames("UTC")) {
        rules.standardName = names->standardName;
        rules.daylightName = names->daylightName;
    }
    return rules;
}

// Rules from a tzfile at `path`, named `ianaName` (may be empty).
Result<ZoneRules> zoneRulesFromTzfile(const std::string &path, const std::string &ianaName,
                                      const std::string &zoneinfoFolder) {
    Result<std::string> bytes = readSmallFile(path, kMaxTzfileBytes);
    if (!bytes)
        return bytes.status();
    Result<TzifData> data = parseTzif(*bytes);
    if (!data)
        return data.status().withContext(path);
    Result<ZoneRules> rules = rulesFromTzif(*data, nowUnixSeconds());
    if (!rules)
        return rules.status().withContext(path);
    rules->ianaName = ianaName;
    if (!ianaName.empty())
        addWindowsNames(*rules, zoneinfoFolder);
    return rules;
}

// ---------------------------------------------------------------------------
// Conversions

// Local ticks as signed numbers, so that instants near 1601 cannot wrap.
std::int64_t transitionLocalTicksSigned(const SYSTEMTIME &rule, std::int64_t year) {
    const unsigned month = rule.wMonth;
    if (month < 1 || month > 12)
        return 0;
    std::int64_t day;
    if (rule.wYear != 0) {
        // An absolute date (Windows' one-year rules): that day in this year.
        day = std::clamp<std::int64_t>(rule.wDay, 1, daysInMonth(year, month));
    } else {
        const std::int64_t first = daysFromCivil(year, month, 1);
        const unsigned firstWeekday = weekdayFromDays(first);
        const unsigned occurrence = std::clamp<unsigned>(rule.wDay, 1, 5);
        day = 1 + (rule.wDayOfWeek % 7 + 7 - firstWeekday) % 7 + 7 * (occurrence - 1);
        while (day > daysInMonth(year, month))
            day -= 7;
    }
    const std::int64_t days = daysFromCivil(year, month, unsigned(day));
    const std::int64_t seconds = days * kSecondsPerDay + std::min<int>(rule.wHour, 23) * 3600 +
                                 std::min<int>(rule.wMinute, 59) * 60 + std::min<int>(rule.wSecond, 59);
    return seconds * std::int64_t(kTicksPerSecond) + std::min<int>(rule.wMilliseconds, 999) * 10'000 +
           std::int64_t(kUnixEpochTicks);
}

bool rulesHaveDaylight(const ZoneRules &rules) {
    return rules.daylightDate.wMonth >= 1 && rules.daylightDate.wMonth <= 12 && rules.standardDate.wMonth >= 1 &&
           rules.standardDate.wMonth <= 12;
}

std::int64_t civilYearOfTicks(std::int64_t ticks) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(floorDivide(ticks - std::int64_t(kUnixEpochTicks), std::int64_t(kTicksPerDay)), year, month, day);
    return year;
}

bool isDaylightAtUtcSigned(const ZoneRules &rules, std::int64_t utc) {
    if (!rulesHaveDaylight(rules))
        return false;
    const std::int64_t standardShift = std::int64_t(rules.bias + rules.standardBias) * kTicksPerMinuteSigned;
    const std::int64_t daylightShift = std::int64_t(rules.bias + rules.daylightBias) * kTicksPerMinuteSigned;
    const std::int64_t year = civilYearOfTicks(utc - standardShift);
    // Daylight starts at a standard-time wall clock, and ends at a daylight one.
    const std::int64_t daylightStart = transitionLocalTicksSigned(rules.daylightDate, year) + standardShift;
    const std::int64_t daylightEnd = transitionLocalTicksSigned(rules.standardDate, year) + daylightShift;
    if (daylightStart == daylightEnd)
        return false; // both seasons start at once: Windows reads this as no daylight time
    if (daylightStart < daylightEnd)
        return utc >= daylightStart && utc < daylightEnd;
    // Southern hemisphere: daylight time spans the new year.
    return utc >= daylightStart || utc < daylightEnd;
}

std::uint64_t clampToTicks(std::int64_t ticks) { return ticks < 0 ? 0 : std::uint64_t(ticks); }

// ---------------------------------------------------------------------------
// Departures: where the Windows-style rules and the zone's own data differ

// How far ahead departures are looked for beyond the zone's table (or the
// coming year): 28 years, every way a year can begin in common and leap
// years, so a rule that Windows names only approximately ("the day before
// the last Sunday") shows every year it misses.
constexpr std::int64_t kDepartureLookaheadYears = 28;
// A table is followed at most this far ahead (tzdata's reach 2087); a file
// whose times go further is not taken at its word.
constexpr std::int64_t kLongestTableYears = 100;
// Shorter differences are the millisecond by which 23:59:59.999 stands for
// 24:00, not departures.
constexpr std::int64_t kShortestDepartureTicks = kTicksPerMinuteSigned;

std::int64_t ticksOfUnixSeconds(std::int64_t seconds) {
    return seconds * std::int64_t(kTicksPerSecond) + std::int64_t(kUnixEpochTicks);
}
std::int64_t unixSecondsOfTicks(std::int64_t ticks) {
    return floorDivide(ticks - std::int64_t(kUnixEpochTicks), std::int64_t(kTicksPerSecond));
}

// The UTC instant (Unix seconds) of a POSIX transition in `year`, exactly as
// the rule says; `offsetBefore` is the offset in force until then.
std::int64_t posixTransitionSeconds(const PosixTransition &t, std::int64_t year, std::int32_t offsetBefore) {
    const unsigned month = unsigned(t.month);
    const int firstWeekday = int(weekdayFromDays(daysFromCivil(year, month, 1)));
    const int day = dayOfOccurrence(t.week, t.weekday, firstWeekday, int(daysInMonth(year, month)));
    return daysFromCivil(year, month, unsigned(day)) * kSecondsPerDay + t.timeSeconds - offsetBefore;
}

// The offset changes (UTC seconds, offset after) of a POSIX rule in a year.
void appendPosixChanges(const PosixZone &zone, std::int64_t year,
                        std::vector<std::pair<std::int64_t, std::int32_t>> &out) {
    if (!zone.hasDaylight)
        return;
    out.emplace_back(posixTransitionSeconds(zone.daylightStart, year, zone.standardUtcOffset), zone.daylightUtcOffset);
    out.emplace_back(posixTransitionSeconds(zone.daylightEnd, year, zone.daylightUtcOffset), zone.standardUtcOffset);
}

// Seconds east of UTC that a POSIX rule gives at an instant.
std::int32_t posixOffsetAt(const PosixZone &zone, std::int64_t unixSeconds) {
    if (!zone.hasDaylight)
        return zone.standardUtcOffset;
    const std::int64_t year = civilYearOfTicks(ticksOfUnixSeconds(unixSeconds + zone.standardUtcOffset));
    std::vector<std::pair<std::int64_t, std::int32_t>> changes;
    for (std::int64_t y = year - 1; y <= year + 1; ++y)
        appendPosixChanges(zone, y, changes);
    std::sort(changes.begin(), changes.end());
    std::int32_t offset = zone.standardUtcOffset;
    for (const auto &[at, after] : changes)
        if (at <= unixSeconds)
            offset = after;
    return offset;
}

// Seconds east of UTC that the zone's data gives: the table up to its last
// transition, the footer's rule from there on (the table's last type when
// there is no footer).
std::int32_t zoneOffsetAt(const TzifData *table, const PosixZone *footer, std::int64_t unixSeconds) {
    const bool inTable = table && !table->transitions.empty() && unixSeconds < table->transitions.back();
    if (footer && !inTable)
        return posixOffsetAt(*footer, unixSeconds);
    if (table)
        return table->types[tzifTypeIndexAt(*table, unixSeconds)].utcOffset;
    return 0;
}

// Minutes east of UTC under the Windows-style rules.
std::int32_t ruleOffsetAt(const ZoneRules &rules, std::int64_t utcTicks) {
    return -(rules.bias + (isDaylightAtUtcSigned(rules, utcTicks) ? rules.daylightBias : rules.standardBias));
}

// The instants (ticks) at which the rules change the offset in a year.
void appendRuleChanges(const ZoneRules &rules, std::int64_t year, std::vector<std::int64_t> &out) {
    if (!rulesHaveDaylight(rules))
        return;
    out.push_back(transitionLocalTicksSigned(rules.daylightDate, year) +
                  std::int64_t(rules.bias + rules.standardBias) * kTicksPerMinuteSigned);
    out.push_back(transitionLocalTicksSigned(rules.standardDate, year) +
                  std::int64_t(rules.bias + rules.daylightBias) * kTicksPerMinuteSigned);
}

// Every period from a year before `nowSeconds` to 28 years past the later of
// the coming year's end and the table's end in which the rules and the data
// give different offsets. Both are constant between their change instants, so
// comparing them at each instant of either is exact.
std::vector<RuleDeparture> findDepartures(const ZoneRules &rules, const TzifData *table, const PosixZone *footer,
                                          std::int64_t nowSeconds) {
    const std::int64_t nowYear = civilYearOfTicks(ticksOfUnixSeconds(nowSeconds));
    const std::int64_t farthest = daysFromCivil(nowYear + kLongestTableYears, 1, 1) * kSecondsPerDay;
    const std::int64_t tableEnd =
        table && !table->transitions.empty() ? std::clamp(table->transitions.back(), nowSeconds, farthest) : nowSeconds;
    const std::int64_t lastYear =
        std::max(nowYear + 1, civilYearOfTicks(ticksOfUnixSeconds(tableEnd))) + kDepartureLookaheadYears;
    const std::int64_t startSeconds = daysFromCivil(nowYear - 1, 1, 1) * kSecondsPerDay;
    const std::int64_t endSeconds = daysFromCivil(lastYear + 1, 1, 1) * kSecondsPerDay;
    const std::int64_t start = ticksOfUnixSeconds(startSeconds);
    const std::int64_t end = ticksOfUnixSeconds(endSeconds);

    std::vector<std::int64_t> instants{start};
    if (table)
        for (std::int64_t at : table->transitions)
            if (at > startSeconds && at < endSeconds)
                instants.push_back(ticksOfUnixSeconds(at));
    std::vector<std::pair<std::int64_t, std::int32_t>> footerChanges;
    for (std::int64_t year = nowYear - 2; year <= lastYear + 1; ++year) {
        appendRuleChanges(rules, year, instants);
        if (footer)
            appendPosixChanges(*footer, year, footerChanges);
    }
    for (const auto &[at, after] : footerChanges)
        instants.push_back(ticksOfUnixSeconds(at));
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    instants.erase(
        std::remove_if(instants.begin(), instants.end(), [&](std::int64_t at) { return at < start || at >= end; }),
        instants.end());

    std::vector<RuleDeparture> departures;
    std::int64_t openedAt = -1;
    std::int32_t openedOffset = 0;
    auto close = [&](std::int64_t at) {
        if (openedAt >= 0 && at - openedAt >= kShortestDepartureTicks)
            departures.push_back({std::uint64_t(openedAt), std::uint64_t(at), openedOffset});
        openedAt = -1;
    };
    for (std::int64_t at : instants) {
        const std::int32_t zoneMinutes = minutesFromSeconds(zoneOffsetAt(table, footer, unixSecondsOfTicks(at)));
        if (zoneMinutes != ruleOffsetAt(rules, at)) {
            if (openedAt < 0) {
                openedAt = at;
                openedOffset = zoneMinutes;
            }
        } else {
            close(at);
        }
    }
    close(end);
    return departures;
}

void addDepartures(ZoneRules &rules, const TzifData *table, const PosixZone *footer, std::int64_t nowSeconds) {
    rules.departures.clear();
    rules.nextDepartureTicks = 0;
    const std::vector<RuleDeparture> all = findDepartures(rules, table, footer, nowSeconds);
    // The coming year: up to the same date a year on.
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(floorDivide(nowSeconds, kSecondsPerDay), year, month, day);
    const std::uint64_t now = ticksFromUnixSeconds(nowSeconds);
    const std::uint64_t yearOn = ticksFromUnixSeconds(
        daysFromCivil(year + 1, month, std::min(day, daysInMonth(year + 1, month))) * kSecondsPerDay +
        (nowSeconds - floorDivide(nowSeconds, kSecondsPerDay) * kSecondsPerDay));
    for (const RuleDeparture &departure : all) {
        if (departure.toUtcTicks <= now)
            continue;
        if (departure.fromUtcTicks < yearOn || rules.departures.empty()) {
            rules.departures.push_back(departure);
            continue;
        }
        rules.nextDepartureTicks = departure.fromUtcTicks;
        break;
    }
}

// "2030-12-22 02:00" (with ":ss" when the seconds are not 0), UTC.
std::string formatUtcMinute(std::uint64_t ticks) {
    SYSTEMTIME st{};
    fileTimeToSystemTime(fromTicks(ticks), &st);
    char text[40];
    if (st.wSecond != 0)
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
    else
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute);
    return text;
}

// "UTC+05:30", "UTC-03:00", "UTC+00:00".
std::string formatUtcOffset(std::int32_t minutesEast) {
    char text[16];
    const std::int32_t magnitude = minutesEast < 0 ? -minutesEast : minutesEast;
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", minutesEast < 0 ? '-' : '+', int(magnitude / 60),
                  int(magnitude % 60));
    return text;
}

// "the last Sunday of March 02:00" ("23:59:59.999" when it is that).
std::string describeTransitionRule(const SYSTEMTIME &rule) {
    static constexpr const char *kOccurrences[] = {"first", "second", "third", "fourth", "last"};
    static constexpr const char *kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
    static constexpr const char *kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    const char *month = kMonths[std::clamp<int>(rule.wMonth, 1, 12) - 1];
    char time[32];
    if (rule.wSecond != 0 || rule.wMilliseconds != 0)
        std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u", rule.wHour, rule.wMinute, rule.wSecond,
                      rule.wMilliseconds);
    else
        std::snprintf(time, sizeof time, "%02u:%02u", rule.wHour, rule.wMinute);
    if (rule.wYear != 0)
        return std::to_string(rule.wDay) + " " + month + " " + time;
    return std::string("the ") + kOccurrences[std::clamp<int>(rule.wDay, 1, 5) - 1] + " " +
           kWeekdays[rule.wDayOfWeek % 7] + " of " + month + " " + time;
}

// "UTC+01:00 all year", or "UTC-02:00, and UTC-01:00 from <daylight start>
// to <standard start>".
std::string describeRules(const ZoneRules &rules) {
    const std::string standard = formatUtcOffset(-(rules.bias + rules.standardBias));
    if (!rulesHaveDaylight(rules))
        return standard + " all year";
    return standard + ", and " + formatUtcOffset(-(rules.bias + rules.daylightBias)) + " from " +
           describeTransitionRule(rules.daylightDate) + " to " + describeTransitionRule(rules.standardDate);
}

// Code points of UTF-8 text as UTF-16, at most `maxUnits` units, never
// splitting a surrogate pair; malformed bytes become U+FFFD.
std::u16string utf16FromUtf8(std::string_view text, std::size_t maxUnits) {
    static constexpr char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000}; // overlong forms are malformed
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t need = 0;
        char32_t cp = 0xFFFD;
        if (lead < 0x80)
            cp = lead;
        else if ((lead & 0xE0) == 0xC0)
            need = 1, cp = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            need = 2, cp = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            need = 3, cp = lead & 0x07;
        std::size_t k = 1;
        for (; k <= need && i + k < text.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k <= need || (need > 0 && (cp < kSmallest[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))))
            cp = 0xFFFD;
        i += k; // the lead byte and the continuation bytes that fit
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        if (out.size() + units > maxUnits)
            break;
        if (units == 2) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

void copyName(QpWideChar (&target)[32], const std::string &name) {
    std::fill(std::begin(target), std::end(target), QpWideChar(0));
    const std::u16string units = utf16FromUtf8(name, 31);
    std::copy(units.begin(), units.end(), target);
}

// ---------------------------------------------------------------------------
// The machine's zone

class MachineTimeZoneSource : public TimeZoneSource {
public:
    // Reading the zone costs a few file reads; the answer is kept until TZ
    // or /etc/localtime changes, or the clock's day (the departures are seen
    // from today). A job asks once per item or more, so /etc/localtime
    // itself (a stat and a link read) is looked at again only after
    // kLinkRecheck: a change to it shows within that time.
    ZoneRules machineZone() const override {
        const char *tz = std::getenv("TZ");
        std::string key = tz ? "TZ=" + std::string(tz) : "unset";
        key += "|day " + std::to_string(clock().nowTicks() / kTicksPerDay);
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!linkChecked_ || now - linkCheckedAt_ >= kLinkRecheck) {
            linkChecked_ = true;
            linkCheckedAt_ = now;
            linkKey_.clear();
            struct stat st {};
            if (::lstat("/etc/localtime", &st) == 0)
                linkKey_ = "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec);
            std::error_code ec;
            linkKey_ += "|" + std::filesystem::read_symlink("/etc/localtime", ec).string();
        }
        key += linkKey_;
        if (!cached_ || key != cacheKey_) {
            cached_ = true;
            cacheKey_ = key;
            rules_ = machineZoneRules();
        }
        return rules_;
    }

private:
    static constexpr std::chrono::seconds kLinkRecheck{1};
    mutable std::mutex mutex_;
    mutable bool cached_ = false;
    mutable std::string cacheKey_;
    mutable ZoneRules rules_;
    mutable bool linkChecked_ = false;
    mutable std::chrono::steady_clock::time_point linkCheckedAt_;
    mutable std::string linkKey_;
};

std::atomic<TimeZoneSource *> g_replacementSource{nullptr};

MachineTimeZoneSource &machineSource() {
    static MachineTimeZoneSource source;
    return source;
}

} // namespace

// ---------------------------------------------------------------------------
// Public functions

Result<ZoneRules> zoneRulesFromPosix(const std::string &posixRule) {
    Result<PosixZone> zone = PosixParser(posixRule).parse();
    if (!zone)
        return zone.status();
    return zoneRulesFromPosixZone(*zone);
}

Result<ZoneRules> zoneRulesForIanaZone(const std::string &ianaName, const std::string &zoneinfoFolder) {
    const std::string folder = withFinalSlash(zoneinfoFolder);
    std::string name = ianaName;
    if (!name.empty() && name.front() == '/') {
        // An absolute path is accepted only inside the zone folder.
        if (name.rfind(folder, 0) != 0 || name.find("..") != std::string::npos)
            return Result<ZoneRules>::failure("time zone \"" + ianaName + "\" is outside " + folder);
        name = name.substr(folder.size());
    }
    if (!isPlausibleZoneName(name))
        return Result<ZoneRules>::failure("\"" + ianaName + "\" is not a time zone name");
    std::string path = folder + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Newer data sets move the old names ("Asia/Calcutta", which CLDR
        // still uses) out of the main package; the zone is the same.
        for (const std::string &other : equivalentZoneNames(name, folder))
            if (::stat((folder + other).c_str(), &st) == 0) {
                path = folder + other;
                break;
            }
    }
    Result<ZoneRules> rules = zoneRulesFromTzfile(path, name, folder);
    if (!rules)
        return rules.status().withContext("time zone " + name);
    return rules;
}

ZoneRules machineZoneRules(const char *tzValue, const MachineZonePaths &paths) {
    const std::string folder = withFinalSlash(paths.zoneinfoFolder);
    if (tzValue) {
        std::string value = tzValue;
        if (value.empty())
            return utcRules(); // glibc reads an empty TZ as UTC
        const bool colonForm = value.front() == ':';
        if (colonForm)
            value.erase(0, 1);
        if (!value.empty() && value.front() == '/') {
            Result<ZoneRules> rules = value.rfind(folder, 0) == 0
                                          ? zoneRulesForIanaZone(value, folder)
                                          : zoneRulesFromTzfile(value, ianaNameFromPath(value), folder);
            return rules ? *rules : utcRules();
        }
        if (isPlausibleZoneName(value)) {
            struct stat st {};
            if (::stat((folder + value).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                Result<ZoneRules> rules = zoneRulesForIanaZone(value, folder);
                return rules ? *rules : utcRules();
            }
        }
        if (colonForm)
            return utcRules();
        Result<PosixZone> zone = PosixParser(value).parse();
        if (!zone)
            return utcRules();
        ZoneRules rules = zoneRulesFromPosixZone(*zone);
        addDepartures(rules, nullptr, &*zone, nowUnixSeconds());
        return rules;
    }

    struct stat st {};
    if (::lstat(paths.localtimeFile.c_str(), &st) != 0)
        return utcRules();
    std::string name = ianaNameFromPath(paths.localtimeFile);
    if (name.empty() && !S_ISLNK(st.st_mode)) {
        // A copy of the zone's file: Debian keeps its name in /etc/timezone.
        Result<std::string> text = readSmallFile(paths.timezoneFile, 4096);
        if (text) {
            std::string line = text->substr(0, text->find('\n'));
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
                line.pop_back();
            if (isPlausibleZoneName(line))
                name = line;
        }
    }
    Result<ZoneRules> rules = zoneRulesFromTzfile(paths.localtimeFile, name, folder);
    return rules ? *rules : utcRules();
}

ZoneRules machineZoneRules() { return machineZoneRules(std::getenv("TZ"), MachineZonePaths{}); }

std::string windowsZoneForIana(const std::string &ianaName) {
    return windowsZoneForIanaIn(ianaName, "/usr/share/zoneinfo/");
}

std::uint64_t transitionLocalTicks(const SYSTEMTIME &rule, int year) {
    return clampToTicks(transitionLocalTicksSigned(rule, year));
}

bool isDaylightAtUtc(const ZoneRules &rules, std::uint64_t utcTicks) {
    return isDaylightAtUtcSigned(rules, std::int64_t(std::min<std::uint64_t>(utcTicks, INT64_MAX / 2)));
}

std::uint64_t utcToLocalTicks(const ZoneRules &rules, std::uint64_t utcTicks) {
    const std::int64_t utc = std::int64_t(std::min<std::uint64_t>(utcTicks, INT64_MAX / 2));
    const std::int32_t bias =
        rules.bias + (isDaylightAtUtcSigned(rules, utc) ? rules.daylightBias : rules.standardBias);
    return clampToTicks(utc - std::int64_t(bias) * kTicksPerMinuteSigned);
}

std::uint64_t localToUtcTicks(const ZoneRules &rules, std::uint64_t localTicks) {
    const std::int64_t local = std::int64_t(std::min<std::uint64_t>(localTicks, INT64_MAX / 2));
    const std::int64_t asStandard = local + std::int64_t(rules.bias + rules.standardBias) * kTicksPerMinuteSigned;
    if (!rulesHaveDaylight(rules))
        return clampToTicks(asStandard);
    const std::int64_t asDaylight = local + std::int64_t(rules.bias + rules.daylightBias) * kTicksPerMinuteSigned;
    // A wall-clock time that is valid as daylight time is read so, which
    // picks daylight time in the repeated hour; one valid in neither season
    // (the skipped hour) is read as standard time.
    if (isDaylightAtUtcSigned(rules, asDaylight))
        return clampToTicks(asDaylight);
    return clampToTicks(asStandard);
}

TIME_ZONE_INFORMATION toTimeZoneInformation(const ZoneRules &rules) {
    TIME_ZONE_INFORMATION tzi{};
    tzi.Bias = rules.bias;
    copyName(tzi.StandardName, rules.standardName);
    tzi.StandardDate = rules.standardDate;
    tzi.StandardBias = rules.standardBias;
    copyName(tzi.DaylightName, rules.daylightName);
    tzi.DaylightDate = rules.daylightDate;
    tzi.DaylightBias = rules.daylightBias;
    return tzi;
}

std::string ruleDeparturesReport(const ZoneRules &rules) {
    if (rules.departures.empty())
        return {};
    const std::string zone = rules.ianaName.empty() ? "\"" + rules.standardName + "\"" : rules.ianaName;
    std::string line = "QP Info: time zone " + zone + ": yearly rules cannot hold its changes; the rule used is " +
                       describeRules(rules) + ", which is off";
    for (std::size_t i = 0; i < rules.departures.size(); ++i) {
        const RuleDeparture &d = rules.departures[i];
        if (i > 0)
            line += " and";
        line += " from " + formatUtcMinute(d.fromUtcTicks) + " to " + formatUtcMinute(d.toUtcTicks) + " UTC at " +
                formatUtcOffset(d.zoneOffsetMinutes);
    }
    if (rules.nextDepartureTicks != 0)
        line += ", and again from " + formatUtcMinute(rules.nextDepartureTicks) + " UTC";
    return line;
}

void reportRuleDepartures(const ZoneRules &rules) {
    const std::string line = ruleDeparturesReport(rules);
    if (!line.empty())
        logLine(line);
}

TimeZoneRegistryInfo toRegistryInfo(const ZoneRules &rules) {
    TimeZoneRegistryInfo tzi{};
    tzi.Bias = rules.bias;
    tzi.StandardBias = rules.standardBias;
    tzi.DaylightBias = rules.daylightBias;
    tzi.StandardDate = rules.standardDate;
    tzi.DaylightDate = rules.daylightDate;
    return tzi;
}

std::optional<std::int32_t> windowsZoneBias(std::string_view windowsId) {
    const WindowsZoneEntry *zone = findWindowsZoneEntry(windowsId);
    if (!zone)
        return std::nullopt;
    // Callers ask per calendar item; a zone's file is read once a day.
    static std::mutex mutex;
    static std::map<std::string, std::pair<std::uint64_t, std::optional<std::int32_t>>> known;
    const std::uint64_t day = clock().nowTicks() / kTicksPerDay;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = known.find(zone->windowsId);
    if (found != known.end() && found->second.first == day)
        return found->second.second;
    Result<ZoneRules> rules = zoneRulesForIanaZone(zone->ianaName);
    std::optional<std::int32_t> bias;
    if (rules)
        bias = rules->bias;
    known[zone->windowsId] = {day, bias};
    return bias;
}

ZoneRules localZone() {
    if (TimeZoneSource *source = g_replacementSource.load())
        return source->machineZone();
    return machineSource().machineZone();
}

void setTimeZoneSource(TimeZoneSource *replacement) { g_replacementSource.store(replacement); }

} // namespace qp::platform
