// The calendar reader of the Outlook and Exchange connector.
#include "connectors/mapi/calendar_reader.h"

#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/kit/item_loop.h"
#include "connectors/mapi/attachments.h"
#include "connectors/mapi/calendar_item_reading.h"
#include "connectors/mapi/calendar_time.h"
#include "connectors/mapi/item_folder_reading.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/recipients.h"
#include "connectors/mapi/recurrence_reader.h"
#include "platform/clock.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_attach.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Walks the contents table of one calendar folder and turns each row, with the message it names,
// into the request's record. CalendarFolderRead fills the record from columns, attachments,
// attendees, body and named properties, in that order, and then hands it to the item loop, for
// which CalendarChecks decides whether the entry is written or only reported with a status. A
// series that has to be expanded goes to the engine from within that check. Both classes share one
// count of entries handed on, which limits the walk and is given back to the caller. The message
// class and own-item mark must be set on the checks before the loop finishes the item.
constexpr ULONG unicodeTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_UNICODE, id); }
constexpr ULONG eightBitTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_STRING8, id); }
constexpr ULONG longTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_LONG, id); }

// The reader's 11 columns, in their order.
enum Column : std::size_t {
    ColEntryId,
    ColSubject,
    ColBody,
    ColHasAttach,
    ColSenderName,
    ColCodePage,
    ColMessageClass,
    ColImportance,
    ColComment,
    ColSenderAddress,
    ColSensitivity,
    ColumnCount
};
// Indexed by Column, so the two must keep the same order. The tag also carries the type in which
// the text is asked for: subject and sender name as Unicode, the other texts as 8-bit.
constexpr ULONG kColumns[ColumnCount] = {
    mapi::PR_ENTRYID,    unicodeTag(0x0037),     eightBitTag(0x1000), mapi::PR_HASATTACH,
    unicodeTag(0x0C1A),  mapi::PR_INTERNET_CPID, eightBitTag(0x001A), longTag(0x0017),
    eightBitTag(0x3004), eightBitTag(0x0C1F),    longTag(0x0036),
};

// The eleven named properties, in their order.
enum Named : std::size_t {
    NamedStart,
    NamedEnd,
    NamedLocation,
    NamedRecurrenceType,
    NamedRecurring,
    NamedRecurrence,
    NamedPrivate,
    NamedBusyStatus,
    NamedReminderSet,
    NamedReminderDelta,
    NamedAllDay,
    NamedCount
};

constexpr const char *kDuplicateFolder = "Calendar";
// The limits count UTF-8 bytes without the terminator, as cutUtf8 expects them.
constexpr std::size_t kClassLimit = 127;
constexpr std::size_t kTitleLimit = 511; // 512 bytes with the terminator
constexpr std::size_t kLocationLimit = 126;
constexpr int kNotesSystem = 5;
constexpr std::int64_t kDayMinutes = 1'440;

unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// A column that the row lacks gives an empty text, so callers need no test of their own.
std::string columnText(const mapi::SRow &row, Column column) {
    const mapi::SPropValue *value = valueIn(row, kColumns[column]);
    return value ? textOf(*value) : std::string();
}

// The weekday (0 Sunday .. 6 Saturday) of a time; 1601-01-01 was a Monday.
int weekdayOf(FILETIME time) { return static_cast<int>((minutesOf(time) / kDayMinutes + 1) % 7); }

// The two halves are joined into one 64-bit number first; comparing the low halves alone would go
// wrong whenever the high halves differ.
bool earlier(FILETIME a, FILETIME b) {
    return (static_cast<std::uint64_t>(a.dwHighDateTime) << 32 | a.dwLowDateTime) <
           (static_cast<std::uint64_t>(b.dwHighDateTime) << 32 | b.dwLowDateTime);
}

// StartDate and EndDate from UTC to job-local time and back, as the
// writers of every other calendar reader receive them.
void moveThroughJobLocalTime(ItemFields &f) {
    for (FILETIME *time : {&f.StartDate, &f.EndDate}) {
        FILETIME moved = *time;
        (void)com_TimeToLocal(&moved);
        (void)com_OffsetFileTime(&moved);
        *time = moved;
    }
}

// The calendar reader's checks, in its own order: upcoming-only, class,
// duplicate, date range, /VIAQP. A series that is expanded is handed to
// the engine here, which writes its occurrences; the entry is then
// reported with the checks' status and not handed to the writer again.
class CalendarChecks : public connector::ItemChecks {
public:
    CalendarChecks(ExhState &state, FILETIME now, int targetSystem, int &handed)
        : state_(state), now_(now), targetSystem_(targetSystem), handed_(handed) {}

    // Both belong to the entry being read. fillColumns sets them anew for each row; otherwise
    // checkItem would judge an entry by the class or mark of the one before.
    std::string messageClass;
    bool ownItem = false;

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        ItemFields &f = record.Fields;
        const FILETIME start = f.StartDate;
        // A series is let through even if it began in the past, because later occurrences may
        // still lie ahead; com_ExpandRecur is told of the upcoming-only setting for that reason.
        // StartDate has not yet been through moveThroughJobLocalTime here.
        if (state_.session.upcomingOnly && f.RecurType == RecurNone && earlier(start, now_)) {
            com_Log("QP Warning: calendar entry is in the past");
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        // Only the beginning is compared, without regard to case, so a class such as
        // IPM.Appointment.Custom passes too.
        if (!startsWithNoCase(messageClass, "IPM.schedule") && !startsWithNoCase(messageClass, "IPM.appointment")) {
            com_Log("QP Warning: non-Appointment skipped");
            return connector::ItemVerdict::report(StatusNotWritten);
        }
        // Set before the duplicate and date checks, which are given this record.
        f.ObjectType = ObjectCalendar;
        int status = StatusWritten;
        // The first reason found wins: the date range is not tested for a duplicate.
        // ownItemSelection gets the status so far and has the last word on it.
        if (isDuplicate(record, run))
            status = StatusDuplicate;
        else if (dateCheck(record, ObjectCalendar) == 0)
            status = StatusOutOfDateRange;
        status = ownItemSelection(state_, ownItem, status);
        if (status != StatusWritten)
            return connector::ItemVerdict::report(status);
        // Tested after the checks, so a duplicate or out-of-range entry keeps its own status
        // during a stop, and only one that would have been written becomes StatusNotWritten.
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        if (!expands(record))
            return connector::ItemVerdict::write();
        return expand(record, run);
    }
    // Does for a directly written entry what expand does for a series. An entry takes one of the
    // two ways, so its times are moved once and it is counted once.
    void prepareForWriter(MessageRecord &record) override {
        moveThroughJobLocalTime(record.Fields);
        (void)com_AddrCharConvert();
        ++handed_;
    }
    bool stopsFolderAfterRefusal() const override { return false; }

private:
    bool expands(const MessageRecord &record) const {
        const ItemFields &f = record.Fields;
        if (f.RecurType == RecurNone)
            return false;
        // With /D179 each series is expanded, whatever the target system or the pattern.
        if (state_.switches.d179)
            return true;
        // Only these three day masks are expanded for this target. As sums of bits, 62 is
        // 2+4+8+16+32, 65 is 1+64 and 127 is all seven, so each stands for more than one day; a
        // mask with a single bit, such as 4, goes to the writer as a series.
        if (targetSystem_ == kNotesSystem && f.RecurType == RecurMonthlyOnWeekday &&
            (f.DaysOfWeek == 62 || f.DaysOfWeek == 65 || f.DaysOfWeek == 127)) {
            com_Log("QP Warning: unable to convert monthly recurring calendar entry, expanded instead");
            return true;
        }
        return false;
    }

    // The engine writes the occurrences through run.writeMsg, so the preparation is done here
    // beforehand: times, character conversion, addresses and attachments. It must be complete
    // before com_ExpandRecur, which works from this record.
    connector::ItemVerdict expand(MessageRecord &record, const connector::FolderRun &run) {
        ItemFields &f = record.Fields;
        moveThroughJobLocalTime(f);
        (void)com_AddrCharConvert();
        translateAddresses(record);
        // A result of -1 ends the whole folder, not just this entry, and leaves the count of
        // handed entries as it was.
        if (prepareAttachments(record, run) == -1)
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        // Read after the times were moved. The weekday passed on is that of the local time, which
        // can differ from the UTC one: 02:00 UTC on a Monday is 21:00 on Sunday five hours further
        // west, so the weekday is 0 and not 1.
        const FILETIME start = f.StartDate;
        int count = 0;
        (void)com_ExpandRecur(&record, run.writeMsg, state_.session.upcomingOnly ? 1 : 0, &count,
                              weekdayOf(windowsLocal(start)), run.workDir);
        // A series counts as one entry towards the item limit, however many occurrences come out
        // of it.
        ++handed_;
        return connector::ItemVerdict::report(StatusWritten);
    }

    ExhState &state_;
    FILETIME now_;
    int targetSystem_;
    int &handed_;
};

class CalendarFolderRead {
public:
    // The clock is read once, so all entries of the folder are compared with the same moment. A
    // null work folder becomes an empty text.
    CalendarFolderRead(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder)
        : state_(state), request_(request), folder_(folder), workDir_(request.workDir ? request.workDir : ""),
          checks_(state, platform::clock().now(), com_GetGlobal(5, nullptr), handed_),
          loop_(itemFolderRun(state, request, workDir_, kDuplicateFolder, emptyText_), checks_) {}

    int run() {
        read();
        // The caller may leave itemsOut null. The number is that of entries handed to the writer
        // or the engine, not of rows seen.
        if (request_.itemsOut)
            *request_.itemsOut = handed_;
        return loop_.result();
    }

private:
    void read() {
        store_ = folderStore(state_, folder_);
        // Lists kColumns index by index; a column added to the table must be added here too, or
        // valueIn will not find it in the rows.
        const TagList columns{kColumns[0], kColumns[1], kColumns[2], kColumns[3], kColumns[4], kColumns[5],
                              kColumns[6], kColumns[7], kColumns[8], kColumns[9], kColumns[10]};
        walkFolderContents(state_, store_, folder_.entryId, "calendar", columns, kCalendarRowsPerQuery,
                           [this](const mapi::SRow &row) {
                               // Tested before each row. Since handed_ grows only for entries
                               // handed on, duplicates and skipped entries do not use up the
                               // limit: with a limit of 2, the rows duplicate, new, duplicate, new
                               // are all read and the fifth ends the walk.
                               if (handed_ >= sessionItemLimit(state_) || loop_.stopped())
                                   return false;
                               readRow(row);
                               return true;
                           });
    }

    // Reports an entry that could not be read as not written.
    void dropEntry(const std::string &title, const char *what) {
        com_Log("QP Warning: calendar entry %s: %s; it is not migrated", title.c_str(), what);
        (void)loop_.dropItem();
    }

    // The columns come first because they supply the title that the later warnings name. A missing
    // entry id, a message that cannot be opened, an unreadable body or unreadable named properties
    // drop the entry and return before finishItem, so each row ends in exactly one of dropItem and
    // finishItem.
    void readRow(const mapi::SRow &row) {
        MessageRecord &record = *request_.record;
        ItemFields &f = record.Fields;
        loop_.beginItem();
        // Emptied for each entry, so that a name left by an earlier one is not carried along.
        f.AddressBookName[0] = '\0';
        fillColumns(row, record);
        const std::string title(record::text(f.Title));
        const mapi::SPropValue *entryId = valueIn(row, kColumns[ColEntryId]);
        if (!entryId) {
            com_Log("QP Warning: Calendar entry id not found!");
            dropEntry(title, "no entry id");
            return;
        }
        HRESULT opened = com::S_OK;
        ComPtr<mapi::IMessage> item = openStoreMessage(store_, bytesOf(*entryId), opened);
        if (!item) {
            com_Log("QP Warning: OpenEntry failure: %lu", bitsOf(opened));
            dropEntry(title, "it cannot be opened");
            return;
        }
        const mapi::SPropValue *hasAttach = valueIn(row, kColumns[ColHasAttach]);
        if (hasAttach && hasAttach->Value.b) {
            AttachmentReadMode mode;
            mode.nested = false;
            mode.skipHidden = true;
            readAttachments(state_, record, item.get(), workDir_, mode);
        }
        // Must come before readNamedProperties, which derives ApptType from the number of
        // recipients.
        f.IsOrganizer = readAttendees(state_, item.get(), record);
        std::string body;
        if (const HRESULT got = readUnicodeBody(item.get(), body); com::FAILED(got)) {
            com_Log("QP Warning: Error %lu on OpenProperty (E)", bitsOf(got));
            dropEntry(title, "its body cannot be read");
            return;
        }
        // An unreadable body drops the entry, but a notes part that cannot be written is only
        // logged and the entry goes on without it.
        if (!writeNotes(record, body, workDir_))
            com_Log("QP Warning: calendar entry %s: its body part cannot be written", title.c_str());
        if (!readNamedProperties(item.get(), record)) {
            dropEntry(title, "its calendar properties cannot be read");
            return;
        }
        readKeywords(state_, item.get(), record, 2);
        if (state_.switches.lsub) {
            char when[64] = "";
            (void)com_FormatFILETIME(f.StartDate, when);
            com_Log("Outlook calendar entry: %s at %s", title.c_str(), when);
        }
        // Needs both dates, so it follows readNamedProperties. Under /D227 the length alone
        // decides: 09:00 to 09:00 the next day is 1440 minutes and becomes all-day, while 1439
        // does not. ApptType is left as it is.
        if (state_.switches.d227 && minutesOf(f.EndDate) - minutesOf(f.StartDate) == kDayMinutes)
            f.AllDay = 1;
        (void)loop_.finishItem();
        if (loop_.lastWriteResult() >= 0)
            com_Pause();
    }

    void fillColumns(const mapi::SRow &row, MessageRecord &record) {
        ItemFields &f = record.Fields;
        if (const mapi::SPropValue *cpid = valueIn(row, kColumns[ColCodePage]))
            f.CodePage = cpid->Value.l;
        checks_.messageClass = cutUtf8(columnText(row, ColMessageClass), kClassLimit);
        (void)record::setText(f.Title, cutUtf8(columnText(row, ColSubject), kTitleLimit));
        (void)record::setText(f.OrganizerName, cutUtf8(columnText(row, ColSenderName), kTitleLimit));
        (void)record::setText(f.OrganizerAddress,
                              cutUtf8(columnText(row, ColSenderAddress), sizeof f.OrganizerAddress - 1));
        // 0 and 2 are kept and other values become 1; without the column Priority is not touched.
        if (const mapi::SPropValue *importance = valueIn(row, kColumns[ColImportance]))
            f.Priority = importance->Value.l == 0 ? 0 : importance->Value.l == 2 ? 2 : 1;
        // 2 is MAPI's private sensitivity. The named property read later can also set Private, and
        // neither place clears it, so one of the two is enough.
        if (const mapi::SPropValue *sensitivity = valueIn(row, kColumns[ColSensitivity]);
            sensitivity && sensitivity->Value.l == 2)
            f.Private = 1;
        // The whole comment must equal the marker, without regard to case. checkItem passes the
        // result to ownItemSelection.
        checks_.ownItem = equalsNoCase(columnText(row, ColComment), MigratedMarkerComment);
    }

    // The eleven named properties; false when they cannot be read.
    bool readNamedProperties(mapi::IMessage *item, MessageRecord &record) {
        ItemFields &f = record.Fields;
        const com::GUID &appointment = mapi::PSETID_Appointment;
        const com::GUID &common = mapi::PSETID_Common;
        // names, types and the Named enumeration run in parallel: values.at(NamedLocation) is the
        // third name, 0x8208, read with the third type, PT_UNICODE. A property added to one must
        // be added at the same place in the others.
        std::vector<mapi::MAPINAMEID> names{
            idName(appointment, 0x820D), idName(appointment, 0x820E), idName(appointment, 0x8208),
            idName(appointment, 0x8231), idName(appointment, 0x8223), idName(appointment, 0x8216),
            idName(common, 0x8506),      idName(appointment, 0x8205), idName(common, 0x8503),
            idName(common, 0x8501),      idName(appointment, 0x8215)};
        const std::vector<ULONG> types{mapi::PT_SYSTIME, mapi::PT_SYSTIME, mapi::PT_UNICODE, mapi::PT_LONG,
                                       mapi::PT_BOOLEAN, mapi::PT_BINARY,  mapi::PT_BOOLEAN, mapi::PT_LONG,
                                       mapi::PT_BOOLEAN, mapi::PT_LONG,    mapi::PT_BOOLEAN};
        NamedValues values(state_);
        if (const HRESULT got = values.read(item, names, types); com::FAILED(got) || got == mapi::MAPI_E_NOT_FOUND) {
            com_Log("QP Warning: Cannot obtain named properties (3): %lu", bitsOf(got));
            return false;
        }
        // From here on a property the item lacks leaves its field unchanged; only a failure of the
        // whole read gives false.
        if (const mapi::SPropValue *v = values.at(NamedStart))
            f.StartDate = v->Value.ft;
        if (const mapi::SPropValue *v = values.at(NamedEnd))
            f.EndDate = v->Value.ft;
        if (const mapi::SPropValue *v = values.at(NamedLocation))
            (void)record::setText(f.Location, cutUtf8(textOf(*v), kLocationLimit));
        if (const mapi::SPropValue *v = values.at(NamedPrivate); v && v->Value.b)
            f.Private = 1;
        // Values above 2 are brought down to 2, so an Outlook entry marked out of office (3)
        // arrives as busy.
        if (const mapi::SPropValue *v = values.at(NamedBusyStatus))
            f.BusyStatus = static_cast<std::int16_t>(v->Value.l > 2 ? 2 : v->Value.l);
        if (const mapi::SPropValue *v = values.at(NamedReminderSet))
            f.ReminderSet = v->Value.b == 1 ? 1 : 0;
        if (const mapi::SPropValue *v = values.at(NamedReminderDelta))
            f.ReminderPeriod = v->Value.l;
        // A first value that the all-day test may replace: an entry with recipients gets 3, one
        // without gets 0, and an all-day entry ends with 2 even if it has recipients.
        f.ApptType = f.RecipientCount > 0 ? 3 : 0;
        if (const mapi::SPropValue *v = values.at(NamedAllDay); v && v->Value.b) {
            f.ApptType = 2;
            f.AllDay = 1;
        }
        // The recurrence test looks at this entry's own values only.
        const mapi::SPropValue *type = values.at(NamedRecurrenceType);
        const mapi::SPropValue *recurring = values.at(NamedRecurring);
        const mapi::SPropValue *structure = values.at(NamedRecurrence);
        // Either sign of a recurrence is enough, but without the structure there is nothing to
        // read the pattern from, and the entry is not treated as a series here.
        if (((type && type->Value.l != 0) || (recurring && recurring->Value.b)) && structure) {
            const std::string bytes = bytesOf(*structure);
            if (bytes.empty()) {
                f.RecurType = RecurNone;
            } else {
                // The view points into bytes and is valid only inside this block.
                const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                                         bytes.size());
                (void)ReadRecurrence(view, record, JobTimeBias{state_.session.bias, state_.session.daylightBias});
            }
        }
        return true;
    }

    // The request and the folder entry are held by reference and must outlive this object, which
    // lives for one ReadCalendarFolder call.
    ExhState &state_;
    const ConvertFolderRequest &request_;
    const FolderEntry &folder_;
    // Members are initialised in the order of declaration. workDir_, emptyText_ and handed_ must
    // stay above checks_ and loop_, which are built from them.
    std::string workDir_;
    char emptyText_[1] = "";
    int handed_ = 0;
    CalendarChecks checks_;
    connector::ItemLoop loop_;
    // Set at the start of read, before the walk; readRow opens each message through it.
    mapi::IMsgStore *store_ = nullptr;
};

} // namespace

int ReadCalendarFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder) {
    // A request that startFolderRequest turns down gives 0 without the folder being opened.
    if (!startFolderRequest(request))
        return 0;
    CalendarFolderRead read(state, request, folder);
    return read.run();
}

} // namespace qp::exh
