// The calendar readers' options and the steps they take on one entry.
#include "toolkit/calendar_options.h"

#include <algorithm>
#include <cstdint>

#include "base/ascii.h"
#include "platform/filetime.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"

namespace qp::calendarfiles {

namespace {

constexpr std::uint64_t kTicksPerMinute = 600000000ULL;
constexpr std::int64_t kMinutesPerDay = 1440;
// The entry lengths that make an all-day event: 5 minutes, or a day and more.
constexpr std::int64_t kShortAllDayMinutes = 5;
constexpr int kDeclined = 2;
constexpr const char *kUidTail = "-timestamp-";

// The expansion in progress: the writer it forwards to and its answers.
struct Forwarding {
    WriteMsgProc writeMsg = nullptr;
    ExpansionOutcome outcome;
};
// The callback handed to com_ExpandRecur has no parameter for its own state, so the writer and the
// tallies reach forwardInstance through this pointer. It must be set before the expansion starts.
Forwarding *activeForwarding = nullptr;

int forwardInstance(MessageRecord *record, char *text, char *workDir, int itemNumber) {
    Forwarding &forwarding = *activeForwarding;
    const int answer = forwarding.writeMsg(record, text, workDir, itemNumber);
    ++forwarding.outcome.instances;
    // A refusal is only tallied here. The answer itself goes back to the engine unchanged.
    if (answer == WriteMsgItemFailed || answer == WriteMsgStopFolder)
        ++forwarding.outcome.refused;
    return answer;
}

} // namespace

std::int64_t LocalMinutes(FILETIME utc) {
    (void)com_TimeToLocal(&utc);
    // The division drops seconds, so 10:00:59 to 10:05:00 counts as 5 minutes.
    return static_cast<std::int64_t>(platform::toTicks(utc) / kTicksPerMinute);
}

void NormaliseAllDayEntry(MessageRecord &record, int &malarmRead, const FILETIME &malarmTime) {
    ItemFields &f = record.Fields;
    const FILETIME start = f.StartDate, end = f.EndDate;
    std::int64_t minutes = LocalMinutes(end) - LocalMinutes(start);
    if (com_DateIsDST(&start, nullptr) == 1 && com_DateIsDST(&end, nullptr) != 1)
        minutes -= 60;
    const std::uint64_t startTicks = platform::toTicks(start);
    // Ticks count from a midnight UTC, so the remainder is the UTC minute of the day. Only the
    // minutes 1380, 0 and 60 pass below; 23:30 does not.
    const std::int64_t minuteOfDay = static_cast<std::int64_t>((startTicks / kTicksPerMinute) % kMinutesPerDay);
    const bool nearMidnight = minuteOfDay == 23 * 60 || minuteOfDay == 0 || minuteOfDay == 60;
    // An end before the start gives a negative length and leaves here too, so the cast to unsigned
    // further down only sees positive lengths.
    if (!nearMidnight || (minutes != kShortAllDayMinutes && minutes < kMinutesPerDay))
        return;
    f.ApptType = 2;
    if (malarmRead) {
        f.ReminderPeriod = static_cast<std::int32_t>(LocalMinutes(start) - LocalMinutes(malarmTime));
        malarmRead = 0;
    }
    // 1500 minutes become 2880, while exactly 1440 or 2880 stay as they are.
    if (minutes == kShortAllDayMinutes)
        minutes = kMinutesPerDay;
    else if (minutes % kMinutesPerDay != 0)
        minutes = (minutes / kMinutesPerDay + 1) * kMinutesPerDay;
    // The end is counted from the UTC start, so it keeps the start's time of day, seconds
    // included.
    f.EndDate = platform::fromTicks(startTicks + static_cast<std::uint64_t>(minutes) * kTicksPerMinute);
}

void KeepBareUid(MessageRecord &record) {
    std::string uid(record::text(record.Fields.UID));
    // Searching from the right cuts only the last tail: "a-timestamp-b-timestamp-5" becomes
    // "a-timestamp-b".
    const std::size_t tail = uid.rfind(kUidTail);
    if (tail == std::string::npos)
        return;
    uid.erase(tail);
    (void)record::setText(record.Fields.UID, uid);
}

bool ProdIdMatches(const std::string &prefix, const std::string &prodId) { return startsWithNoCase(prodId, prefix); }

bool OwnerDeclined(const MessageRecord &record, const std::string &owner) {
    // The stored count is clamped to the slot array, so a negative or oversized value cannot index
    // outside it.
    const int count = std::clamp<int>(record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        // The first match decides, even if a later recipient with the same address declined.
        if (record::text(recipient->Name) == owner || record::text(recipient->Address) == owner)
            return recipient->Status == kDeclined;
    }
    return false;
}

bool StartsBeforeLogon(const CalendarReaderOptions &options, const FILETIME &start) {
    // An entry starting exactly at the logon time is kept.
    return options.upcomingOnly && platform::toTicks(options.logonTime) > platform::toTicks(start);
}

ExpansionOutcome ExpandSeriesToWriter(MessageRecord &record, WriteMsgProc writeMsg, bool upcomingOnly, int &itemCounter,
                                      const std::string &workDir) {
    FILETIME local{};
    const FILETIME start = record.Fields.StartDate;
    (void)com_FileTimeToLocalFileTime(&start, &local);
    // The weekday must come from local time: Monday 23:00 UTC is already Tuesday (2) at UTC+2.
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(local, &st);
    Forwarding forwarding;
    forwarding.writeMsg = writeMsg;
    // The previous pointer is put back afterwards, so an expansion started from within a writer
    // call leaves the outer one's tallies intact.
    Forwarding *outer = activeForwarding;
    activeForwarding = &forwarding;
    (void)com_ExpandRecur(&record, forwardInstance, upcomingOnly ? 1 : 0, &itemCounter, st.wDayOfWeek, workDir.c_str());
    activeForwarding = outer;
    return forwarding.outcome;
}

} // namespace qp::calendarfiles
