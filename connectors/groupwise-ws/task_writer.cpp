// CreateTaskItem.
#include "connectors/groupwise-ws/task_writer.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/groupwise-ws/create_request.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::gws {
namespace {

// The date text of a FILETIME; "" for a null date, which is left out (a
// task without a due date has none, not one in 1601).
std::string taskDate(FILETIME value) { return com_DateIsNull(&value) ? "" : gwsDateText(value); }

// Leaves the whole element out for an empty text, so a null date, which taskDate turns into "",
// sends no tag at all instead of an empty one.
void writeDate(std::FILE *out, const char *name, const std::string &date) {
    if (!date.empty())
        writeValueElement(out, name, date);
}

// Keeps what stands before the "T": "2024-05-01T08:00:00Z" gives "2024-05-01". Without a "T", find
// returns npos and substr keeps the whole text, so "" stays "" and writeDate still skips it.
std::string dayOnly(const std::string &date) { return date.substr(0, date.find('T')); }

// Writes the complete createItemRequest body to path. It returns false when the file cannot be
// opened or when closeWritten reports failure, and the caller then sends nothing.
bool writeTaskRequest(const GwsState &state, const MessageRecord &record, const std::string &workDir,
                      const std::string &path) {
    FileHandle file = openFile(path, "w");
    if (!file)
        return false;
    const ItemFields &f = record.Fields;
    const std::string start = taskDate(record::get(f.StartDate)), due = taskDate(record::get(f.EndDate));
    const int percent = record::get(f.PercentComplete);
    std::FILE *out = file.get();
    std::fputs("<m:createItemRequest>\n<m:item type=\"Task\">\n", out);
    writeValueElement(out, "container", escapedXml(state.writing.TargetContainerId));
    // Completed by its entry type, its percentage or its status (3).
    if (record::get(f.EntryType) == 2 || percent == 100 || record::get(f.TaskStatus) == 3)
        std::fputs("<status>\n<completed>1</completed>\n</status>\n", out);
    writeValueElement(out, "subject", escapedXml(record::text(f.Title)));
    std::fprintf(out,
                 "<distribution>\n<recipients>\n<recipient>\n<displayName>%s</displayName>\n</recipient>\n"
                 "</recipients>\n</distribution>\n",
                 escapedXml(state.session.UserName).c_str());
    std::fprintf(out, "<options>\n<priority>%s</priority>\n</options>\n", priorityText(entryPriority(f)));
    std::fputs("<checklist>\n", out);
    writeDate(out, "dueDate", due);
    writeDate(out, "startDate", start);
    writeDate(out, "assignedDate", start);
    writeDate(out, "begins", start);
    writeValueElement(out, "percentComplete", std::to_string(percent));
    std::fputs("</checklist>\n", out);
    // The dates go out twice: in full inside the checklist, and here on the item itself, cut to
    // the day. The start date serves as the assigned date in both places, and inside the checklist
    // as "begins" too.
    writeDate(out, "dueDate", dayOnly(due));
    writeDate(out, "startDate", dayOnly(start));
    writeDate(out, "assignedDate", dayOnly(start));
    WriteMessagePart(record, workDir, out);
    std::fputs("</m:item>\n</m:createItemRequest>\n", out);
    return closeWritten(file);
}

// Every task's copies carry the number 0: each task replaces the last's.
void copyForDebug(const GwsState &state, const std::string &request, const std::string &response) {
    std::string copy = debugCopyPath(state, "crtask_out0.xml");
    (void)com_fcopy(response.c_str(), copy.c_str());
    com_Log("debug: copied create task response to %s", copy.c_str());
    copy = debugCopyPath(state, "crtask_in0.xml");
    (void)com_fcopy(request.c_str(), copy.c_str());
    com_Log("debug: copied create task input to %s", copy.c_str());
}

} // namespace

// Writes the request to a file, sends it, and judges the stored response. The target is checked
// first, so a task without one leaves no files behind. Each failure logs a warning with the
// subject and returns WriteMsgItemFailed.
int CreateTaskItem(GwsState &state, const MessageRecord &record, const std::string &workDir) {
    const std::string subject(record::text(record.Fields.Title));
    if (state.writing.targetMissing || state.writing.TargetContainerId.empty()) {
        com_Log("QP Warning: task not written, name=%s: folder %s has no target", subject.c_str(),
                state.writing.targetFolder.c_str());
        return WriteMsgItemFailed;
    }
    const std::string request = workDir + "soapreq4.tmp", response = workDir + "crtask.xml";
    if (!writeTaskRequest(state, record, workDir, request)) {
        com_Log("QP Warning: failed to create task, name=%s: cannot write the request file %s", subject.c_str(),
                request.c_str());
        return WriteMsgItemFailed;
    }
    // False is reported as a request file that could not be read back. How the server answered is
    // judged further down, from the HTTP status and the result code.
    if (!sendCreateRequest(state, request, response)) {
        com_Log("QP Warning: failed to create task, name=%s: cannot read the request file %s back", subject.c_str(),
                request.c_str());
        return WriteMsgItemFailed;
    }
    // The code is read and the debug copies are made before the success branch deletes both files.
    const int code = ReadGwsResultCode(response);
    if (state.switches.conDebug || state.switches.calDebug)
        copyForDebug(state, request, response);
    const int status = state.transport.gHTTPResponse;
    // Success needs both values: a status of 200 with a nonzero result code means the request
    // arrived but the task was refused. Only success removes the two files; after a refusal they
    // stay in the work directory, and the next task's request overwrites this one under the same
    // name.
    if (status == 200 && code == 0) {
        (void)std::remove(request.c_str());
        (void)std::remove(response.c_str());
        return 0;
    }
    com_Log("QP Warning: failed to create task, name=%s, HTTP response=%d, GWS Error=%d", escapedXml(subject).c_str(),
            status, code);
    return WriteMsgItemFailed;
}

} // namespace qp::gws
