// WriteTask.
#include "connectors/amz/task_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "connectors/amz/item_body.h"
#include "connectors/amz/item_creation.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/task_writer.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::amz {

namespace {

// Writes one task record into the target folder. WriteTask builds the request in a work file:
// folder, subject, privacy and body, then the remaining fields from taskFieldsXml, which also
// closes the task element that WriteTask opened. CreateItemWithRetries posts it, and the id and
// change key it brings back are used to attach the record's parts. The folder must have been
// settled in state.writer.gTargetFolderId beforehand.
constexpr int kTaskCreated = 1;

bool present(FILETIME date) { return com_DateIsNull(&date) == 0; }

std::string dateElement(const char *name, FILETIME date) {
    return std::string("<t:") + name + ">" + ews::taskDateText(date) + "</t:" + name + ">\n";
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// Statuses count from 1, so 3 gives "Completed". Values outside 1 to 5 give an empty text, and
// taskFieldsXml then writes no Status element.
const char *taskStatusText(int taskStatus) {
    static const char *const kTexts[] = {"NotStarted", "InProgress", "Completed", "WaitingOnOthers", "Deferred"};
    return taskStatus >= 1 && taskStatus <= 5 ? kTexts[taskStatus - 1] : "";
}

std::string taskFieldsXml(const ItemFields &f) {
    // EWS expects a fixed element order: the general item fields first, then the extended
    // property, then the task's own fields from CompleteDate to Status. A new field has to go in
    // at its schema position.
    std::string xml = ews::categoriesXml(record::text(f.Categories), false);
    const int importance = f.Importance;
    xml += std::string("<t:Importance>") +
           (importance == 2   ? "High"
            : importance == 0 ? "Low"
                              : "Normal") +
           "</t:Importance>\n";
    if (present(f.ReminderTime))
        xml += dateElement("ReminderDueBy", f.ReminderTime) + "<t:ReminderIsSet>true</t:ReminderIsSet>\n";
    xml += ews::extendedPropertyXml("0x3004", "String", ews::xmlText(MigratedMarkerComment));
    if (present(f.CompletedDate))
        xml += dateElement("CompleteDate", f.CompletedDate);
    if (present(f.EndDate))
        xml += dateElement("DueDate", f.EndDate);
    xml += "<t:PercentComplete>" + std::to_string(static_cast<int>(f.PercentComplete)) + "</t:PercentComplete>\n";
    if (present(f.StartDate))
        xml += dateElement("StartDate", f.StartDate);
    if (const char *status = taskStatusText(f.TaskStatus); *status)
        xml += std::string("<t:Status>") + status + "</t:Status>";
    return xml + "</t:Task>\n";
}

int WriteTask(AmzState &state, MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    ItemCreation creation;
    creation.requestPath = workDir + "task-in.xml";
    creation.answerPath = workDir + "task-out.xml";
    creation.name = ews::xmlText(record::text(f.Title));
    creation.retryLine = "QP Info: retrying task";
    std::FILE *request = std::fopen(creation.requestPath.c_str(), "wb");
    if (!request) {
        com_Log("QP Warning: cannot create work file %s: %s", creation.requestPath.c_str(), std::strerror(errno));
        return kWriteMsgFailed;
    }
    std::fprintf(request,
                 "<SavedItemFolderId>\n<t:FolderId Id=\"%s\"/>\n</SavedItemFolderId>\n<Items>\n<t:Task>\n"
                 "<t:Subject>%s</t:Subject>\n",
                 ews::xmlText(state.writer.gTargetFolderId).c_str(), creation.name.c_str());
    if (f.Private != 0)
        std::fputs("<t:Sensitivity>Private</t:Sensitivity>\n", request);
    (void)WriteTextBody(request, record, workDir);
    std::fputs(taskFieldsXml(f).c_str(), request);
    std::fputs("</Items>\n", request);
    // fflush pushes out the buffered bytes so that a full disk shows up here, and ferror catches a
    // write that failed earlier.
    const bool written = std::fflush(request) == 0 && !std::ferror(request);
    // Saved at once because fclose may change errno before the warning is logged.
    const int error = errno;
    // fclose comes first in the test so that the file is closed even when writing had failed.
    if (std::fclose(request) != 0 || !written) {
        com_Log("QP Warning: cannot write work file %s: %s", creation.requestPath.c_str(), std::strerror(error));
        removeFile(creation.requestPath);
        return kWriteMsgFailed;
    }
    const ItemCreated created = CreateItemWithRetries(state, creation);
    if (!created.answered) {
        com_Log("QP Warning: unable to create task");
        removeFile(creation.requestPath);
        removeFile(creation.answerPath);
        return kWriteMsgFailed;
    }
    if (created.id.empty()) {
        com_Log("QP Warning: unable to create task (%s), response code %s", creation.name.c_str(),
                created.code.c_str());
        return kWriteMsgFailed;
    }
    // The parts are attached to an item that already exists, so this has to follow the creation.
    // The task is reported as created whatever comes of the attachments.
    AttachItemParts(state, record, workDir, created.id, created.changeKey);
    return kTaskCreated;
}

} // namespace qp::amz
