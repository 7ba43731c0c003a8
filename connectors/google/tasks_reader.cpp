// The task reader.
#include "connectors/google/tasks_reader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/google/delete_migrated_item.h"
#include "connectors/google/folder_list.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/google/task_lists.h"
#include "connectors/google/task_work_file.h"
#include "connectors/kit/item_loop.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

// Turns one Google task list into engine records in two phases. TaskListReader::run finds the list
// by its title and collect pages through its tasks into the work file. Marked tasks are then
// deleted, the file is rewound, and convert fills the request's record once per entry and passes
// it to the kit's item loop. The loop applies the rules of TaskChecks and keeps the counts, the
// stop request and the last write result that run and convertTask read back. CountGoogleTasks runs
// apart from this: it offers the lists as folders, whose titles later come back as folderPath.
constexpr std::size_t kIdLimit = 500;
constexpr std::size_t kTextLimit = 250;
// First of two cuts of the notes, made before they go into the work file. convertTask cuts again
// to kRecordNotesLimit, so raising this value alone brings no more notes into a record.
constexpr std::size_t kNotesLimit = 2000;
// Notes as long as Google keeps them (8,192 characters), for the mark at
// their end.
constexpr std::size_t kWholeNotesLimit = 4 * 8192;
// The notes a record takes.
constexpr std::size_t kRecordNotesLimit = 1999;
constexpr std::size_t kPageTokenLimit = 500;
// Size of the buffer that run hands to setvbuf: 262,144 bytes.
constexpr std::size_t kWorkFileBufferSize = 256 * 1024;

// A time has to pass both tests: a tick count of zero is unset, and so is a value that
// com_DateIsNull reports as null.
bool isSet(FILETIME time) { return record::ticks(time) != 0 && com_DateIsNull(&time) == 0; }

// The task reader's differences from the kit's loop.
class TaskChecks : public connector::ItemChecks {
public:
    // The first check that applies decides the reported status. The stop request comes last, so a
    // task that is out of range, untitled or a duplicate still gets its own reason after the
    // runner asked to stop.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        if (dateCheck(record, ObjectTask) == 0) {
            com_Log("QP Info: Task skipped - max date");
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        if (record.Fields.Title[0] == '\0') {
            com_Log("QP Info: Empty task skipped");
            return connector::ItemVerdict::report(StatusNotWritten);
        }
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    // The task's due date, else its completion date; a task with neither
    // is in every range (the record's StartDate, which the engine's test
    // takes for tasks, is never filled by this reader).
    int dateCheck(MessageRecord &record, int) override {
        FILETIME date = record.Fields.EndDate;
        if (!isSet(date))
            date = record.Fields.CompletedDate;
        // Has to come before the range test, which would otherwise judge an unset time as if it
        // were a real date.
        if (!isSet(date))
            return 1;
        return com_Check_MaxTaskDate(&date) == 0 ? 0 : 1;
    }
    // Translated before the checks.
    void translateAddresses(MessageRecord &) override {}
    // The first task, with nothing handed out yet (itemsOut 0), gets number 1.
    int writerItemNumber(int, int itemsOut) const override { return itemsOut + 1; }
};

// Reads one task list for one ConvertTask call. It keeps references to the state and the request,
// so both must outlive it, and it is not meant for a second list: the marked tasks, the write
// failure flag and the loop's counts are not reset.
class TaskListReader {
public:
    TaskListReader(GoogleState &state, const ConvertRequest &request)
        : state_(state), s_(state.switches), request_(request),
          loop_(connector::folderRunOf(request, request.workDir,
                                       {.folderName = "Tasks", .logUuid = state.switches.gLogUuid}),
                checks_) {}

    ConvertOutcome run(const std::string &folderPath);

private:
    // The first phase: the tasks of the list into the work file, or under
    // /DELETEMSG the system's own into `marked_`.
    void collect(const TaskListEntry &list, std::FILE *work);
    // Copies the task's texts out of the JSON, because the page they belong to is freed before the
    // next one is read.
    void collectTask(const cJSON *task, std::FILE *work);
    // Under /DELETEMSG, once the list is read (a deletion between two pages
    // could move tasks past the next page's start): false when the runner
    // asked to stop.
    bool deleteMarked(const TaskListEntry &list);
    // The second phase.
    void convert(std::FILE *work);
    void convertTask(const TaskEntry &entry);

    GoogleState &state_;
    const GoogleSwitches &s_;
    const ConvertRequest &request_;
    // Declared before loop_, whose constructor takes it: members are built in the order of their
    // declaration and destroyed in reverse, so the checks exist as long as the loop does.
    TaskChecks checks_;
    connector::ItemLoop loop_;
    // Tasks to delete, in list order, with their notes emptied; only the id and the title are
    // still needed.
    std::vector<TaskEntry> marked_;
    // Once set, no further record is appended. Nothing can then follow a half-written record, and
    // the error is logged once instead of for each later task.
    bool writeFailed_ = false;
};

void TaskListReader::collectTask(const cJSON *task, std::FILE *work) {
    TaskEntry entry;
    (void)GetJsonString(entry.id, "id", kIdLimit, task);
    (void)GetJsonString(entry.title, "title", kTextLimit, task);
    (void)GetJsonString(entry.status, "status", kTextLimit, task);
    (void)GetJsonString(entry.completed, "completed", kTextLimit, task);
    (void)GetJsonString(entry.due, "due", kTextLimit, task);
    // The mark ends the notes the writer sent, however long they are.
    (void)GetJsonString(entry.notes, "notes", kWholeNotesLimit, task);
    // The search needs the whole notes and so comes before the cut below: in notes longer than
    // kNotesLimit the mark at the end would be cut away, and the task would be collected as an
    // ordinary one. A task without the mark takes the usual way through the work file even under
    // the switch.
    if (s_.gDeleteMigrated && findNoCase(entry.notes, MigratedMarkerComment) != std::string_view::npos) {
        entry.notes.clear();
        marked_.push_back(std::move(entry));
        return;
    }
    entry.notes = cutUtf8(entry.notes, kNotesLimit);
    if (!writeFailed_ && !appendTaskEntry(work, entry)) {
        com_Log("QP Error: cannot write the work file gtasks.tmp; the tasks after '%s' are not migrated",
                entry.title.c_str());
        writeFailed_ = true;
    }
}

// Each deletion passes through the loop as an item of its own, begun and then skipped with a
// status, so it is reported and the runner can stop between two of them. With no marked tasks it
// returns true at once.
bool TaskListReader::deleteMarked(const TaskListEntry &list) {
    for (const TaskEntry &entry : marked_) {
        loop_.beginItem();
        com_Log("QP Info: Deleting QP migrated task entry '%s'", entry.title.c_str());
        (void)DeleteMigratedItem(state_, entry.id, list.id, 3);
        (void)loop_.skipItem(StatusWritten);
        if (loop_.stopAsked())
            return false;
    }
    return true;
}

// Every way out of this method leaves the tasks gathered so far in place, in the work file or in
// marked_, and run goes on with them. The page number serves the messages alone; the position in
// the list is held by pageToken, which is empty for the first page.
void TaskListReader::collect(const TaskListEntry &list, std::FILE *work) {
    std::string pageToken;
    for (int page = 1;; ++page) {
        if (!TasksRequest(state_, "lists/" + urlEscaped(list.id) + "/tasks",
                          taskPageQuery("&showHidden=True", pageToken))) {
            // The list is cut here: what came before it is converted.
            com_Log("QP Error: unable to read page %d of task list %s, http response %d; the tasks after it are "
                    "not migrated",
                    page, list.title.c_str(), state_.transport.gResponse);
            LogGoogleErrors(state_);
            return;
        }
        // Owns the parsed page. The items and task pointers below point into it and are valid only
        // within this round of the loop.
        const connector::JsonPointer answer = connector::parseJson(pageText(state_));
        if (!answer) {
            com_Log("QP Error: page %d of task list %s is not JSON; the tasks after it are not migrated", page,
                    list.title.c_str());
            return;
        }
        // The counter lives in the logon state and grows with each page written, so a later page
        // does not overwrite the debug file of an earlier one.
        if (s_.gCalDebug)
            PrintJsonToFile(answer.get(),
                            taskDebugPath(state_, "tasklist" + std::to_string(state_.logon.gDebugCount++) + ".js"));
        // Google leaves "items" out of a page that has none (an empty
        // list, or an empty last page): the listing ends there.
        const cJSON *items = connector::memberArray(answer.get(), "items");
        // cJSON_ArrayForEach accepts a null array and then runs no round, so a page without
        // "items" needs no test before the loop.
        const cJSON *task = nullptr;
        cJSON_ArrayForEach(task, items) { collectTask(task, work); }
        (void)GetJsonString(pageToken, "nextPageToken", kPageTokenLimit, answer.get());
        if (!items || pageToken.empty())
            return;
    }
}

// Fills the one record that the request supplies. The loop's beginItem comes first and finishItem
// last, since the checks and the writer work on what is set in between.
void TaskListReader::convertTask(const TaskEntry &entry) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    loop_.beginItem();
    (void)record::setText(f.Title, entry.title);
    // Both fields are set for a completed task; the task writer takes either of them as the sign
    // of completion.
    if (entry.status == "completed") {
        f.EntryType = 2;
        f.TaskStatus = 3;
    }
    FILETIME date{};
    int dateOnly = 0;
    // The date is copied only after a successful parse, so an absent or unreadable text leaves the
    // record's field as beginItem left it.
    if (!entry.completed.empty() && ParseGoogleDateTime(state_, entry.completed, date, dateOnly, true, false))
        f.CompletedDate = date;
    if (!entry.due.empty() && ParseGoogleDateTime(state_, entry.due, date, dateOnly, true, false))
        f.EndDate = date;
    f.ApptType = 5;
    if (s_.gLogSubjects)
        com_Log("Google Task: %s", entry.title.c_str());
    (void)com_AddrCharConvert();
    f.ObjectType = ObjectTask;
    (void)com_AddressTranslate(&record);
    // An empty text would become a body of CR LF.
    std::string notes = cutUtf8(entry.notes, kRecordNotesLimit);
    if (!notes.empty())
        (void)com_WriteNotes(&record, notes.data(), request_.workDir.c_str());
    (void)loop_.finishItem();
    // This only logs the reason; the conversion ends through loop_.stopped(), which convert asks
    // before it reads the next entry.
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: folder aborted due to fatal error on target system");
    if (loop_.lastWriteResult() >= 0)
        (void)renewTokenIfDue(state_, "10");
}

// The file must be flushed and rewound before this is called. One entry object serves all records,
// and reading ends at the first one that is not whole.
void TaskListReader::convert(std::FILE *work) {
    TaskWorkFileReader reader(work);
    TaskEntry entry;
    while (!loop_.stopped() && reader.next(entry))
        convertTask(entry);
}

ConvertOutcome TaskListReader::run(const std::string &folderPath) {
    ConvertOutcome outcome;
    com_Log("In ConvertTask, folderName=%s", folderPath.c_str());
    std::vector<TaskListEntry> lists;
    // A failed listing may still have delivered some lists, so the search goes ahead in any case
    // and this flag only chooses the message when nothing is found.
    const bool listed = readTaskLists(state_, lists, "");
    const TaskListEntry *list = nullptr;
    // The folder list keeps a title trimmed: the list is compared so.
    for (const TaskListEntry &entry : lists)
        if (folderNameOf(entry.title) == folderPath) {
            // The pointer refers into the vector, which must not change from here on. Of several
            // lists with the same trimmed title, the first is taken.
            list = &entry;
            break;
        }
    if (!list) {
        if (listed)
            com_Log("QP Warning: task list %s was not found; its tasks are not migrated", folderPath.c_str());
        else
            com_Log("QP Error: the task lists cannot be read; task list %s is not migrated", folderPath.c_str());
        return outcome;
    }
    const std::string workPath = request_.workDir + "gtasks.tmp";
    const std::string idPath = request_.workDir + "idFile.tmp";
    // The list goes through the work file in large pieces, not 4 KB ones.
    std::vector<char> workBuffer(kWorkFileBufferSize);
    // Opened for writing and reading, as both phases use the same handle. It is declared after
    // workBuffer so that on an early return the file is closed before the buffer it writes from is
    // freed.
    FileHandle work = openFile(workPath, "w+b");
    if (work)
        (void)std::setvbuf(work.get(), workBuffer.data(), _IOFBF, workBuffer.size());
    FileHandle ids = openFile(idPath, "wb");
    if (!work || !ids) {
        com_Log("QP Error: cannot create the work files %s and %s; task list %s is not migrated", workPath.c_str(),
                idPath.c_str(), folderPath.c_str());
        return outcome;
    }
    std::fprintf(ids.get(), "%s\t%s", list->id.c_str(), list->title.c_str());
    (void)closeWritten(ids);
    collect(*list, work.get());
    // Conversion starts only when no stop was asked during the deletions and the buffered records
    // reached the file. The flush and rewind are also what C requires between writing to a stream
    // and reading from it.
    if (deleteMarked(*list) && std::fflush(work.get()) == 0) {
        std::rewind(work.get());
        convert(work.get());
    }
    // Closed before the removal, since some systems refuse to delete an open file.
    work.reset();
    (void)std::remove(workPath.c_str());
    outcome.itemsOut = s_.gDeleteMigrated ? 0 : loop_.itemsOut();
    // A loop result of 0 means that nothing special happened and becomes 1; any other value is
    // passed on unchanged.
    outcome.result = loop_.result() != 0 ? loop_.result() : 1;
    return outcome;
}

} // namespace

int CountGoogleTasks(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    if (s.gDebug)
        com_Log("debug: in CountGoogleTasks");
    std::vector<TaskListEntry> lists;
    (void)readTaskLists(state, lists, s.gCalDebug ? "tasks" : "");
    // An empty account leaves no "taskids.tmp" behind from this call, as the file is opened only
    // below.
    if (lists.empty())
        return 0;
    if (FileHandle ids = openFile(state.logon.gWorkDir + "taskids.tmp", "wb")) {
        for (const TaskListEntry &list : lists) {
            std::string title = list.title;
            // Each list takes one line of the file, id, tab and title, so a line break within a
            // title becomes a space.
            std::replace_if(
                title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            std::fprintf(ids.get(), "%s\t%s\n", list.id.c_str(), title.c_str());
        }
        (void)closeWritten(ids);
    }
    if (s.gNoInventory)
        return 0;
    for (const TaskListEntry &list : lists) {
        int count = 0;
        std::string pageToken;
        for (;;) {
            if (!TasksRequest(state, "lists/" + urlEscaped(list.id) + "/tasks",
                              taskPageQuery(kTaskCountFields, pageToken)))
                break;
            const connector::JsonPointer answer = connector::parseJson(pageText(state));
            const cJSON *items = answer ? cJSON_GetObjectItem(answer.get(), "items") : nullptr;
            // A refused page, an answer that is not JSON and a page without items all end the
            // count of this list; what was counted before still stands.
            if (!cJSON_IsArray(items))
                break;
            count += cJSON_GetArraySize(items);
            (void)GetJsonString(pageToken, "nextPageToken", kPageTokenLimit, answer.get());
            if (pageToken.empty())
                break;
        }
        // A list without counted tasks is not offered as a folder. The id travels with the title,
        // but ConvertTask looks the list up by title alone.
        if (count > 0)
            (void)AddFolder(state.folders, list.title, list.id, "", count, 3);
    }
    return 0;
}

ConvertOutcome ConvertTask(GoogleState &state, const ConvertRequest &request, const std::string &folderPath) {
    // A new reader for each folder, so no marked task, failure flag or count carries over from the
    // folder before.
    TaskListReader reader(state, request);
    return reader.run(folderPath);
}

void installTasksReaderHooks(GoogleState &state) {
    // The lambda captures nothing and works on the state it is called with, so the hook does not
    // depend on the lifetime of this function's argument.
    state.hooks.countGoogleTasks = [](GoogleState &s) { return CountGoogleTasks(s); };
}

} // namespace qp::google
