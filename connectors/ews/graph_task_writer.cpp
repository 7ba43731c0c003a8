// CreateGraphTask and BuildGraphTask.
#include "connectors/ews/graph_task_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_link.h"
#include "connectors/ews/drive_upload.h"
#include "connectors/ews/graph_calendar_writer.h"
#include "connectors/ews/graph_item_creation.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_json_members.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "platform/filetime.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Turns a task record into To Do JSON, posts it and then sends its attachments. CreateGraphTask
// settles the target list first, since the task URL, the note and the attachments depend on it,
// then gives GraphItemCreation the paths, the note and two callbacks, one to look the task up and
// one to form its URL. Attachments follow only when the task was created and its id is known.
// state.graphPimWriter carries the cached default list, the task counter and the count of private
// tasks from one call to the next.
constexpr int kWritten = 0;
constexpr int kItemFailed = 1234;
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kTitleLimit = 4096;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string textBody(EwsState &state, MessageRecord &record, const std::string &workDir) {
    // The buffer belongs to the state and is shared, so the text is returned as a copy that a
    // later use of the buffer cannot change.
    std::vector<char> &buffer = state.logon.gNotesBuffer;
    if (buffer.size() < NotesBufferSize)
        buffer.assign(kNotesBufferSize, '\0');
    // Ends the string at its start, so that text left from the previous task is not taken for this
    // one's when nothing is read.
    buffer[0] = '\0';
    (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
    // Bounds the string before it is measured, even if the notes filled the buffer to the last
    // byte.
    buffer[NotesBufferSize - 1] = '\0';
    return std::string(buffer.data());
}

// To Do's status of the record: the rules in order, a later one winning.
const char *taskStatus(const ItemFields &f) {
    // TaskStatus and EntryType can disagree, and the order of the tests settles it. Status 2 with
    // entry type 2 first gives "inProgress" and then "completed"; status 4 with entry type 2 ends
    // as "waitingOnOthers". Values no rule names stay "notStarted".
    const int status = f.TaskStatus;
    const int entryType = f.EntryType;
    const char *text = "notStarted";
    if (status == 2 || entryType == 1)
        text = "inProgress";
    if (status == 3 || entryType == 2)
        text = "completed";
    if (status == 4)
        text = "waitingOnOthers";
    if (status == 5)
        text = "deferred";
    return text;
}

// "2024-03-01T10:00:00" of a present date, "" of an absent one.
std::string dueKey(FILETIME date) {
    FILETIME copy = date;
    if (com_DateIsNull(&copy) != 0)
        return "";
    // Zeroed first, so a conversion that fails yields "0-00-00T00:00:00" and not random digits.
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(copy, &st);
    char text[64];
    // With a four-digit year this gives exactly 19 characters, the length FindGraphTask cuts the
    // stored dateTime to before comparing. The two must change together.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

std::string usersBase(const EwsState &state) {
    return RequestUrl(graphBase(state, "v1.0")).path("/users").segment(state.logon.gGraphUser).text();
}

// The id of the user's default To Do list; "" (with a "QP Warning:") when
// it cannot be had.
std::string defaultListId(EwsState &state) {
    // A reference into the state: once found, the id serves all later tasks without a request.
    // Failures are not remembered, so the next task asks again.
    std::string &known = state.graphPimWriter.defaultListId;
    if (!known.empty())
        return known;
    std::string url = usersBase(state) + "/todo/lists";
    while (!url.empty()) {
        const GraphPage page = getGraphPage(state, url);
        if (page.status != 200 || !page.value()) {
            com_Log("QP Warning: unable to find the default To Do list, http error %d", page.status);
            return "";
        }
        const cJSON *list = nullptr;
        cJSON_ArrayForEach(list, page.value()) {
            std::string name, id;
            GetJsonMemberString(name, "wellknownListName", 64, list);
            GetJsonMemberString(id, "id", kIdLimit, list);
            if (name == "defaultList" && !id.empty()) {
                known = id;
                return known;
            }
        }
        // A next link that followableNextLink turns down ends the search just as a missing one
        // does, and control falls to the warning below.
        url =
            page.nextLink.empty() || !followableNextLink(state, page.nextLink, "the To Do lists") ? "" : page.nextLink;
    }
    com_Log("QP Warning: the user has no default To Do list");
    return "";
}

// Uses the list `listId` as the target list while it lives (the task's
// attachments are added to the task in the target list).
class TargetList {
public:
    TargetList(EwsState &state, const std::string &listId)
        : target_(state.target.gGraphTargetFolderId), saved_(target_) {
        // saved_ already holds a copy of the old id here, because the initializers run before this
        // assignment.
        target_ = listId;
    }
    // Puts the old target back however the scope is left, so an early return cannot leave the next
    // item pointed at this list.
    ~TargetList() { target_ = saved_; }
    // A copy would restore the target a second time, at the end of its own life, so copying is
    // ruled out.
    TargetList(const TargetList &) = delete;
    TargetList &operator=(const TargetList &) = delete;

private:
    std::string &target_;
    std::string saved_;
};

void addAttachments(EwsState &state, MessageRecord &record, const std::string &workDir, const std::string &taskId) {
    const ItemFields &f = record.Fields;
    // The count is fixed before the loop, and RecordMaxParts also bounds it so that an oversized
    // count cannot index past the Parts array.
    const int count = f.PartCount;
    for (int i = 0; i < count && i < RecordMaxParts; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartUpload) {
            std::string link;
            if (UploadToDrive(state, &record, i, link, workDir) == 1)
                ReplacePartWithDriveLink(state, &record, i, link, workDir);
        }
        // Kind is tested afresh, not in an else branch, so a part that became an attachment when
        // its drive link replaced it is sent in this same pass.
        if (part->Kind == PartAttachment)
            (void)AddGraphAttachment(state, taskId, record::partFileName(workDir, f.MessageNumber, i), *part, true);
    }
}

} // namespace

// With no journal folder this is a bare file name, which is why CreateGraphTask tests the folder
// before it uses the path.
std::string graphTaskNotePath(const EwsState &state) { return journalFolder(state) + "graph-task.txt"; }

std::string BuildGraphTask(EwsState &state, MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    // Owns the whole tree: members added below belong to it, so each early return frees them too.
    CjsonPointer task(cJSON_CreateObject());
    if (!task)
        return "";
    cJSON *t = task.get();
    // built carries the first failure onward: once it is false, no later member is added and the
    // function returns "", so a partly built task is never posted.
    bool built = AddJsonDateTime(t, "startDateTime", f.StartDate) &&
                 AddJsonDateTime(t, "completedDateTime", f.CompletedDate) &&
                 AddJsonDateTime(t, "dueDateTime", f.EndDate);
    if (built && f.ReminderSet != 0)
        built = cJSON_AddTrueToObject(t, "isReminderOn") && AddJsonDateTime(t, "reminderDateTime", f.ReminderTime);
    built = built && addTextMember(t, "status", taskStatus(f));
    // Only 0 ("low") and 2 ("high") are written; with 1 or another value the member is left out.
    const int importance = f.Importance;
    if (built && (importance == 0 || importance == 2))
        built = addTextMember(t, "importance", importance == 2 ? "high" : "low");
    if (built) {
        // The marker goes after the notes as part of the body text. The task reader's delete mode
        // searches the body for it, so a task without it would not be recognized as migrated.
        const std::string content = textBody(state, record, workDir) + "\r\n\r\n" MigratedMarkerComment "\r\n";
        cJSON *body = cJSON_AddObjectToObject(t, "body");
        built = body && addTextMember(body, "contentType", "text") && addTextMember(body, "content", content);
    }
    built = built && AddJsonString(t, record::text(f.Title), "title");
    if (!built)
        return "";
    // cJSON_Print returns allocated text that has to be freed, or null when memory runs out; null
    // becomes "", which callers already treat as failure.
    char *printed = cJSON_Print(t);
    std::string json = printed ? printed : "";
    cJSON_free(printed);
    return json;
}

StoredItem FindGraphTask(EwsState &state, const std::string &tasksUrl, const std::string &title, const std::string &due,
                         std::string &id) {
    RequestUrl url(tasksUrl);
    // Quotes are doubled first and the whole filter is percent-escaped after. The title Bob's
    // becomes 'Bob''s' and is sent as title%20eq%20%27Bob%27%27s%27.
    url.query("$filter", "title eq " + odataString(wellFormedText(title)))
        .query("$select", "id,title,dueDateTime")
        .query("$top", "100");
    const GraphPage page = getGraphPage(state, url.text());
    if (page.status != 200 || !page.value()) {
        com_Log("QP Warning: task \"%s\" cannot be looked up in the target To Do list (HTTP %d)", title.c_str(),
                page.status);
        // Unknown is kept apart from NotFound, because a lookup that failed does not prove that
        // the task is absent.
        return StoredItem::Unknown;
    }
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, page.value()) {
        std::string storedTitle, storedId, storedDue;
        GetJsonMemberString(storedTitle, "title", kTitleLimit, entry);
        GetJsonMemberString(storedId, "id", kIdLimit, entry);
        GetJsonMemberString(storedDue, "dateTime", 64, cJSON_GetObjectItemCaseSensitive(entry, "dueDateTime"));
        // The filter covers the title alone, so the due date is compared here. A stored
        // "2024-03-01T10:00:00.0000000" is cut to 19 characters and equals "2024-03-01T10:00:00";
        // with no due date both sides are "". The title passes through wellFormedText as it did
        // for the filter.
        if (!storedId.empty() && storedTitle == wellFormedText(title) && storedDue.substr(0, 19) == due) {
            id = storedId;
            return StoredItem::Found;
        }
    }
    return StoredItem::NotFound;
}

int CreateGraphTask(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    GraphPimWriterValues &values = state.graphPimWriter;
    const ItemFields &f = record->Fields;
    const std::string title(record::text(f.Title));
    // A copy, not a reference: TargetList later overwrites the state's target id while this value
    // is still in use.
    std::string listId = state.target.gGraphTargetFolderId;
    if (listId.empty())
        listId = defaultListId(state);
    if (listId.empty()) {
        com_Log("QP Warning: task \"%s\" was not created: there is no To Do list to write it to", title.c_str());
        return kItemFailed;
    }
    RequestUrl tasks(usersBase(state));
    tasks.path("/todo/lists").segment(listId).path("/tasks");
    const std::string tasksUrl = tasks.text();
    const std::string json = BuildGraphTask(state, *record, workDir);
    if (json.empty()) {
        com_Log("QP Warning: task \"%s\": out of memory building its request", title.c_str());
        return kItemFailed;
    }
    if (state.settings.calDebug) {
        com_Log("debug: task url: %s", tasksUrl.c_str());
        std::error_code ignored;
        std::filesystem::create_directories(debugFolder(state), ignored);
        // gTaskCount has not moved yet, so the number in the file name is that of tasks created or
        // refused before this one.
        const std::string path = debugFolder(state) + "task-in" + std::to_string(values.gTaskCount) + ".js";
        if (std::FILE *out = std::fopen(path.c_str(), "wb")) {
            const bool written = std::fwrite(json.data(), 1, json.size(), out) == json.size();
            std::fclose(out);
            if (written)
                com_Log("debug: Graph task input file saved to %s", path.c_str());
        }
    }
    // Taken from EndDate, the same field BuildGraphTask writes as dueDateTime, so the note and the
    // lookup describe the task as it was posted.
    const std::string due = dueKey(f.EndDate);
    GraphItemTarget target;
    target.what = "task \"" + title + "\"";
    target.where = "the target To Do list";
    target.collectionUrl = tasksUrl;
    target.answerPath = workDir + "taskcreate.tmp";
    target.bodyPath = workDir + "taskcreate-in.js";
    // Without a journal folder the path stays empty, so no note lands under a bare file name in
    // the current directory.
    target.notePath = journalFolder(state).empty() ? std::string() : graphTaskNotePath(state);
    target.note = makeGraphMessageNote("list " + listId, "", title, due);
    // Both callbacks capture locals by reference, so creation must not outlive this call.
    target.lookUp = [&](std::string &id) { return FindGraphTask(state, tasksUrl, title, due, id); };
    target.itemUrl = [&](const std::string &id) { return RequestUrl(tasksUrl).segment(id).text(); };
    GraphItemCreation creation(state, std::move(target));
    const GraphItemCreated created = creation.create(json);
    if (created.outcome == GraphCreateOutcome::Refused) {
        com_Log("QP Warning: unable to create task, error %d", created.status);
        // The counter moves on here because this branch returns before the increment at the end;
        // otherwise the next refused task would overwrite this answer.
        const std::string kept = state.logon.gLogDir + "taskerror" + std::to_string(values.gTaskCount++) + ".js";
        std::error_code failed;
        // The answer must be copied to the log folder before the work file is removed below.
        std::filesystem::copy_file(workDir + "taskcreate.tmp", kept, std::filesystem::copy_options::overwrite_existing,
                                   failed);
        removeFile(workDir + "taskcreate.tmp");
        com_Log("QP Warning: task \"%s\" was not created; %s", title.c_str(),
                failed ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
        return kItemFailed;
    }
    if (created.outcome != GraphCreateOutcome::Created)
        return kItemFailed;
    // Counted only once the task is known to be created, so refused and unsettled tasks stay out
    // of the total reported at the end.
    if (f.Private != 0)
        ++values.privateTasksDropped;
    if (created.id.empty()) {
        com_Log("QP Warning: the answer to task \"%s\" names no id; its attachments are not added", title.c_str());
    } else {
        // Needed when the default list was chosen: the state's target id is then empty, while
        // AddGraphAttachment has to address the list this task is in.
        TargetList list(state, listId);
        addAttachments(state, *record, workDir, created.id);
    }
    ++values.gTaskCount;
    return kWritten;
}

void ReportPrivateTasksDropped(EwsState &state) {
    int &dropped = state.graphPimWriter.privateTasksDropped;
    if (dropped > 0)
        com_Log("QP Warning: %d private tasks were written without their private flag: Microsoft To Do has none",
                dropped);
    // Starts the count again, so a second call stays silent until more private tasks have been
    // written.
    dropped = 0;
}

} // namespace qp::ews
