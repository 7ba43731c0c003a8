// The task reader of the Outlook and Exchange connector.
#include "connectors/mapi/task_reader.h"

#include <cmath>
#include <vector>

#include "base/ascii.h"
#include "connectors/kit/item_loop.h"
#include "connectors/mapi/attachments.h"
#include "connectors/mapi/calendar_item_reading.h"
#include "connectors/mapi/item_folder_reading.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/recurrence_reader.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// PROP_TAG puts the property id in the high 16 bits and the type in the low 16, so
// unicodeTag(0x0037) is 0x0037001F. The type picks the form in which the table returns the column.
constexpr ULONG unicodeTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_UNICODE, id); }
constexpr ULONG eightBitTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_STRING8, id); }
constexpr ULONG longTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_LONG, id); }

// The reader's 9 columns, in their order.
enum Column : std::size_t {
    ColEntryId,
    ColSubject,
    ColBody,
    ColImportance,
    ColCodePage,
    ColHasAttach,
    ColRepresentingName,
    ColComment,
    ColSenderAddress,
    ColumnCount
};
// The entries stand in the order of Column, because the enumerators are used as indexes here. A
// new column needs its enumerator, its tag in this table and its place in the list that read()
// builds.
constexpr ULONG kColumns[ColumnCount] = {
    mapi::PR_ENTRYID,   unicodeTag(0x0037), unicodeTag(0x1000),  longTag(0x0017),     mapi::PR_INTERNET_CPID,
    mapi::PR_HASATTACH, unicodeTag(0x0042), eightBitTag(0x3004), eightBitTag(0x0C1F),
};

// Indexes into the name and type lists of readNamedProperties and into its NamedValues; the
// enumerators and both lists must change together.
enum Named : std::size_t {
    NamedStart,
    NamedDue,
    NamedReminderTime,
    NamedCompleted,
    NamedStatus,
    NamedPercent,
    NamedPrivate,
    NamedReminderSet,
    NamedRecurring,
    NamedRecurrence,
    NamedCount
};

constexpr const char *kDuplicateFolder = "Tasks";
constexpr std::size_t kTitleLimit = 511; // 512 bytes with the terminator
constexpr std::size_t kAddressLimit = 250;
constexpr int kTaskApptType = 5;

// HRESULT is signed. Going through the 32-bit ULONG first avoids sign extension where unsigned
// long is wider, so 0x8004010F is logged as 2147746063.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// A column that is missing from the row gives an empty text, so the callers need no null test.
std::string columnText(const mapi::SRow &row, Column column) {
    const mapi::SPropValue *value = valueIn(row, kColumns[column]);
    return value ? textOf(*value) : std::string();
}

// The task reader's checks: duplicate against "Tasks", the task date range
// and /VIAQP. The writer's 1234 and 1235 give reason 6 and the folder goes
// on; the writer gets the count of tasks as item number.
class TaskChecks : public connector::ItemChecks {
public:
    TaskChecks(const ExhState &state, const int &tasks) : state_(state), tasks_(tasks) {}

    // Set by readRow for the current row before finishItem, since checkItem passes it to
    // ownItemSelection.
    bool ownItem = false;

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        record.Fields.ObjectType = ObjectTask;
        int status = StatusWritten;
        // The duplicate test comes first, so a task that fails both tests goes on as
        // StatusDuplicate and its date is not looked at.
        if (isDuplicate(record, run))
            status = StatusDuplicate;
        else if (dateCheck(record, ObjectTask) == 0)
            status = StatusOutOfDateRange;
        status = ownItemSelection(state_, ownItem, status);
        if (status != StatusWritten)
            return connector::ItemVerdict::report(status);
        // Looked at after the checks, so a refused task keeps its own status even when a stop was
        // asked; a task that would have been written becomes StatusNotWritten.
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    void prepareForWriter(MessageRecord &) override { (void)com_AddrCharConvert(); }
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int) const override { return tasks_; }

private:
    const ExhState &state_;
    const int &tasks_;
};

// Reads one folder in one run() call. walkFolderContents hands the rows to readRow, which fills
// the one record of the request and passes it through loop_, where TaskChecks decides on it.
// checks_ refers to tasks_ of this same object, so a copied reader would have checks that still
// look at the counter of the old one.
class TaskFolderRead {
public:
    TaskFolderRead(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder)
        : state_(state), request_(request), folder_(folder), workDir_(request.workDir ? request.workDir : ""),
          checks_(state, tasks_),
          loop_(itemFolderRun(state, request, workDir_, kDuplicateFolder, emptyText_), checks_) {}

    int run() {
        read();
        // Filled in even when the walk ended early. Dropped tasks are not in the count.
        if (request_.itemsOut)
            *request_.itemsOut = tasks_;
        return loop_.result();
    }

private:
    void read() {
        store_ = folderStore(state_, folder_);
        const TagList columns{kColumns[0], kColumns[1], kColumns[2], kColumns[3], kColumns[4],
                              kColumns[5], kColumns[6], kColumns[7], kColumns[8]};
        walkFolderContents(state_, store_, folder_.entryId, "tasks", columns, kTaskRowsPerQuery,
                           [this](const mapi::SRow &row) { return readRow(row); });
    }

    static constexpr int kTaskRowsPerQuery = 50;

    // Ends an item that beginItem started. tasks_ stays as it is, so a dropped task takes nothing
    // from the item limit, and the caller returns true to go on with the next row.
    void dropTask(const std::string &title, const char *what) {
        com_Log("QP Warning: task %s: %s; it is not migrated", title.c_str(), what);
        (void)loop_.dropItem();
    }

    // One row; false when the folder stops before it.
    bool readRow(const mapi::SRow &row) {
        // The item limit and a stop request end the folder before a task.
        if (tasks_ >= sessionItemLimit(state_) || loop_.stopped())
            return false;
        MessageRecord &record = *request_.record;
        ItemFields &f = record.Fields;
        // From here on, each path through this method ends in either dropItem (through dropTask)
        // or finishItem.
        loop_.beginItem();
        f.ApptType = kTaskApptType;
        if (const mapi::SPropValue *cpid = valueIn(row, kColumns[ColCodePage]))
            f.CodePage = cpid->Value.l;
        // 2 stays 2, 0 stays 0 and any other value becomes 1, so 5 gives 1. Without the column the
        // field is left alone.
        if (const mapi::SPropValue *importance = valueIn(row, kColumns[ColImportance]))
            f.Importance = importance->Value.l == 2 ? 2 : importance->Value.l != 0 ? 1 : 0;
        const std::string title = cutUtf8(columnText(row, ColSubject), kTitleLimit);
        (void)record::setText(f.Title, title);
        if (state_.switches.lsub)
            com_Log("Outlook task: %s", title.c_str());
        (void)record::setText(f.OrganizerName, cutUtf8(columnText(row, ColRepresentingName), kTitleLimit));
        (void)record::setText(f.OrganizerAddress, cutUtf8(columnText(row, ColSenderAddress), kAddressLimit));
        // Assigned for each row that gets this far, so the answer for one task is not carried over
        // to the next.
        checks_.ownItem = equalsNoCase(columnText(row, ColComment), MigratedMarkerComment);

        const mapi::SPropValue *entryId = valueIn(row, kColumns[ColEntryId]);
        HRESULT opened = com::S_OK;
        ComPtr<mapi::IMessage> item;
        // Without an entry id nothing is opened and item stays null, so the task takes the same
        // way out as one that fails to open.
        if (entryId)
            item = openStoreMessage(store_, bytesOf(*entryId), opened);
        if (!item) {
            dropTask(title, "it cannot be opened");
            return true;
        }
        const mapi::SPropValue *hasAttach = valueIn(row, kColumns[ColHasAttach]);
        if (hasAttach && hasAttach->Value.b) {
            AttachmentReadMode mode;
            mode.nested = false;
            readAttachments(state_, record, item.get(), workDir_, mode);
        }
        std::string body;
        // An unreadable body drops the whole task, whereas a body that was read but cannot be
        // stored as a part, below, costs only a warning.
        if (const HRESULT got = readUnicodeBody(item.get(), body); com::FAILED(got)) {
            com_Log("QP Warning: Error %lu on OpenProperty (D)", bitsOf(got));
            dropTask(title, "its body cannot be read");
            return true;
        }
        if (!writeNotes(record, body, workDir_))
            com_Log("QP Warning: task %s: its body part cannot be written", title.c_str());
        if (!readNamedProperties(item.get(), record)) {
            dropTask(title, "its task properties cannot be read");
            return true;
        }
        readKeywords(state_, item.get(), record, 1);
        // Needs the dates that readNamedProperties has just set, and must come before finishItem.
        // A task with only a due date of 3 June starts on 3 June; with neither date, both stay
        // null.
        if (com_DateIsNull(&f.StartDate))
            f.StartDate = f.EndDate;
        // Counted before finishItem, because writerItemNumber returns this counter: the first task
        // that gets here is number 1, not 0.
        ++tasks_;
        (void)loop_.finishItem();
        if (loop_.lastWriteResult() >= 0)
            com_Pause();
        return true;
    }

    // The task's named properties; false when they cannot be read. A
    // recurring task keeps its rule in the same structure as a recurring
    // calendar entry.
    bool readNamedProperties(mapi::IMessage *item, MessageRecord &record) {
        ItemFields &f = record.Fields;
        const com::GUID &common = mapi::PSETID_Common;
        const com::GUID &task = mapi::PSETID_Task;
        // Listed in the order of Named, with the matching type at the same index below: entry 5 is
        // NamedPercent, id 0x8102, read as PT_DOUBLE. A shifted entry would make the code below
        // read the wrong member of the Value union.
        std::vector<mapi::MAPINAMEID> names{idName(common, 0x8516), idName(common, 0x8517), idName(common, 0x8502),
                                            idName(task, 0x810F),   idName(task, 0x8101),   idName(task, 0x8102),
                                            idName(common, 0x8506), idName(common, 0x8503), idName(task, 0x8126),
                                            idName(task, 0x8116)};
        const std::vector<ULONG> types{mapi::PT_SYSTIME, mapi::PT_SYSTIME, mapi::PT_SYSTIME, mapi::PT_SYSTIME,
                                       mapi::PT_LONG,    mapi::PT_DOUBLE,  mapi::PT_BOOLEAN, mapi::PT_BOOLEAN,
                                       mapi::PT_BOOLEAN, mapi::PT_BINARY};
        NamedValues values(state_);
        // MAPI_E_NOT_FOUND is itself a failure code, so it has to be tested before the general
        // case to get its own log line.
        if (const HRESULT resolved = values.resolve(item, names, types); resolved == mapi::MAPI_E_NOT_FOUND) {
            com_Log("QP Warning: pTags is NULL");
            return false;
        } else if (com::FAILED(resolved)) {
            com_Log("QP Warning: Cannot GetIDsFromNames: %lu", bitsOf(resolved));
            return false;
        }
        if (const HRESULT got = values.get(item); com::FAILED(got) || got == mapi::MAPI_E_NOT_FOUND) {
            com_Log("QP Warning: Cannot obtain named properties (2): %lu", bitsOf(got));
            return false;
        }
        // Here and below, a property that the item lacks leaves its field as it was.
        if (const mapi::SPropValue *v = values.at(NamedStart))
            f.StartDate = v->Value.ft;
        if (const mapi::SPropValue *v = values.at(NamedDue))
            f.EndDate = v->Value.ft;
        // A reminder time alone switches the reminder on. The explicit flag is read further down
        // and has the last word: a time with a false flag ends as 0, a time without a flag as 1.
        if (const mapi::SPropValue *v = values.at(NamedReminderTime)) {
            f.ReminderTime = v->Value.ft;
            f.ReminderSet = 1;
        }
        if (const mapi::SPropValue *v = values.at(NamedCompleted))
            f.CompletedDate = v->Value.ft;
        if (const mapi::SPropValue *v = values.at(NamedStatus)) {
            f.EntryType = v->Value.l == 2 ? 2 : 1;
            // Stored one higher than the property, which leaves 0 free for a record without a
            // status. A value of 2 gives TaskStatus 3 and EntryType 2; computeTaskStatus in the
            // writer takes the one off again.
            f.TaskStatus = v->Value.l + 1;
        }
        if (const mapi::SPropValue *v = values.at(NamedPercent))
            f.PercentComplete = PercentFromDouble(v->Value.dbl);
        if (const mapi::SPropValue *v = values.at(NamedPrivate); v && v->Value.b)
            f.Private = 1;
        if (const mapi::SPropValue *v = values.at(NamedReminderSet))
            f.ReminderSet = v->Value.b ? 1 : 0;
        const mapi::SPropValue *recurring = values.at(NamedRecurring);
        const mapi::SPropValue *structure = values.at(NamedRecurrence);
        // The structure counts only when the recurring flag is present and true; otherwise the
        // task is read as a single one.
        if (recurring && recurring->Value.b && structure) {
            const std::string bytes = bytesOf(*structure);
            if (!bytes.empty()) {
                // The view points into bytes, which must stay alive until ReadRecurrence returns.
                // Its result is not used, so the task is kept whatever becomes of the rule.
                const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                                         bytes.size());
                (void)ReadRecurrence(view, record, JobTimeBias{state_.session.bias, state_.session.daylightBias});
            }
        }
        return true;
    }

    // Members are initialized in this order, not in that of the constructor's list: workDir_,
    // emptyText_ and checks_ have to stand before loop_, which is built from them.
    ExhState &state_;
    const ConvertFolderRequest &request_;
    const FolderEntry &folder_;
    std::string workDir_;
    char emptyText_[1] = "";
    int tasks_ = 0;
    TaskChecks checks_;
    connector::ItemLoop loop_;
    // Set by read() before the walk starts; readRow opens the messages through it.
    mapi::IMsgStore *store_ = nullptr;
};

} // namespace

int PercentFromDouble(double value) {
    // Written as a negated range test because comparisons with NaN are false, so NaN also ends
    // here and gives 0.
    if (!(value >= 0.0 && value <= 1.0))
        return 0;
    // Rounding is needed because 0.29 * 100.0 comes out just below 29 and a plain cast would give
    // 28. It also means that 0.996 becomes 100.
    return static_cast<int>(std::lround(value * 100.0));
}

int ReadTaskFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder) {
    // A request that cannot start gives the same 0 as a folder that was read.
    if (!startFolderRequest(request))
        return 0;
    TaskFolderRead read(state, request, folder);
    return read.run();
}

} // namespace qp::exh
