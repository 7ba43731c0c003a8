// Reading an appointment's recurrence structure on the job's clock, checked
// whole before it is read.
#include "connectors/mapi/recurrence_reader.h"

#include <optional>
#include <string>
#include <vector>

#include "qp/com_log.h"

namespace qp::exh {

namespace {

constexpr std::uint32_t kMostDeletions = 5'000;
constexpr std::uint16_t kHighestOverrideFlags = 1'023;
constexpr std::uint16_t kOverrideSubject = 0x0001;
constexpr std::uint16_t kOverrideLocation = 0x0010;
// The flags whose field is four bytes: meeting type, reminder delta,
// reminder set, busy status, attachment, subtype, colour.
constexpr std::uint16_t kFourByteOverrides = 0x0002 | 0x0004 | 0x0008 | 0x0020 | 0x0040 | 0x0080 | 0x0100;

// Little-endian reads at an offset; nullopt past the end.
std::optional<std::uint32_t> readAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    if (at > bytes.size() || width > bytes.size() - at)
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

// Where the parts of a structure lie, as far as they lie inside it.
struct Layout {
    bool fixedPart = false; // through DeletedInstanceCount
    std::uint32_t deletedCount = 0;
    std::size_t deletedAt = 0;
    bool lists = false; // the lists and the fields after them, through ExceptionCount
    std::uint32_t modifiedCount = 0;
    std::size_t modifiedAt = 0;
    std::size_t tailAt = 0; // StartDate .. EndTimeOffset (24 bytes)
    std::uint16_t exceptionCount = 0;
    std::size_t exceptionsAt = 0;
    // The ends of the exception entries that can be read, in order; the
    // reading stops at the first that cannot.
    std::vector<std::size_t> exceptionEnds;
};

std::size_t patternSpecificSize(std::uint16_t patternType) {
    switch (patternType) {
    case 0: return 0;
    case 3:
    case 0x000B: return 8;
    default: return 4;
    }
}

// The end of one exception entry that starts at `at`, or nullopt when it
// reaches past the structure or carries OverrideFlags no writer sets.
std::optional<std::size_t> exceptionEnd(std::span<const std::uint8_t> s, std::size_t at) {
    const auto flags = readAt(s, at + 12, 2);
    if (!flags || *flags > kHighestOverrideFlags)
        return std::nullopt;
    std::size_t end = at + 14;
    auto text = [&]() -> bool {
        const auto length = readAt(s, end + 2, 2); // the second of the two lengths
        if (!length)
            return false;
        end += 4 + *length;
        return end <= s.size();
    };
    if ((*flags & kOverrideSubject) && !text())
        return std::nullopt;
    for (std::uint16_t bit = 1; bit <= 0x0100; bit = static_cast<std::uint16_t>(bit << 1))
        if (*flags & kFourByteOverrides & bit)
            end += 4;
    if (end > s.size())
        return std::nullopt;
    if ((*flags & kOverrideLocation) && !text())
        return std::nullopt;
    return end;
}

Layout layoutOf(std::span<const std::uint8_t> s) {
    Layout l;
    const auto patternType = readAt(s, 6, 2);
    if (!patternType)
        return l;
    const std::size_t endTypeAt = 22 + patternSpecificSize(static_cast<std::uint16_t>(*patternType));
    const auto deleted = readAt(s, endTypeAt + 12, 4);
    if (!deleted)
        return l;
    l.fixedPart = true;
    l.deletedCount = *deleted;
    l.deletedAt = endTypeAt + 16;
    // Counts are checked against what is left, so a huge count cannot
    // overflow the offset arithmetic.
    if (l.deletedCount > (s.size() - l.deletedAt) / 4)
        return l;
    const std::size_t modifiedCountAt = l.deletedAt + 4 * std::size_t(l.deletedCount);
    const auto modified = readAt(s, modifiedCountAt, 4);
    if (!modified || *modified > (s.size() - modifiedCountAt - 4) / 4)
        return l;
    l.modifiedCount = *modified;
    l.modifiedAt = modifiedCountAt + 4;
    l.tailAt = l.modifiedAt + 4 * std::size_t(l.modifiedCount);
    const auto exceptions = readAt(s, l.tailAt + 24, 2);
    if (!exceptions)
        return l;
    l.lists = true;
    l.exceptionCount = static_cast<std::uint16_t>(*exceptions);
    l.exceptionsAt = l.tailAt + 26;
    std::size_t at = l.exceptionsAt;
    for (std::uint16_t i = 0; i < l.exceptionCount; ++i) {
        const auto end = exceptionEnd(s, at);
        if (!end)
            break;
        l.exceptionEnds.push_back(*end);
        at = *end;
    }
    return l;
}

void put(std::vector<std::uint8_t> &out, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The structure without the exception entries that cannot be read: only
// the readable entries, and the modified and deleted dates of the others
// left out, so that those instances stay ordinary occurrences.
std::vector<std::uint8_t> withoutUnreadableExceptions(std::span<const std::uint8_t> s, const Layout &l) {
    std::vector<std::uint32_t> keptDays; // the original days of the readable entries
    std::size_t at = l.exceptionsAt;
    for (std::size_t end : l.exceptionEnds) {
        keptDays.push_back(*readAt(s, at + 8, 4) / kMinutesPerDay * kMinutesPerDay);
        at = end;
    }
    auto kept = [&](std::uint32_t date) {
        const std::uint32_t day = date / kMinutesPerDay * kMinutesPerDay;
        for (std::uint32_t k : keptDays)
            if (k == day)
                return true;
        return false;
    };
    std::vector<std::uint32_t> modified, dropped;
    for (std::uint32_t i = 0; i < l.modifiedCount; ++i) {
        const std::uint32_t date = *readAt(s, l.modifiedAt + 4 * std::size_t(i), 4);
        (kept(date) ? modified : dropped).push_back(date);
    }
    std::vector<std::uint32_t> deleted;
    for (std::uint32_t i = 0; i < l.deletedCount; ++i) {
        const std::uint32_t date = *readAt(s, l.deletedAt + 4 * std::size_t(i), 4);
        bool changedAndDropped = false;
        for (std::uint32_t d : dropped)
            changedAndDropped |= d / kMinutesPerDay == date / kMinutesPerDay;
        if (!changedAndDropped)
            deleted.push_back(date);
    }
    std::vector<std::uint8_t> out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(l.deletedAt - 4));
    put(out, static_cast<std::uint32_t>(deleted.size()), 4);
    for (std::uint32_t d : deleted)
        put(out, d, 4);
    put(out, static_cast<std::uint32_t>(modified.size()), 4);
    for (std::uint32_t d : modified)
        put(out, d, 4);
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(l.tailAt),
               s.begin() + static_cast<std::ptrdiff_t>(l.tailAt + 24));
    put(out, static_cast<std::uint32_t>(l.exceptionEnds.size()), 2);
    const std::size_t readableEnd = l.exceptionEnds.empty() ? l.exceptionsAt : l.exceptionEnds.back();
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(l.exceptionsAt),
               s.begin() + static_cast<std::ptrdiff_t>(readableEnd));
    return out;
}

void clearRecurrence(ItemFields &f) {
    f.RecurType = RecurNone;
    f.Interval = 0;
    f.Index = 0;
    f.DaysOfWeek = 0;
    f.Month = 0;
    f.Day = 0;
    f.EndType = 0;
    f.Occurrences = 0;
    f.UntilDate = FILETIME{};
}

connector::RecurrenceClock clockOf(const JobTimeBias &job) {
    connector::RecurrenceClock clock;
    clock.biasMinutes = job.bias;
    clock.daylightBiasMinutes = job.daylightBias;
    if (job.daylightBias != 0)
        clock.inDaylight = [](std::int64_t minutes) { return inDaylightTime(fileTimeOfMinutes(minutes)); };
    return clock;
}

} // namespace

RecurrenceOutcome ReadRecurrence(std::span<const std::uint8_t> structure, MessageRecord &record,
                                 const JobTimeBias &job) {
    ItemFields &f = record.Fields;
    const std::string title(record::text(f.Title));
    const Layout layout = layoutOf(structure);
    const connector::RecurrenceClock clock = clockOf(job);
    if (layout.fixedPart && layout.deletedCount > kMostDeletions) {
        // The kit logs the invalid-block line and leaves no recurrence.
        (void)connector::ReadRecurrence(structure, record, clock);
        return RecurrenceOutcome::TooManyDeletions;
    }
    if (!layout.lists) {
        com_Log("QP Warning: calendar entry %s: its recurrence structure of %zu bytes is damaged; the entry is "
                "read without recurrence",
                title.c_str(), structure.size());
        clearRecurrence(f);
        return RecurrenceOutcome::NotRead;
    }
    const bool whole = layout.exceptionEnds.size() == layout.exceptionCount;
    std::vector<std::uint8_t> repaired;
    if (!whole) {
        com_Log("QP Warning: calendar entry %s: %u of the %u changed instances of its recurrence cannot be read; "
                "they stay ordinary occurrences",
                title.c_str(), static_cast<unsigned>(layout.exceptionCount - layout.exceptionEnds.size()),
                static_cast<unsigned>(layout.exceptionCount));
        repaired = withoutUnreadableExceptions(structure, layout);
    }
    const connector::RecurrenceRead read =
        connector::ReadRecurrence(whole ? structure : std::span<const std::uint8_t>(repaired), record, clock);
    switch (read) {
    case connector::RecurrenceRead::Read:
        return whole ? RecurrenceOutcome::Read : RecurrenceOutcome::ReadWithoutSomeExceptions;
    case connector::RecurrenceRead::TooManyDeletions: return RecurrenceOutcome::TooManyDeletions;
    case connector::RecurrenceRead::NotRead:
    case connector::RecurrenceRead::TooShort: break;
    }
    return RecurrenceOutcome::NotRead;
}

} // namespace qp::exh
