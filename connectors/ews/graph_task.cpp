// One Microsoft To Do task as a task record.
#include "connectors/ews/graph_task.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "connectors/ews/graph_contact.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::ews {
namespace {

constexpr std::size_t kTitleLimit = 500;
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kBodyLimit = 32758;

// cJSON answers null for a null object, so lookups can be nested without testing the outer member
// first.
const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

std::string stringMember(const cJSON *object, const char *name, std::size_t limit = kTextLimit) {
    std::string value;
    GetJsonMemberString(value, name, limit, object);
    return value;
}

// A dateTimeTimeZone member's "dateTime", UTC as Graph sends it; zero
// when it is missing or no date. (Returned by value: the record's fields
// are packed.)
FILETIME taskTime(const cJSON *task, const char *name) {
    const std::string text = stringMember(member(task, name), "dateTime");
    FILETIME parsed{};
    // Set back to zero because a failed parse may have left something in `parsed`.
    if (text.empty() || ParseXmlDate(text, parsed, false) != 1)
        parsed = FILETIME{};
    return parsed;
}

struct StatusRow {
    const char *status;
    int entryType, taskStatus;
};
// A status found in no row leaves EntryType and TaskStatus as the reset left them.
constexpr StatusRow kStatuses[] = {
    {"notStarted", 0, 1},      {"inProgress", 1, 2}, {"completed", 2, 3},
    {"waitingOnOthers", 0, 4}, {"waiting", 0, 4},    {"deferred", 0, 5},
};

// Ends at the collection, so the caller can add either a query for the listing or an id and
// "/$value" for one file.
RequestUrl attachmentsUrl(const EwsState &state, const std::string &listId, const std::string &taskId) {
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users")
        .segment(state.logon.gGraphUser)
        .path("/todo/lists")
        .segment(listId)
        .path("/tasks")
        .segment(taskId)
        .path("/attachments");
    return url;
}

} // namespace

// The record is reset before the task is looked at, so a return of 1 leaves it without the
// previous item's fields. Attachments that cannot be read do not change the result: the task still
// returns 0.
int ParseGraphTask(EwsState &state, const cJSON *task, MessageRecord &record, const std::string &listId,
                   const std::string &taskId, const std::string &workDir) {
    (void)com_ResetObject(&record);
    if (!cJSON_IsObject(task))
        return 1;
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, stringMember(task, "title", kTitleLimit));
    f.ReminderSet = cJSON_IsTrue(member(task, "isReminderOn")) ? 1 : 0;
    f.ReminderTime = taskTime(task, "reminderDateTime");
    f.EndDate = taskTime(task, "dueDateTime");
    f.CompletedDate = taskTime(task, "completedDateTime");
    const std::string importance = stringMember(task, "importance");
    // A missing or unknown importance becomes 1, the same as a normal one.
    f.Importance = importance == "high" ? 2 : importance == "low" ? 0 : 1;
    if (stringMember(task, "sensitivity") == "private")
        f.Private = 1;
    const std::string status = stringMember(task, "status");
    for (const StatusRow &row : kStatuses)
        if (status == row.status) {
            f.EntryType = row.entryType;
            f.TaskStatus = row.taskStatus;
            // "completed" is the row with taskStatus 3, so it alone sets 100 percent; the other
            // rows leave PercentComplete untouched.
            if (row.taskStatus == 3)
                f.PercentComplete = 100;
        }
    const std::string title(record::text(f.Title));
    AddGraphNotes(record, stringMember(member(task, "body"), "content", kBodyLimit), workDir, "task \"" + title + "\"");
    // Asking only when the flag is set spares a listing request for each task without attachments.
    if (cJSON_IsTrue(member(task, "hasAttachments")))
        (void)ReadGraphTaskAttachments(state, record, listId, taskId, workDir);
    if (state.settings.lsub) {
        char due[64] = "";
        (void)com_FormatFILETIME(f.EndDate, due);
        com_Log("Task: %s, due=%s", title.c_str(), due);
    }
    return 0;
}

// Appends behind the parts the record already holds, so Title, MessageNumber and PartCount must be
// settled before the call. A failed download costs only that attachment, while a full record or a
// failed allocation ends the loop with the earlier parts kept.
TaskAttachments ReadGraphTaskAttachments(EwsState &state, MessageRecord &record, const std::string &listId,
                                         const std::string &taskId, const std::string &workDir) {
    TaskAttachments done;
    const std::string title(record::text(record.Fields.Title));
    GraphPage list = getGraphPage(state, attachmentsUrl(state, listId, taskId).query("$select", "id,name").text());
    if (list.status != 200 || !list.unreadable().empty()) {
        com_Log("QP Warning: unable to retrieve task attachments, http error %d; task \"%s\" goes without them",
                list.status, title.c_str());
        return done;
    }
    // Tells a task whose list was read but is empty from one whose list could not be fetched.
    done.listed = true;
    int position = 0;
    const cJSON *attachment = nullptr;
    cJSON_ArrayForEach(attachment, list.value()) {
        // `position` counts listed attachments and `index` counts stored parts. With three
        // attachments, an empty record and a failed second download, the third has position 3 but
        // index 1.
        ++position;
        const std::string id = stringMember(attachment, "id", kIdLimit);
        const std::string name = stringMember(attachment, "name");
        const int index = record.Fields.PartCount;
        if (index >= RecordMaxParts) {
            com_Log("QP Warning: task \"%s\" holds more attachments than an item takes; \"%s\" and the rest are "
                    "left out",
                    title.c_str(), name.c_str());
            break;
        }
        // The file name depends on `index`, which does not advance after a failure, so the next
        // attachment is written to the same name.
        const std::string file = record::partFileName(workDir, record.Fields.MessageNumber, index);
        const int failedTransfer =
            DoGetGraph(state, attachmentsUrl(state, listId, taskId).segment(id).path("/$value").text(), file, false);
        // When the transfer itself failed, gHTTPResponse is not relied on; 0 takes the failure
        // branch below.
        const int status = failedTransfer != 0 ? 0 : state.transport.gHTTPResponse;
        std::error_code error;
        // The error code form does not throw; a file that is missing despite status 200 is handled
        // as a failed download.
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (status != 200 || error) {
            com_Log("Unable to retrieve task attachment %d, error %d", position, status);
            com_Log("QP Warning: attachment %d (\"%s\") of task \"%s\" could not be fetched; the task goes without "
                    "it",
                    position, name.c_str(), title.c_str());
            // Removes what a broken transfer may have left, so that no partial file stays under a
            // name the next part may use.
            std::filesystem::remove(file, error);
            ++done.failed;
            continue;
        }
        if (com_AllocPart(&record) != 1 || !record.Parts[index]) {
            std::filesystem::remove(file, error);
            com_Log("QP Warning: task \"%s\": no room for attachment \"%s\" and the rest, they are left out",
                    title.c_str(), name.c_str());
            break;
        }
        PartRecord &part = *record.Parts[index];
        (void)record::setText(part.Name, name);
        part.Kind = PartAttachment;
        // The size field has 32 bits, so larger files are capped: 5,000,000,000 bytes are recorded
        // as 4,294,967,295.
        part.Size = static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
        // Raised last, once the file is on disk and the part is filled in, so the count never
        // covers a part that failed on the way.
        record.Fields.PartCount = index + 1;
        ++done.added;
    }
    return done;
}

} // namespace qp::ews
