// A folder of calendar files read entry by entry, recurring events in a
// second pass with their changed instances as breakouts.
#include "toolkit/calendar_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "platform/directory_search.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "toolkit/ical_datetime.h"
#include "toolkit/ical_reader.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/series_instances.h"
#include "toolkit/toolkit_state.h"

namespace qp::calendarfiles {

namespace {

constexpr const char *kDuplicateFolder = "Calendar";
constexpr std::uint64_t kTicksPerMinute = 600000000ULL;
constexpr std::uint64_t kTicksPerDay = 1440 * kTicksPerMinute;
// A first instance longer than this is taken as the span of the whole series.
constexpr std::uint64_t kLongestInstanceMinutes = 10080;
constexpr std::size_t kRecipientTextLimit = 120;
// The work file that receives a message's decoded calendar parts.
constexpr const char *kCalendarWorkFile = "calendar-parts.ics";

std::string &calendarFileBaseName() {
    static std::string name;
    return name;
}

std::string &attendeeIdDomain() {
    static std::string domain;
    return domain;
}

FILETIME plusTicks(const FILETIME &t, std::uint64_t ticks) { return platform::fromTicks(platform::toTicks(t) + ticks); }

// A changed instance kept for its series.
struct ChangedInstance {
    FILETIME start{};
    FILETIME original{};
    FILETIME end{};
    int deleted = 0;
    long offset = 0; // where the instance's entry begins in the file
};

// A recurring event of the file, or the series of changed instances met
// before it.
struct RecurringEventSlot {
    long masterOffset = 0;
    bool hasMaster = false; // the recurring event itself was met
    std::string uid;
    std::vector<ChangedInstance> instances;
    int recurType = 0;
};

class FolderReader {
public:
    explicit FolderReader(const CalendarFolderRequest &request)
        : request_(request), options_(request.options), record_(*request.record), toolkit_(toolkit::toolkitState()) {}

    CalendarFolderResult run();

private:
    void readFile(const std::string &path, const std::string &name);
    void firstPass(toolkit::FileView &view);
    void secondPass(toolkit::FileView &view);
    void writeOrphanInstances(toolkit::FileView &view, const RecurringEventSlot &slot);
    int readEntry(toolkit::FileView &view, toolkit::CalendarEntryOutputs &outputs);
    void logEntry(int result, const toolkit::CalendarEntryOutputs &outputs);
    void completeAndWrite(const toolkit::CalendarEntryOutputs &outputs);
    bool skippedByOptions(toolkit::CalendarEntryOutputs &outputs);
    bool startsBeforeLogon();
    void applyReminderOptions(const toolkit::CalendarEntryOutputs &outputs);
    const char *skipPrefix() const { return request_.skipLinesAreWarnings ? "QP Warning:" : "QP Info:"; }
    int handToWriter();
    int checkAndWrite();
    void writeAddedDates();
    bool onDeletedInstance(std::uint64_t start) const;
    // The slot of the series named `uid` (nullptr for an empty UID or one
    // not met yet).
    RecurringEventSlot *findSlot(const std::string &uid);
    void addSlot(RecurringEventSlot slot);
    void clearSlots();
    void addExdateBreakouts();
    void applyMalarm(const toolkit::CalendarEntryOutputs &outputs);
    void writeNotes();
    void report(int reason);
    void freeEntry();
    bool limitReached() const { return request_.itemLimit > 0 && itemCounter_ >= request_.itemLimit; }
    bool stopped() const { return stop_ != 0 || limitReached(); }
    void noteUtf8();

    const CalendarFolderRequest &request_;
    const CalendarReaderOptions &options_;
    MessageRecord &record_;
    toolkit::ToolkitState &toolkit_;
    std::vector<RecurringEventSlot> slots_;
    // Where the slot of each UID is in slots_ (events without a UID have a
    // slot each and are not listed): a series is found in one look-up, not
    // by comparing its UID with every series met before it.
    std::unordered_map<std::string, std::size_t> slotByUid_;
    // The PRODID of the file being read: the reader gives it with the entry
    // that follows it only.
    std::string fileProdId_;
    int itemCounter_ = 0;
    int writtenCount_ = 0;
    int refusedCount_ = 0;
    int attachmentCount_ = 0;
    int lateMasterCount_ = 0;
    int stop_ = 0;
};

void FolderReader::report(int reason) {
    if (!request_.statusCallback)
        return;
    char empty[1] = "";
    int out1 = 0, out2 = 0;
    (void)request_.statusCallback(&record_, empty, reason, &out1, &out2, &stop_);
}

void FolderReader::freeEntry() { clearRecord(request_, ObjectCalendar); }

RecurringEventSlot *FolderReader::findSlot(const std::string &uid) {
    if (uid.empty())
        return nullptr;
    auto found = slotByUid_.find(uid);
    return found == slotByUid_.end() ? nullptr : &slots_[found->second];
}

void FolderReader::addSlot(RecurringEventSlot slot) {
    if (!slot.uid.empty())
        slotByUid_.emplace(slot.uid, slots_.size());
    slots_.push_back(std::move(slot));
}

void FolderReader::clearSlots() {
    slots_.clear();
    slotByUid_.clear();
}

void FolderReader::noteUtf8() { calendarfiles::noteUtf8(request_); }

int FolderReader::readEntry(toolkit::FileView &view, toolkit::CalendarEntryOutputs &outputs) {
    toolkit_.ExdateList.clear();
    toolkit_.PeriodList.clear();
    const int result = toolkit::readCalendarEntry(toolkit_, view, record_, request_.workDir, outputs);
    noteUtf8();
    if (outputs.prodIdRead)
        fileProdId_ = outputs.prodId;
    return result;
}

// The options' tests on an entry of the first pass, in their order; true
// (after its line) when the entry is skipped. A VTODO is skipped whatever
// the options. An entry that stays is normalised under normaliseAllDay.
bool FolderReader::skippedByOptions(toolkit::CalendarEntryOutputs &outputs) {
    ItemFields &f = record_.Fields;
    if (options_.bareUid)
        KeepBareUid(record_);
    if (options_.ownerEventsOnly && f.IsOrganizer == 0) {
        com_Log("QP Warning: skipping non-owner event");
        return true;
    }
    if (!options_.prodIdPrefix.empty() && !ProdIdMatches(options_.prodIdPrefix, fileProdId_)) {
        com_Log("QP Warning: skipping PRODID %s", fileProdId_.c_str());
        return true;
    }
    if (!options_.ownerAddress.empty() && OwnerDeclined(record_, options_.ownerAddress)) {
        com_Log("QP Warning: skipping owner declined event");
        return true;
    }
    if (outputs.entryKind == 1) {
        com_Log("%s skipping VTODO", skipPrefix());
        return true;
    }
    if (options_.normaliseAllDay)
        NormaliseAllDayEntry(record_, outputs.malarmRead, outputs.malarmTime);
    return false;
}

// The upcoming test: an entry that starts before the logon is reported as
// outside the date range.
bool FolderReader::startsBeforeLogon() {
    if (!StartsBeforeLogon(options_, record_.Fields.StartDate))
        return false;
    freeEntry();
    com_Log("%s skipping entry on date", skipPrefix());
    report(StatusOutOfDateRange);
    return true;
}

// The MALARM's reminder, then the fixed one.
void FolderReader::applyReminderOptions(const toolkit::CalendarEntryOutputs &outputs) {
    applyMalarm(outputs);
    if (options_.reminderMinutes != 0)
        record_.Fields.ReminderPeriod = options_.reminderMinutes;
}

void FolderReader::logEntry(int result, const toolkit::CalendarEntryOutputs &outputs) {
    if (!request_.debug)
        return;
    char date[64] = "";
    (void)com_FormatFILETIME(record_.Fields.StartDate, date);
    const ItemFields &f = record_.Fields;
    com_Log("debug: return from parse_vcs_entry: ret=%d, title=%s, date=%s (%s), recur=%d, reminder=%d, freetime=%d, "
            "Organizer=%s <%s>, attendees=%d, UID=%s, FUID=%s",
            result, f.Title, date, f.TimeZoneName, static_cast<int>(f.RecurType), static_cast<int>(f.ReminderPeriod),
            static_cast<int>(f.BusyStatus), f.OrganizerName, f.OrganizerAddress, static_cast<int>(f.RecipientCount),
            outputs.uid.c_str(), outputs.seriesUid.c_str());
}

void FolderReader::writeNotes() { writeEntryNotes(request_); }

void FolderReader::applyMalarm(const toolkit::CalendarEntryOutputs &outputs) { applyMalarmReminder(record_, outputs); }

// The writer's step shared by single entries and series: 0 when the writer
// took the entry (it is then recorded as migrated), else 6.
int FolderReader::handToWriter() {
    const char *workDir = request_.workDir.c_str();
    (void)com_AttachSize(&record_, workDir, 0, options_.maxAttachSize);
    (void)com_AddressTranslate(&record_);
    if (options_.expandSeries && record_.Fields.RecurType != 0) {
        (void)com_AttachSize(&record_, workDir, 0, options_.maxAttachSize);
        // The expansion leaves the record on its last instance without its
        // rule; the series as it was is put back for the steps after it.
        const ItemFields series = record_.Fields;
        const ExpansionOutcome outcome =
            ExpandSeriesToWriter(record_, request_.writeMsg, options_.upcomingOnly, itemCounter_, request_.workDir);
        record_.Fields = series;
        // A series of which the writer refused an instance is neither
        // recorded nor counted, so that a rerun writes it again.
        if (outcome.refused > 0) {
            com_Log("QP Warning: the writer refused %d of the %d instances of the series %s", outcome.refused,
                    outcome.instances, record_.Fields.Title);
            ++refusedCount_;
            return StatusNotWritten;
        }
        (void)com_MsgIsDuplicate(&record_, workDir, 102, kDuplicateFolder);
        ++writtenCount_;
        return StatusWritten;
    }
    char empty[1] = "";
    std::string workText = request_.workDir;
    const int result = request_.writeMsg(&record_, empty, workText.data(), itemCounter_);
    // A refused entry is neither recorded nor counted, so that a rerun
    // tries it again.
    if (result == WriteMsgItemFailed || result == WriteMsgStopFolder) {
        ++refusedCount_;
        return StatusNotWritten;
    }
    (void)com_MsgIsDuplicate(&record_, workDir, 102, kDuplicateFolder);
    ++writtenCount_;
    return StatusWritten;
}

// A series' or an added date's steps before the writer: the filter, the
// latest calendar date and the duplicate test, then the writer.
int FolderReader::checkAndWrite() {
    if (com_SearchMsg(&record_, request_.workDir.c_str(), "", 1, 0) == 0)
        return StatusNotWritten;
    if (com_Check_MaxCalDate(&record_.Fields.StartDate) == 0)
        return StatusOutOfDateRange;
    if (com_MsgIsDuplicate(&record_, request_.workDir.c_str(), 101, kDuplicateFolder) != 0)
        return StatusDuplicate;
    return handToWriter();
}

void FolderReader::completeAndWrite(const toolkit::CalendarEntryOutputs &outputs) {
    ItemFields &f = record_.Fields;
    applyReminderOptions(outputs);
    if (f.EndDate.dwHighDateTime == 0)
        f.EndDate = plusTicks(f.StartDate, kTicksPerDay);
    if (outputs.alarmBeforeEvent)
        f.ApptType = 4;
    if (f.RecipientCount > 0 && f.ApptType != 2)
        f.ApptType = 3;
    (void)com_AddrCharConvert();
    ++itemCounter_;
    writeNotes();
    f.ObjectType = ObjectCalendar;
    int reason;
    if (com_SearchMsg(&record_, request_.workDir.c_str(), "", 1, 0) == 0)
        reason = StatusNotWritten;
    else if (com_MsgIsDuplicate(&record_, request_.workDir.c_str(), 101, kDuplicateFolder) != 0)
        reason = StatusDuplicate;
    else
        reason = handToWriter();
    report(reason);
    (void)com_Pause();
    writeAddedDates();
}

void FolderReader::firstPass(toolkit::FileView &view) {
    for (;;) {
        const long offset = view.tell();
        toolkit::CalendarEntryOutputs outputs;
        const int result = readEntry(view, outputs);
        if (result != 0)
            break;
        logEntry(result, outputs);
        const bool cancelled = outputs.entryKind == 99;
        ItemFields &f = record_.Fields;
        const bool skipped = skippedByOptions(outputs);
        if (options_.changedInstancesAsEntries)
            outputs.seriesUid.clear();
        if (skipped) {
            report(StatusNotWritten);
        } else if (
            outputs.recurrenceIdRead && !outputs.seriesUid.empty() && [&] {
                // A changed instance: kept in its series' slot,
                // which it creates when it comes first.
                RecurringEventSlot *slot = findSlot(outputs.seriesUid);
                ChangedInstance instance{f.StartDate, outputs.recurrenceId, f.EndDate, cancelled ? 1 : 0, offset};
                if (slot) {
                    if (static_cast<int>(slot->instances.size()) >= kMaxChangedInstances)
                        return false;
                    slot->instances.push_back(instance);
                    slot->recurType = f.RecurType;
                    // An instance of a series not met yet is reported
                    // when the series or the instance is written.
                    if (slot->hasMaster)
                        report(StatusNotWritten);
                    return true;
                }
                if (static_cast<int>(slots_.size()) >= kMaxRecurringEvents)
                    return false;
                RecurringEventSlot created;
                created.masterOffset = offset;
                created.uid = outputs.seriesUid;
                created.instances.push_back(instance);
                created.recurType = f.RecurType;
                addSlot(std::move(created));
                return true;
            }()) {
            // kept for the second pass
        } else if (startsBeforeLogon()) {
            // reported
        } else if (com_Check_MaxCalDate(&f.StartDate) == 0) {
            freeEntry();
            report(StatusOutOfDateRange);
        } else if (stopped()) {
            freeEntry();
            return;
        } else if (f.RecurType != 0 && [&] {
                       // An event without a UID is a series of its own:
                       // nothing else can name it.
                       RecurringEventSlot *slot = findSlot(outputs.uid);
                       if (slot) {
                           slot->masterOffset = offset;
                           if (!slot->hasMaster)
                               ++lateMasterCount_;
                           slot->hasMaster = true;
                           slot->recurType = f.RecurType;
                           return true;
                       }
                       if (static_cast<int>(slots_.size()) >= kMaxRecurringEvents)
                           return false;
                       RecurringEventSlot created;
                       created.masterOffset = offset;
                       created.hasMaster = true;
                       created.uid = outputs.uid;
                       created.recurType = f.RecurType;
                       addSlot(std::move(created));
                       return true;
                   }()) {
            report(StatusNotWritten);
        } else {
            completeAndWrite(outputs);
        }
        freeEntry();
    }
    freeEntry();
}

// Each changed instance of a series the file does not hold goes to the
// writer as an entry of its own.
void FolderReader::writeOrphanInstances(toolkit::FileView &view, const RecurringEventSlot &slot) {
    for (const ChangedInstance &instance : slot.instances) {
        if (stopped())
            return;
        freeEntry();
        if (!view.seek(instance.offset))
            return;
        toolkit::CalendarEntryOutputs outputs;
        if (readEntry(view, outputs) != 0) {
            freeEntry();
            continue;
        }
        // The entry passed the options' tests when it was first read.
        if (options_.bareUid)
            KeepBareUid(record_);
        if (options_.normaliseAllDay)
            NormaliseAllDayEntry(record_, outputs.malarmRead, outputs.malarmTime);
        if (startsBeforeLogon())
            continue;
        if (com_Check_MaxCalDate(&record_.Fields.StartDate) == 0) {
            freeEntry();
            report(StatusOutOfDateRange);
            continue;
        }
        completeAndWrite(outputs);
        freeEntry();
    }
}

// The entry's EXDATE values as deleted breakouts: the reader keeps each in
// the form of the entry's start (the UTC time it stands for, or in an
// all-day series its date); a value that names a changed instance, or one
// past the cap, adds none.
void FolderReader::addExdateBreakouts() {
    ItemFields &f = record_.Fields;
    int added = 0;
    std::string_view list = toolkit_.ExdateList;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t stop = list.find_first_of(";,", from);
        if (stop == std::string_view::npos)
            stop = list.size();
        const std::string_view item = list.substr(from, stop - from);
        from = stop + 1;
        if (item.empty())
            continue;
        if (added >= kMaxExdateBreakouts)
            return;
        std::string property = ":" + std::string(item);
        FILETIME date{};
        (void)toolkit::ParseSeriesDateTime(property, date, f.AllDay != 0, toolkit_.EntryZone, toolkit_.settings);
        if (date.dwHighDateTime == 0)
            continue;
        const int count = std::clamp<int>(record::get(f.BreakoutCount), 0, RecordBreakoutSlots);
        bool changed = false;
        for (int b = 0; b < count && !changed; ++b) {
            const BreakoutRecord *breakout = record_.Breakouts[b];
            changed = breakout && breakout->Deleted != 1 &&
                      platform::toTicks(breakout->OriginalDate) == platform::toTicks(date);
        }
        if (changed)
            continue;
        if (f.BreakoutCount >= RecordBreakoutSlots || com_AllocBreakout(&record_) != 1)
            return;
        BreakoutRecord *breakout = record_.Breakouts[f.BreakoutCount];
        if (!breakout)
            return;
        breakout->Deleted = 1;
        breakout->OriginalDate = date;
        f.BreakoutCount = f.BreakoutCount + 1;
        ++added;
    }
}

// Whether a deleted instance of the series (an EXDATE, a cancelled
// instance) is at `start`: on the same date in an all-day series.
bool FolderReader::onDeletedInstance(std::uint64_t start) const {
    const ItemFields &f = record_.Fields;
    const bool allDay = f.AllDay != 0;
    const int count = std::clamp<int>(record::get(f.BreakoutCount), 0, RecordBreakoutSlots);
    for (int b = 0; b < count; ++b) {
        const BreakoutRecord *breakout = record_.Breakouts[b];
        if (!breakout || breakout->Deleted != 1)
            continue;
        const std::uint64_t original = platform::toTicks(breakout->OriginalDate);
        if (allDay ? original / kTicksPerDay == start / kTicksPerDay : original == start)
            return true;
    }
    return false;
}

// The entry's RDATE occurrences that its rule does not give, each handed to
// the writer as a single entry with the entry's fields (title, body, place,
// attendees, alarm) and the occurrence's start and end; one "QP Info:" line
// per entry counts them. An occurrence on an instance of the rule, or on a
// deleted one, adds nothing.
void FolderReader::writeAddedDates() {
    const std::vector<std::pair<FILETIME, FILETIME>> occurrences = toolkit_.PeriodList;
    toolkit_.PeriodList.clear();
    if (occurrences.empty())
        return;
    ItemFields &f = record_.Fields;
    const bool allDay = f.AllDay != 0;
    // The rule's own instances on the day of the date, however far past the
    // expansion's horizon (/D41) it lies.
    auto inRule = [&](std::uint64_t start) {
        const std::uint64_t from = start > kTicksPerDay ? start - kTicksPerDay : 0;
        const std::vector<std::uint64_t> ruleStarts = toolkit::RuleInstanceStarts(record_, from, start + kTicksPerDay);
        return std::any_of(ruleStarts.begin(), ruleStarts.end(), [&](std::uint64_t instance) {
            return allDay ? instance / kTicksPerDay == start / kTicksPerDay : instance == start;
        });
    };
    const std::string title(record::text(f.Title));
    std::vector<std::uint64_t> added;
    int dropped = 0;
    for (const auto &[start, end] : occurrences) {
        const std::uint64_t ticks = platform::toTicks(start);
        if (inRule(ticks) || onDeletedInstance(ticks) || std::find(added.begin(), added.end(), ticks) != added.end())
            ++dropped;
        else
            added.push_back(ticks);
    }
    com_Log("QP Info: event %s: %d added date(s) (RDATE) written as single entries, %d already among its instances",
            title.c_str(), static_cast<int>(added.size()), dropped);
    if (added.empty())
        return;

    // The entry as it is, put back after the single entries.
    const std::int16_t recurType = f.RecurType;
    const FILETIME seriesStart = f.StartDate, seriesEnd = f.EndDate;
    const std::int32_t breakouts = f.BreakoutCount;
    const std::string uid(record::text(f.UID)), rule(record::text(f.RecurrenceRule));
    for (const auto &[start, end] : occurrences) {
        const std::uint64_t ticks = platform::toTicks(start);
        if (std::find(added.begin(), added.end(), ticks) == added.end() || stopped())
            continue;
        added.erase(std::find(added.begin(), added.end(), ticks));
        f.RecurType = 0;
        f.BreakoutCount = 0;
        f.StartDate = start;
        f.EndDate = end;
        (void)record::setText(f.RecurrenceRule, "");
        // Its own UID: the series' with the occurrence's time.
        char when[32];
        std::snprintf(when, sizeof when, "-%016llx", static_cast<unsigned long long>(ticks));
        (void)record::setText(f.UID, uid.substr(0, utf8CutLength(uid, sizeof(f.UID) - 1 - std::strlen(when))) + when);
        ++itemCounter_;
        report(checkAndWrite());
        (void)com_Pause();
    }
    f.RecurType = recurType;
    f.StartDate = seriesStart;
    f.EndDate = seriesEnd;
    f.BreakoutCount = breakouts;
    (void)record::setText(f.UID, uid);
    (void)record::setText(f.RecurrenceRule, rule);
}

void FolderReader::secondPass(toolkit::FileView &view) {
    if (slots_.empty())
        return;
    com_Log("Processing recurring events, nRules=%d", static_cast<int>(slots_.size()));
    for (const RecurringEventSlot &slot : slots_) {
        freeEntry();
        if (stopped())
            break;
        if (!slot.hasMaster) {
            writeOrphanInstances(view, slot);
            continue;
        }
        if (!view.seek(slot.masterOffset))
            continue;
        toolkit::CalendarEntryOutputs outputs;
        if (readEntry(view, outputs) != 0)
            continue;
        ItemFields &f = record_.Fields;
        if (request_.logSubjects)
            com_Log("Recurring event: %s, UID=%s", f.Title, outputs.uid.c_str());
        if (options_.bareUid)
            KeepBareUid(record_);
        if (f.RecurType != 0 && options_.seriesWithoutZoneName)
            (void)record::setText(f.TimeZoneName, "");
        if (!options_.prodIdPrefix.empty() && !ProdIdMatches(options_.prodIdPrefix, fileProdId_))
            continue;
        if (options_.normaliseAllDay && outputs.entryKind != 1)
            NormaliseAllDayEntry(record_, outputs.malarmRead, outputs.malarmTime);

        // A first instance longer than a week gives the span of the whole
        // series: its end keeps the time of day of DTEND.
        if (f.RecurType != 0 && platform::toTicks(f.EndDate) > platform::toTicks(f.StartDate) &&
            platform::toTicks(f.EndDate) - platform::toTicks(f.StartDate) > kLongestInstanceMinutes * kTicksPerMinute) {
            auto minuteOfDay = [](const FILETIME &t) {
                return static_cast<int>((platform::toTicks(t) % kTicksPerDay) / kTicksPerMinute);
            };
            const int s = minuteOfDay(f.StartDate);
            int e = minuteOfDay(f.EndDate);
            if (e < s)
                e += 1440;
            f.EndDate = plusTicks(f.StartDate, static_cast<std::uint64_t>(e - s) * kTicksPerMinute);
        }
        if (f.EndDate.dwHighDateTime == 0)
            f.EndDate = plusTicks(f.StartDate, kTicksPerDay);
        applyReminderOptions(outputs);

        for (const ChangedInstance &instance : slot.instances) {
            if (f.BreakoutCount >= RecordBreakoutSlots || com_AllocBreakout(&record_) != 1)
                break;
            BreakoutRecord *breakout = record_.Breakouts[f.BreakoutCount];
            if (!breakout)
                break;
            breakout->Deleted = instance.deleted;
            breakout->OriginalDate = instance.original;
            breakout->Start = instance.start;
            breakout->End = instance.end;
            f.BreakoutCount = f.BreakoutCount + 1;
        }
        addExdateBreakouts();

        (void)com_AddrCharConvert();
        writeNotes();
        ++itemCounter_;
        f.ObjectType = ObjectCalendar;
        report(checkAndWrite());
        (void)com_Pause();
        writeAddedDates();
    }
    freeEntry();
    clearSlots();
}

void FolderReader::readFile(const std::string &path, const std::string &name) {
    CalendarText text = openCalendarText(request_, path, name, ObjectCalendar);
    attachmentCount_ += text.attachmentParts;
    if (text.opened == CalendarText::NoCalendarPart)
        report(StatusNotWritten);
    if (text.opened != CalendarText::Ready)
        return;
    record_.Fields.ObjectType = ObjectCalendar;
    clearSlots();
    fileProdId_.clear();
    // One view of the file for both passes: the entries are read ahead in
    // large blocks, and going back to an entry moves within them when it can.
    toolkit::FileView view(text.file.get());
    firstPass(view);
    secondPass(view);
}

CalendarFolderResult FolderReader::run() {
    CalendarFolderResult out;
    if (!forEachFolderFile(
            request_, [this] { return stopped(); },
            [this](const std::string &path, const std::string &name) { readFile(path, name); }))
        return out;
    freeEntry();
    out.itemsOut = writtenCount_;
    out.refused = refusedCount_;
    out.attachmentsOut = attachmentCount_;
    if (lateMasterCount_ > 0)
        com_Log("%d breakout events processed", lateMasterCount_);
    return out;
}

int countFile(const std::string &path, const std::string &component) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    const std::string begin = "BEGIN:" + component;
    int count = 0;
    std::string line;
    while (readLinePiece(file.get(), 249, line)) {
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::size_t blanks = colon + 1;
            while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t'))
                ++blanks;
            line.erase(colon + 1, blanks - colon - 1);
        }
        if (startsWithNoCase(line, "END:VCALENDAR"))
            break;
        if (startsWithNoCase(line, begin))
            ++count;
    }
    return count;
}

// Copies the message's calendar parts, decoded, one after the other into
// `calendarPath` and counts its attachment parts. False when the message
// has no calendar part.
bool extractCalendarParts(const CalendarFolderRequest &request, std::FILE *message, const std::string &calendarPath,
                          int objectType, int &attachmentParts) {
    MessageRecord &record = *request.record;
    (void)toolkit::Parse_RFC822_Msg(message, &record, request.workDir.c_str(), "", 1);
    noteUtf8(request);
    FileHandle out = openFile(calendarPath, "wb");
    bool found = false;
    const int parts = std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots);
    for (int i = 0; i < parts; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        const std::string name(record::text(part->Name));
        if (findNoCase(name, ".vcs") != std::string::npos || findNoCase(name, ".ics") != std::string::npos) {
            part->Kind = PartRemoved;
            FileHandle in = openFile(record::partFileName(request.workDir, record.Fields.MessageNumber, i), "rb");
            if (!in || !out)
                continue;
            char buffer[8192];
            std::size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
                (void)std::fwrite(buffer, 1, got, out.get());
            (void)std::fputs("\r\n", out.get());
            found = true;
        } else if (part->Kind == PartAttachment) {
            ++attachmentParts;
        }
    }
    if (out && !closeWritten(out)) {
        com_Log("QP Error: cannot write the work file %s", pathReason(calendarPath, errno).c_str());
        found = false;
    }
    clearRecord(request, objectType);
    return found;
}

} // namespace

bool forEachFolderFile(const CalendarFolderRequest &request, const std::function<bool()> &stopped,
                       const std::function<void(const std::string &, const std::string &)> &read) {
    if (request.nextFile) {
        std::string path, name;
        while (!stopped() && request.nextFile(path, name))
            read(path, name);
        return true;
    }
    auto listed = platform::searchDirectory(request.directory, request.pattern);
    if (!listed.ok() || listed->empty()) {
        const std::string shown = request.directory + request.pattern;
        if (request.noFilesLabel.empty())
            com_Log("QP Info: no files found for %s", shown.c_str());
        else
            com_Log("QP Info: no files found for %s %s, error=%ld", request.noFilesLabel.c_str(), shown.c_str(),
                    static_cast<long>(listed.ok()                                             ? 0
                                      : listed.status().code() == platform::DirectoryNotFound ? ENOENT
                                                                                              : EACCES));
        return false;
    }
    for (const platform::DirectoryEntry &entry : *listed) {
        if (stopped())
            break;
        if (entry.isDirectory || entry.isHidden || entry.name.empty() || entry.name[0] == '.')
            continue;
        read(request.directory + entry.name, entry.name);
    }
    return true;
}

void clearRecord(const CalendarFolderRequest &request, int objectType) {
    (void)com_Deallocate_All(request.record, request.workDir.c_str());
    (void)com_Deallocate(request.record, request.workDir.c_str());
    (void)com_ResetObject(request.record);
    request.record->Fields.ObjectType = objectType;
}

void noteUtf8(const CalendarFolderRequest &request) {
    if (request.utf8Flag && toolkit::toolkitState().settings.SourceIsUtf8)
        *request.utf8Flag = true;
}

void writeEntryNotes(const CalendarFolderRequest &request) {
    if (!request.notesBuffer || request.notesBufferSize == 0)
        return;
    const std::string &description = toolkit::toolkitState().DescriptionText;
    const std::size_t length = utf8CutLength(description, std::min(description.size(), request.notesBufferSize - 1));
    std::memcpy(request.notesBuffer, description.data(), length);
    request.notesBuffer[length] = '\0';
    (void)com_WriteNotes(request.record, request.notesBuffer, request.workDir.c_str());
}

void applyMalarmReminder(MessageRecord &record, const toolkit::CalendarEntryOutputs &outputs) {
    if (!outputs.malarmRead || com_DateIsNull(&outputs.malarmTime) != 0)
        return;
    if (record.Fields.ApptType != 2)
        record.Fields.ApptType = 4;
    record.Fields.ReminderPeriod =
        static_cast<int32_t>(LocalMinutes(record.Fields.StartDate) - LocalMinutes(outputs.malarmTime));
}

CalendarText openCalendarText(const CalendarFolderRequest &request, const std::string &path, const std::string &name,
                              int objectType) {
    CalendarText text;
    FileHandle source = openFile(path, "rb");
    if (!source) {
        // The other files of the folder are still read.
        com_Log("QP Warning: fopen on file %s, error %d", path.c_str(), errno);
        text.opened = CalendarText::CannotOpen;
        return text;
    }
    if (objectType == ObjectTask)
        com_Log("Opened VCS task file %s", path.c_str());
    else
        com_Log("opened VCS calendar file %s", path.c_str());
    clearRecord(request, objectType);
    if (findNoCase(name, ".eml") != std::string::npos) {
        const std::string calendarPath = request.workDir + kCalendarWorkFile;
        const bool found = extractCalendarParts(request, source.get(), calendarPath, objectType, text.attachmentParts);
        source.reset();
        if (!found) {
            com_Log("QP Info: skipping non-calendar .eml file");
            std::remove(calendarPath.c_str());
            text.opened = CalendarText::NoCalendarPart;
            return text;
        }
        text.file = openFile(calendarPath, "rb");
        // The work file may go at once: the open handle keeps it readable.
        std::remove(calendarPath.c_str());
        if (!text.file) {
            com_Log("QP Error: cannot read the work file %s", calendarPath.c_str());
            text.opened = CalendarText::CannotOpen;
            return text;
        }
    } else {
        text.file = std::move(source);
    }
    setCalendarFileBaseName(name);

    std::string firstLine;
    if (readLinePiece(text.file.get(), 199, firstLine) && firstLine.size() >= 2 &&
        static_cast<unsigned char>(firstLine[0]) == 0xEF && static_cast<unsigned char>(firstLine[1]) == 0xBB) {
        toolkit::toolkitState().settings.SourceIsUtf8 = true;
        noteUtf8(request);
    }
    std::rewind(text.file.get());
    if (request.notesBuffer && request.notesBufferSize > 0)
        request.notesBuffer[0] = '\0';
    text.opened = CalendarText::Ready;
    return text;
}

void setAttendeeIdDomain(const std::string &domain) { attendeeIdDomain() = domain; }

void setCalendarFileBaseName(const std::string &fileName) {
    std::string name = fileName;
    if (const std::size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const std::size_t cut = findNoCase(name, ".vcal"); cut != std::string::npos)
        name.erase(cut);
    if (const std::size_t cut = findNoCase(name, ".vcs"); cut != std::string::npos)
        name.erase(cut);
    calendarFileBaseName() = name;
}

CalendarFolderResult ReadCalendarFolder(const CalendarFolderRequest &request) {
    if (!request.record || !request.writeMsg)
        return {};
    FolderReader reader(request);
    return reader.run();
}

int CountCalendarEntries(const std::string &pathOrPattern, const std::string &component,
                         const std::string &noFilesLabel) {
    const std::size_t slash = pathOrPattern.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : pathOrPattern.substr(0, slash + 1);
    const std::string fileName = pathOrPattern.substr(directory.size());
    if (fileName.find('*') == std::string::npos)
        return countFile(pathOrPattern, component);
    auto listed = platform::searchDirectory(directory.empty() ? "./" : directory, fileName);
    if (!listed.ok() || listed->empty()) {
        if (noFilesLabel.empty())
            com_Log("QP Info: no files found for %s", pathOrPattern.c_str());
        else
            com_Log("QP Info: no files found for %s %s, error=%ld", noFilesLabel.c_str(), pathOrPattern.c_str(),
                    static_cast<long>(listed.ok() ? 0 : ENOENT));
        return 0;
    }
    int count = 0;
    for (const platform::DirectoryEntry &entry : *listed)
        if (!entry.isDirectory && !entry.name.empty() && entry.name[0] != '.')
            count += countFile(directory + entry.name, component);
    return count;
}

int AddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                         int recipientType) {
    if (!record || !name)
        return 0;
    std::string nameText = name;
    std::string addressText = address ? address : "";
    if (const std::size_t uuid = nameText.find("!uuid!"); uuid != std::string::npos) {
        if (const std::size_t bang = nameText.find('!', uuid + 6); bang != std::string::npos) {
            const std::string after = nameText.substr(bang + 1);
            const std::string id = after.substr(0, after.find('>'));
            record->Fields.IsOrganizer = organizer && equalsNoCase(id, calendarFileBaseName()) ? 1 : 0;
            nameText = nameText.substr(0, uuid) + after;
            if (nameText.find('@') == std::string::npos && !attendeeIdDomain().empty()) {
                nameText = nameText.substr(0, nameText.find('>')) + "@" + attendeeIdDomain() + ">";
                addressText = id + "@" + attendeeIdDomain();
            }
        }
    }
    if (!nameText.empty() && nameText[0] == '<') {
        nameText.erase(0, 1);
        nameText = nameText.substr(0, nameText.find('@'));
        nameText = nameText.substr(0, nameText.find('>'));
    }
    if (addressText.empty()) {
        if (const std::size_t open = nameText.find('<'); open != std::string::npos && open > 0) {
            const std::string inside = nameText.substr(open + 1);
            addressText = inside.substr(0, inside.find('>'));
            nameText.erase(open - 1);
        }
    }
    // The caller's name is changed in place, never made longer.
    const std::size_t room = std::strlen(name);
    const std::size_t kept = nameText.size() <= room ? nameText.size() : utf8CutLength(nameText, room);
    std::memcpy(name, nameText.data(), kept);
    name[kept] = '\0';

    if (com_AllocRecip(record) != 1)
        return 0;
    if (addressText.empty() && nameText.find('@') != std::string::npos)
        addressText = nameText;
    const int slot = record->Fields.RecipientCount;
    RecipientRecord *recipient = record->Recipients[slot];
    if (!recipient)
        return 0;
    recipient->Type = organizer ? RecipOrganizer : recipientType;
    recipient->Status = status;
    (void)record::setText(recipient->Name,
                          std::string_view(nameText).substr(0, utf8CutLength(nameText, kRecipientTextLimit)));
    (void)record::setText(recipient->Address,
                          std::string_view(addressText).substr(0, utf8CutLength(addressText, kRecipientTextLimit)));
    record->Fields.RecipientCount = slot + 1;
    return 0;
}

} // namespace qp::calendarfiles
