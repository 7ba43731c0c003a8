// The Zoho tasks reader.
#include "connectors/zoho/tasks_reader.h"

#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "connectors/kit/item_loop.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_times.h"
#include "connectors/zoho/zoho_transport.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::zoho {

namespace {

// Walks the task list page by page, maps each element into the single record the request supplies,
// and lets the item loop check and write it. forEachTaskPage does the requests and parsing and
// hands each page to a callback; ConvertTasks supplies that callback and owns the loop. The loop's
// stop states travel back as the callback's return value and so end the paging. A failed page ends
// the walk and is logged once at the end, while a malformed element is dropped alone and the walk
// goes on.
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kDescriptionLimit = 32'767;
constexpr int kTaskInProgress = 2;

// The task checks in their order: the task date test, an empty title,
// the duplicate test.
class TaskChecks : public connector::ItemChecks {
public:
    // The base class decides; this override just adds a log line when the verdict is 0 and passes
    // the verdict on unchanged.
    int dateCheck(MessageRecord &record, int objectType) override {
        const int result = ItemChecks::dateCheck(record, objectType);
        if (result == 0)
            com_Log("QP Info: Task skipped - max date");
        return result;
    }
    // Replaces the base filter, which is not called. It looks at the first character of the
    // record's title, so ZohoTaskToRecord must have filled the record before the loop asks.
    bool passesFilter(MessageRecord &record, const connector::FolderRun &) override {
        if (record.Fields.Title[0] != '\0')
            return true;
        com_Log("QP Info: Empty task skipped");
        return false;
    }
    bool skipsSubject(MessageRecord &) override { return false; }
};

// The numbers of a text split at `separator`; empty when a part is no
// whole number.
std::vector<int> numbersOf(std::string_view text, char separator) {
    std::vector<int> numbers;
    while (true) {
        // At the last part find gives npos, and substr then takes the rest: "10/5/2024" yields 10,
        // 5 and 2024.
        const std::size_t end = text.find(separator);
        const std::string_view part = text.substr(0, end);
        int value = 0;
        const auto [next, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops quietly at the first character that is no digit, so "5x" would pass as
        // 5 without the comparison with the part's end. A minus sign is accepted here; the range
        // checks of ParseTaskDateTime turn negative values away.
        if (part.empty() || error != std::errc() || next != part.data() + part.size())
            return {};
        numbers.push_back(value);
        if (end == std::string_view::npos)
            return numbers;
        // After a trailing separator this leaves an empty text, which the next round refuses as an
        // empty part.
        text.remove_prefix(end + 1);
    }
}

} // namespace

bool ParseTaskDateTime(std::string_view date, std::string_view time, FILETIME &out) {
    const std::vector<int> day = numbersOf(date, '/');
    const std::vector<int> clock = numbersOf(time, ':');
    // The counts are settled first because the range checks below index both vectors.
    if (day.size() != 3 || clock.size() != 2)
        return false;
    if (day[0] < 1 || day[0] > 31 || day[1] < 1 || day[1] > 12 || day[2] < 2000 || day[2] > 9999 || clock[0] < 0 ||
        clock[0] > 23 || clock[1] < 0 || clock[1] > 59)
        return false;
    // The result is preset to all ones; finding it unchanged after the call means that no time was
    // made. That catches dates which pass the ranges but do not exist.
    const FILETIME unset{0xffffffffu, 0xffffffffu};
    FILETIME made = unset;
    // The text has the day first, the call takes the month first: "05/03/2024" is passed as 3, 5,
    // 2024.
    com_Create_FileTime(day[1], day[0], day[2], clock[0], clock[1], 0, &made);
    if (made.dwLowDateTime == unset.dwLowDateTime && made.dwHighDateTime == unset.dwHighDateTime)
        return false; // 31 February
    out = made;
    return true;
}

void ZohoTaskToRecord(ZohoState &state, const cJSON *task, MessageRecord &record, const std::string &workDir) {
    ItemFields &fields = record.Fields;
    std::string text, time;
    GetZohoString(text, "title", kTextLimit, task);
    (void)record::setText(fields.Title, text);
    GetZohoString(text, "description", kDescriptionLimit, task);
    if (!text.empty()) {
        // com_WriteNotes is given a writable pointer, so the text is copied into the transport's
        // shared buffer, with the terminator counted as part of the string. Whatever longText held
        // before is gone.
        std::string &notes = state.transport.longText;
        notes.assign(text);
        notes.push_back('\0');
        (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
    }
    GetZohoString(text, "priority", kTextLimit, task);
    // Any text other than "high" or "low" counts as normal, 1.
    fields.Importance = equalsNoCase(text, "high") ? 2 : equalsNoCase(text, "low") ? 0 : 1;
    GetZohoString(text, "dueDate", kTextLimit, task);
    GetZohoString(time, "DUETIME", kTextLimit, task);
    // A failed parse leaves the record's date as it was. Both members are needed: "10/05/2024"
    // with an empty time sets nothing.
    FILETIME when = fields.EndDate;
    if (ParseTaskDateTime(text, time, when))
        fields.EndDate = when;
    GetZohoString(text, "startDate", kTextLimit, task);
    GetZohoString(time, "STARTTIME", kTextLimit, task);
    when = fields.StartDate;
    if (ParseTaskDateTime(text, time, when))
        fields.StartDate = when;
    GetZohoString(text, "status", kTextLimit, task);
    if (equalsNoCase(text, "In Progress"))
        fields.TaskStatus = kTaskInProgress;
    const cJSON *reminder = cJSON_GetObjectItem(task, "reminder");
    if (cJSON_IsObject(reminder)) {
        GetZohoString(text, "dateTime", kTextLimit, reminder);
        // Written with its own offset ("2024-01-15T09:00:00-03:30"); one
        // without is UTC.
        const ZohoTime at = readZohoTime(text, ZohoZone{});
        if (at.form != ZohoTimeForm::Unreadable) {
            // The offset is already applied: 09:00 at -03:30 is stored as 12:30 UTC.
            fields.ReminderTime = at.utc;
            fields.ReminderSet = 1;
        } else if (!text.empty()) {
            // The title goes into `time` because `text` still holds the unreadable reminder for
            // the log line.
            GetZohoString(time, "title", kTextLimit, task);
            com_Log("QP Warning: task %s: its reminder \"%s\" cannot be read", time.c_str(), text.c_str());
        }
    }
}

TaskListOutcome forEachTaskPage(ZohoState &state, const std::function<bool(const cJSON *tasks)> &take) {
    TaskListOutcome outcome;
    // The offset grows by the page size, not by what arrived. With 1200 tasks the requests start
    // at 0, 499 and 998, and the last brings 202; with exactly 998 a third, empty page ends the
    // walk.
    for (int from = 0;; from += kTaskPageSize) {
        const std::string path = "/api/tasks/?view=assignedtome&action=view&limit=" + std::to_string(kTaskPageSize) +
                                 "&from=" + std::to_string(from);
        (void)ZohoGet(state, zohoUrl(ZohoHost::Mail, path));
        // Set before the status is looked at, so both failure returns carry the request; a
        // completed walk clears it.
        outcome.request = "GET " + path;
        if (state.transport.httpStatus != 200) {
            outcome.result = TaskListResult::NotRetrieved;
            outcome.status = state.transport.httpStatus;
            return outcome;
        }
        const JsonTree answer = parseAnswer(state);
        if (!answer) {
            outcome.result = TaskListResult::Unreadable;
            return outcome;
        }
        if (state.switches.calDebug)
            dumpJson(state, answer.get(), from == 0 ? "task_list.js" : "task_list" + std::to_string(from) + ".js",
                     "task");
        ++outcome.pages;
        // These pointers belong to `answer`, which lives for one round, so `take` must not keep
        // them.
        const cJSON *tasks = arrayMember(cJSON_GetObjectItem(answer.get(), "data"), "tasks");
        const int length = tasks ? cJSON_GetArraySize(tasks) : 0;
        outcome.tasks += length;
        // `take` comes first in the test so that a short last page is still delivered before its
        // length ends the walk.
        if (!take(tasks) || length < kTaskPageSize)
            break;
    }
    outcome.request.clear();
    return outcome;
}

ConvertOutcome ConvertTasks(ZohoState &state, const ConvertRequest &request) {
    if (!state.logon.loggedOn || request.record == nullptr)
        return {};
    TaskChecks checks;
    connector::FolderRun run =
        connector::folderRunOf(request, request.workDir, {.folderName = "Tasks", .itemLimit = state.logon.itemLimit});
    // Set before the loop is built from `run`.
    run.maxAttachSize = state.switches.maxAttachSize;
    connector::ItemLoop loop(run, checks);
    MessageRecord &record = *request.record;
    const TaskListOutcome listed = forEachTaskPage(state, [&](const cJSON *tasks) {
        const cJSON *task = nullptr;
        cJSON_ArrayForEach(task, tasks) {
            // Asked before beginItem, so that no item is opened once the loop has stopped.
            if (loop.stopped())
                return false;
            loop.beginItem();
            if (!cJSON_IsObject(task)) {
                // The item is already begun, so it is closed with dropItem, as finishItem closes a
                // mapped one.
                com_Log("QP Warning: a task of the list is no object; it is not read");
                (void)loop.dropItem();
                continue;
            }
            ZohoTaskToRecord(state, task, record, request.workDir);
            if (state.switches.lsub)
                com_Log("Zoho task: %s", record::text(record.Fields.Title).data());
            record.Fields.ObjectType = ObjectTask;
            (void)loop.finishItem();
            if (loop.folderEnded())
                return false;
        }
        // Asked again after the last element, which may itself have stopped the loop; otherwise
        // one more page would be requested.
        return !loop.stopped();
    });
    // A list failure is logged but does not change the result: tasks from earlier pages stay
    // counted.
    if (listed.result == TaskListResult::NotRetrieved)
        com_Log("QP Warning: Cannot obtain task list, error %d (%s)", listed.status, listed.request.c_str());
    else if (listed.result == TaskListResult::Unreadable)
        com_Log("QP Warning: unable to parse task data (%s)", listed.request.c_str());
    return {loop.result(), loop.itemsOut(), 0};
}

} // namespace qp::zoho
