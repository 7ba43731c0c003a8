// WriteMsg and the mail item.
#include "connectors/groupwise-ws/mail_writer.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/groupwise-ws/appointment_writer.h"
#include "connectors/groupwise-ws/attendee_list.h"
#include "connectors/groupwise-ws/contact_writer.h"
#include "connectors/groupwise-ws/create_request.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/task_writer.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {
namespace {

// Writes a message record to the server as a new item. WriteMsg chooses the writer by object type;
// contacts, appointments and tasks go to their own writers, and everything else becomes mail. For
// mail, writeMail checks the target folder, has the request file built in the work directory,
// sends it, and judges the stored response by both the HTTP status and the GroupWise code. Text
// from the record passes through XML escaping before it enters the request, since a raw "&" or "<"
// would break the document.
std::string escaped(std::string_view text) { return escapedXml(text); }

// Recipients appear twice: once as a single display text and once as a structured list. The list
// holds only To and Cc entries; other types and empty slots are left out.
void writeDistribution(const MessageRecord &record, std::FILE *file) {
    const ItemFields &f = record.Fields;
    std::fprintf(file, "<distribution>\n<from><displayName>%s</displayName><email>%s</email></from>\n",
                 escaped(record::text(f.SenderName)).c_str(), escaped(record::text(f.SenderAddress)).c_str());
    writeValueElement(file, "to", escaped(toText(record)));
    std::fputs("<recipients>\n", file);
    const int count = record::get(f.RecipientCount);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r || (r->Type != RecipTo && r->Type != RecipCc))
            continue;
        std::fprintf(file,
                     "<recipient><displayName>%s</displayName><email>%s</email><distType>%s</distType></recipient>\n",
                     escaped(record::text(r->Name)).c_str(), escaped(record::text(r->Address)).c_str(),
                     r->Type == RecipTo ? "TO" : "CC");
    }
    std::fputs("</recipients>\n</distribution>\n", file);
}

} // namespace

// Writes attachment and HTML parts, with an HTML body travelling as a hidden attachment named
// "text.htm". That name is also stored in the record, so the change outlasts the call.
void writeAttachments(MessageRecord &record, const std::string &workDir, std::FILE *file, bool attendeesInHtml) {
    const ItemFields &f = record.Fields;
    const int count = record::get(f.PartCount);
    bool opened = false;
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || (part->Kind != PartAttachment && part->Kind != PartHtml))
            continue;
        std::string contentType;
        if (part->Kind == PartHtml) {
            contentType = "text/html";
            (void)record::setText(part->Name, "text.htm");
        } else {
            contentType = attachmentContentType(std::string(record::text(part->Name)));
        }
        // The enclosing element is opened at the first part that qualifies, so a record without
        // one gets no empty attachments element.
        if (!opened)
            std::fputs("<attachments>\n", file);
        opened = true;
        std::fprintf(file, "<attachment><name>%s</name><contentType>%s</contentType>",
                     escaped(record::text(part->Name)).c_str(), contentType.c_str());
        // Only HTML body parts reach this type, because attachmentContentType never returns
        // "text/html", not even for an attached .htm file.
        if (contentType == "text/html")
            std::fputs("<hidden>1</hidden>", file);
        std::fputs("\n", file);
        // The file name uses the slot index `i`, not a count of the parts written, so skipped
        // parts must still advance it.
        const std::string partPath = record::partFileName(workDir, record::get(f.MessageNumber), i);
        // The attendee list has to go into the part's file before the next step copies that file
        // into the request.
        if (attendeesInHtml && contentType == "text/html" && record::get(f.RecipientCount) > 0)
            AppendAttendeeList(record, partPath);
        WriteAttachmentData(partPath, file);
        std::fputs("</attachment>\n", file);
    }
    if (opened)
        std::fputs("</attachments>\n", file);
}

namespace {

// Writes the mail's request file; false when it cannot be made.
bool writeMailRequest(const GwsState &state, MessageRecord &record, const std::string &workDir,
                      const std::string &path) {
    FileHandle file = openFile(path, "w");
    if (!file)
        return false;
    const ItemFields &f = record.Fields;
    const std::string date = gwsDateText(record::get(f.MessageDate));
    std::FILE *out = file.get();
    std::fputs("<m:createItemRequest>\n<item type=\"Mail\">\n", out);
    writeValueElement(out, "container", escaped(state.writing.TargetContainerId));
    writeValueElement(out, "delivered", date);
    writeValueElement(out, "source", "received");
    writeValueElement(out, "created", date);
    writeValueElement(out, "subject", escaped(record::text(f.Subject)));
    // The record stores "unread" while the request wants "read", so 0 becomes 1 and any other
    // value becomes 0.
    std::fprintf(out, "<status><read>%d</read></status>\n", record::get(f.MsgUnRead) == 0 ? 1 : 0);
    writeDistribution(record, out);
    WriteMessagePart(record, workDir, out);
    writeAttachments(record, workDir, out, false);
    std::fprintf(out, "<options><priority>%s</priority></options>\n", priorityText(record::get(f.Importance)));
    std::fputs("</item>\n</m:createItemRequest>\n", out);
    // The result of closing decides success, so a request that was not fully written is not sent.
    return closeWritten(file);
}

// Returns 0 only when the server accepted the item; every other outcome logs a warning with the
// subject and returns WriteMsgItemFailed.
int writeMail(GwsState &state, MessageRecord &record, const std::string &workDir) {
    const std::string subject(record::text(record.Fields.Subject));
    // Without a target container the mail has nowhere to go, so this is settled before any file is
    // made.
    if (state.writing.targetMissing || state.writing.TargetContainerId.empty()) {
        com_Log("QP Warning: mail not written, subject %s: folder %s has no target", subject.c_str(),
                state.writing.targetFolder.c_str());
        return WriteMsgItemFailed;
    }
    const std::string request = workDir + "soapreq5.tmp", response = workDir + "crmail.xml";
    if (!writeMailRequest(state, record, workDir, request)) {
        com_Log("QP Warning: failed to create mail, subject %s: cannot write the request file %s", subject.c_str(),
                request.c_str());
        return WriteMsgItemFailed;
    }
    if (!sendCreateRequest(state, request, response)) {
        com_Log("QP Warning: failed to create mail, subject %s: cannot read the request file %s back", subject.c_str(),
                request.c_str());
        return WriteMsgItemFailed;
    }
    const int code = ReadGwsResultCode(response);
    // Debug copies are taken for good and bad answers alike, and before the success branch deletes
    // both files.
    if (state.switches.mailDebug)
        copyCreateForDebug(state, "crmail", "mail", state.writing.mailCopies, request, response);
    const int status = state.transport.gHTTPResponse;
    // Both tests are needed, as an answer with status 200 can still carry a GroupWise error code.
    // After a failure the two files stay in the work directory.
    if (status == 200 && code == 0) {
        (void)std::remove(request.c_str());
        (void)std::remove(response.c_str());
        return 0;
    }
    com_Log("QP Warning: failed to create mail, subject %s, HTTP response=%d, code=%d", subject.c_str(), status, code);
    return WriteMsgItemFailed;
}

} // namespace

// The extension is looked for anywhere in the name, in any case, and the last matching row wins:
// "Plan.PDF.zip" matches both ".pdf" and ".zip" and gives "application/zip". A name without a
// match stays "application/octet-stream".
std::string attachmentContentType(const std::string &name) {
    static const struct {
        const char *extension, *type;
    } kTypes[] = {{".pdf", "application/pdf"},    {".jpg", "application/jpeg"},     {".jpeg", "application/jpeg"},
                  {".doc", "application/msword"}, {".xls", "application/ms-excel"}, {".zip", "application/zip"}};
    std::string type = "application/octet-stream";
    for (const auto &row : kTypes)
        if (findNoCase(name, row.extension) != std::string::npos)
            type = row.type;
    return type;
}

// Joins the To recipients, using the address where the name is empty: "Ann" and a nameless entry
// with address "bob" give "Ann; bob". The result is never empty, as a fixed text stands in when
// nothing was collected.
std::string toText(const MessageRecord &record) {
    std::string text;
    const int count = record::get(record.Fields.RecipientCount);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r || r->Type != RecipTo)
            continue;
        if (!text.empty())
            text += "; ";
        const std::string_view name = record::text(r->Name);
        text += name.empty() ? record::text(r->Address) : name;
    }
    return text.empty() ? "Unknown recipient" : text;
}

int WriteMsg(GwsState &state, MessageRecord &record, const std::string &workDir) {
    switch (record::get(record.Fields.ObjectType)) {
    // Type 7 reports success without sending anything.
    case 7: return 0;
    case 1: return CreateContactItem(state, record);
    case 2: return CreateAppointmentItem(state, record, workDir);
    case 3: return CreateTaskItem(state, record, workDir);
    default: return writeMail(state, record, workDir);
    }
}

} // namespace qp::gws
