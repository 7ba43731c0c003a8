// The task reader of a folder of calendar files: the VTODO entries of each
// file, one task record each, handed to the writer after the duplicate and
// task date-range tests.
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "base/text_lines.h"
#include "platform/directory_search.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "toolkit/calendar_folder.h"
#include "toolkit/ical_reader.h"
#include "toolkit/toolkit_state.h"

namespace qp::calendarfiles {

namespace {

constexpr const char *kDuplicateFolder = "Tasks";
// parse_vcs_entry's entry kinds: a VTODO, and an entry whose STATUS is
// CANCELLED (a VTODO or a VEVENT).
constexpr int kTodoEntry = 1;
constexpr int kCancelledEntry = 99;
// The ApptType every task carries.
constexpr int kTaskApptType = 5;

// Whether the entry that lies in `file` between the offsets `from` and `to`
// is a VTODO: its first "BEGIN:VTODO" line comes before any "BEGIN:VEVENT"
// line, as the calendar reader decides it. The file is left at `to`.
bool entryIsTodo(std::FILE *file, long from, long to) {
    bool todo = false;
    if (std::fseek(file, from, SEEK_SET) == 0) {
        std::string line;
        while (std::ftell(file) < to && readLinePiece(file, 249, line)) {
            if (startsWithNoCase(line, "BEGIN:VEVENT"))
                break;
            if (startsWithNoCase(line, "BEGIN:VTODO") || startsWithNoCase(line, "BEGIN: VTODO")) {
                todo = true;
                break;
            }
        }
    }
    (void)std::fseek(file, to, SEEK_SET);
    return todo;
}

class TaskReader {
public:
    explicit TaskReader(const CalendarFolderRequest &request) : request_(request), record_(*request.record) {}

    CalendarFolderResult run();

private:
    void readFile(const std::string &path, const std::string &name);
    void writeTask(const toolkit::CalendarEntryOutputs &outputs);
    int handToWriter();
    void report(int reason);
    void freeEntry() { clearRecord(request_, ObjectTask); }
    bool stopped() const { return stop_ != 0 || (request_.itemLimit > 0 && writtenCount_ >= request_.itemLimit); }

    const CalendarFolderRequest &request_;
    MessageRecord &record_;
    // The tasks the writer took: the item number of the next one, and the
    // folder's ItemsOut.
    int writtenCount_ = 0;
    int refusedCount_ = 0;
    int stop_ = 0;
};

void TaskReader::report(int reason) {
    if (!request_.statusCallback)
        return;
    char empty[1] = "";
    int out1 = 0, out2 = 0;
    (void)request_.statusCallback(&record_, empty, reason, &out1, &out2, &stop_);
}

// 0 when the writer took the task (it is then recorded as migrated and
// counted), else 6: a refused task is neither, so that a rerun tries it
// again and the next task keeps its item number.
int TaskReader::handToWriter() {
    char empty[1] = "";
    std::string workText = request_.workDir;
    const int result = request_.writeMsg(&record_, empty, workText.data(), writtenCount_);
    if (result == WriteMsgItemFailed || result == WriteMsgStopFolder) {
        ++refusedCount_;
        return StatusNotWritten;
    }
    (void)com_MsgIsDuplicate(&record_, request_.workDir.c_str(), 102, kDuplicateFolder);
    ++writtenCount_;
    return StatusWritten;
}

void TaskReader::writeTask(const toolkit::CalendarEntryOutputs &outputs) {
    ItemFields &f = record_.Fields;
    // An MALARM gives the reminder; whatever the alarms, a task's ApptType
    // is 5.
    applyMalarmReminder(record_, outputs);
    if (request_.options.reminderMinutes != 0)
        f.ReminderPeriod = request_.options.reminderMinutes;
    f.ApptType = kTaskApptType;
    // A task without a start is dated by its creation (the reader gives
    // the start itself when the entry has no CREATED either).
    if (com_DateIsNull(&f.StartDate) != 0)
        f.StartDate = outputs.created;
    (void)com_AddrCharConvert();
    f.ObjectType = ObjectTask;
    (void)com_AttachSize(&record_, request_.workDir.c_str(), 0, request_.options.maxAttachSize);
    (void)com_AddressTranslate(&record_);
    writeEntryNotes(request_);
    f.ObjectType = ObjectTask;
    int reason;
    if (com_MsgIsDuplicate(&record_, request_.workDir.c_str(), 101, kDuplicateFolder) != 0) {
        reason = StatusDuplicate;
    } else if (com_Check_MaxTaskDate(&f.StartDate) != 0) {
        reason = handToWriter();
    } else {
        com_Log("QP Warning: Task skipped - max date");
        reason = StatusOutOfDateRange;
    }
    report(reason);
    (void)com_Pause();
}

void TaskReader::readFile(const std::string &path, const std::string &name) {
    CalendarText text = openCalendarText(request_, path, name, ObjectTask);
    if (text.opened == CalendarText::NoCalendarPart)
        report(StatusNotWritten);
    if (text.opened != CalendarText::Ready)
        return;
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    for (;;) {
        freeEntry();
        toolkit.ExdateList.clear();
        toolkit.PeriodList.clear();
        toolkit::CalendarEntryOutputs outputs;
        const long from = std::ftell(text.file.get());
        const int result = toolkit::readCalendarEntry(toolkit, text.file.get(), record_, request_.workDir, outputs);
        noteUtf8(request_);
        if (result != 0)
            break;
        // Events pass without a word to the runner. The reader marks every
        // cancelled entry alike: a cancelled task is a task, a cancelled
        // event (a meeting's cancellation) is not.
        if (outputs.entryKind != kTodoEntry &&
            (outputs.entryKind != kCancelledEntry || !entryIsTodo(text.file.get(), from, std::ftell(text.file.get()))))
            continue;
        if (request_.options.bareUid)
            KeepBareUid(record_);
        if (StartsBeforeLogon(request_.options, record_.Fields.StartDate)) {
            report(StatusOutOfDateRange);
            com_Log("QP Warning: Task skipped because of start date");
            continue;
        }
        if (stopped())
            break;
        writeTask(outputs);
    }
    freeEntry();
}

CalendarFolderResult TaskReader::run() {
    CalendarFolderResult out;
    if (!forEachFolderFile(
            request_, [this] { return stopped(); },
            [this](const std::string &path, const std::string &name) { readFile(path, name); }))
        return out;
    freeEntry();
    out.itemsOut = writtenCount_;
    out.refused = refusedCount_;
    return out;
}

} // namespace

CalendarFolderResult ReadTaskFolder(const CalendarFolderRequest &request) {
    if (!request.record || !request.writeMsg)
        return {};
    TaskReader reader(request);
    return reader.run();
}

} // namespace qp::calendarfiles
