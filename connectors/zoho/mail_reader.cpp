// The Zoho mail folder reader and ConvertFolder's dispatch.
#include "connectors/zoho/mail_reader.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/kit/item_loop.h"
#include "connectors/zoho/calendar_reader.h"
#include "connectors/zoho/contacts_reader.h"
#include "connectors/zoho/content_unwrap.h"
#include "connectors/zoho/tasks_reader.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_transport.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::zoho {

namespace {

// The longest id and status kept from a list element, and the longest list
// line read back.
constexpr std::size_t kListValueLimit = 250;
// Longer lines are cut to this length, not refused; readMessages still reads on to the line's end.
constexpr std::size_t kListLineLimit = 249;
// The most recipients the parser adds to a record (the toolkit's own
// default, 0, would add none).
constexpr int kRecipientLimit = 5000;

// The engine's checks as the Zoho mail reader applies them: the date test
// first, a result 2 (the job's size cap) ending the folder with reason 6;
// no skip-subjects list.
class ZohoMailChecks : public connector::ItemChecks {
public:
    // The date test runs once, through the base class by its qualified name, and its result is
    // stored. The override of dateCheck below hands out that stored result, so the base checkItem
    // does not repeat the test. Result 2 ends the folder before the other checks are asked.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        dateResult_ = ItemChecks::dateCheck(record, ObjectMail);
        if (dateResult_ == 2)
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        return ItemChecks::checkItem(record, run, stopAsked);
    }
    int dateCheck(MessageRecord &, int) override { return dateResult_; }
    bool skipsSubject(MessageRecord &) override { return false; }

private:
    int dateResult_ = 1;
};

struct ListedMessage {
    std::string id;
    int status = 0; // 0 unread
};

// Works in two passes: the whole list goes into a file first, then each listed message is fetched,
// unwrapped, parsed and handed to the item loop. It keeps references to the state, folder and
// request, so the folder table must not change while it runs.
class MailFolderReader {
public:
    MailFolderReader(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request)
        : state_(state), folder_(folder), request_(request),
          loop_(connector::folderRunOf(request, request.workDir,
                                       {.folderName = folder.Name, .itemLimit = state.logon.itemLimit}),
                checks_) {}

    ConvertOutcome run();

private:
    std::string work(const char *name) const { return request_.workDir + name; }
    // The folder's list into "msgids.tmp"; false when the file cannot be made.
    bool listMessages(const std::string &listPath);
    void readMessages(std::FILE *list);
    // One listed message; false when the folder ends.
    bool readMessage(const ListedMessage &message);

    ZohoState &state_;
    const ZohoFolder &folder_;
    const ConvertRequest &request_;
    // Must stay declared before loop_, whose constructor is given it: members are built in the
    // order of declaration.
    ZohoMailChecks checks_;
    connector::ItemLoop loop_;
    int listDumps_ = 0;
};

// True means the file was written, not that the list is complete: a page that fails ends the
// listing with a warning, and the messages listed before it are still converted.
bool MailFolderReader::listMessages(const std::string &listPath) {
    FileHandle list = openFile(listPath, "wb");
    if (!list) {
        com_Log("QP Warning: cannot create the message list %s: %s", listPath.c_str(),
                std::generic_category().message(errno).c_str());
        return false;
    }
    const std::string base = "/api/accounts/" + pathSegment(state_.logon.accountId) +
                             "/messages/view?folderId=" + pathSegment(folder_.Id) +
                             "&limit=" + std::to_string(kListPageSize) + "&start=";
    for (int start = 1;;) {
        (void)ZohoGet(state_, zohoUrl(ZohoHost::Mail, base + std::to_string(start)));
        if (state_.transport.httpStatus != 200) {
            com_Log("QP Warning: the message list of folder %s stopped at %d, http response %d", folder_.Name.c_str(),
                    start, state_.transport.httpStatus);
            break;
        }
        const JsonTree answer = parseAnswer(state_);
        const cJSON *data = answer ? arrayMember(answer.get(), "data") : nullptr;
        if (!data) {
            com_Log("QP Warning: the message list of folder %s at %d is not readable", folder_.Name.c_str(), start);
            break;
        }
        if (state_.switches.mailDebug)
            dumpJson(state_, answer.get(), "email_list" + std::to_string(listDumps_++) + ".js", "message list");
        const int length = cJSON_GetArraySize(data);
        // The end of the list is an empty page, as in CountMailItems.
        if (length == 0)
            break;
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, data) {
            std::string id, status;
            GetZohoString(id, "messageId", kListValueLimit, element);
            GetZohoString(status, "status", kListValueLimit, element);
            if (id.empty())
                continue;
            // One message a line, id and status with a semicolon between, such as "1234;0";
            // readMessages splits it again at the first semicolon.
            std::fprintf(list.get(), "%s;%s\n", id.c_str(), status.c_str());
        }
        // Advances by the whole page, elements without an id included; counting only the written
        // lines would ask for some messages twice.
        start += length;
    }
    // Closed by hand because buffered data may fail to reach the disk only now. release() gives up
    // the handle first, so it is not closed a second time.
    if (std::fclose(list.release()) != 0) {
        com_Log("QP Warning: cannot write the message list %s", listPath.c_str());
        return false;
    }
    return true;
}

// Every early exit drops the item that beginItem opened and removes its scratch files. The result
// is true after a dropped message too, so one bad message does not end the folder unless a stop
// was asked for.
bool MailFolderReader::readMessage(const ListedMessage &message) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    const std::string rawPath = work("rfcraw.tmp");
    const std::string messagePath = work("rfceml.tmp");
    const std::string url = zohoUrl(ZohoHost::Mail, "/api/accounts/" + pathSegment(state_.logon.accountId) +
                                                        "/messages/" + pathSegment(message.id) + "/originalmessage");
    // The answer goes straight into a file and not into the response buffer. Both the transfer's
    // result and the status are tested, since an error answer is no message.
    if (ZohoGet(state_, url, rawPath) != 0 || state_.transport.httpStatus != 200) {
        com_Log("QP Warning: unable to retrieve EML for message Id %s", message.id.c_str());
        std::remove(rawPath.c_str());
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }
    // Stays at this value when the raw file cannot be opened. The block closes both files before
    // they are removed or reopened.
    UnwrapResult unwrapped = UnwrapResult::ReadFailed;
    {
        FileHandle answer = openFile(rawPath, "rb");
        FileHandle eml = openFile(messagePath, "wb");
        if (!eml)
            unwrapped = UnwrapResult::WriteFailed;
        else if (answer)
            unwrapped = unwrapContent(answer.get(), eml.get());
        // A failed close means the message file may be cut short, so it turns Ok into WriteFailed;
        // an earlier failure keeps its own reason for the log.
        if (eml && std::fclose(eml.release()) != 0 && unwrapped == UnwrapResult::Ok)
            unwrapped = UnwrapResult::WriteFailed;
    }
    std::remove(rawPath.c_str());
    if (unwrapped != UnwrapResult::Ok) {
        std::remove(messagePath.c_str());
        com_Log("QP Warning: unable to convert raw to eml for message Id %s: %s", message.id.c_str(),
                unwrapResultText(unwrapped));
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }
    // The copy is taken before parsing, because the message file is removed right after it. The
    // number lives in the state, so copies from several folders do not overwrite each other.
    if (state_.switches.mailDebug && makeDebugFolder(state_)) {
        const std::string copy = debugFolder(state_) + "email" + std::to_string(state_.mailDebugCount++) + ".eml";
        (void)com_fcopy(messagePath.c_str(), copy.c_str());
        com_Log("debug: save EML file %s", copy.c_str());
    }

    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(messagePath, sizeError);
    // This field carries the message file's size in bytes. It is capped at INT32_MAX, which also
    // stands in when the size cannot be read: a file of 3221225472 bytes gives 2147483647.
    record.Fields.SourceItemNumber = sizeError || size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
    FileHandle parsed = openFile(messagePath, "rb");
    // A file that does not open is given result 1 and so takes the same path as a message the
    // parser rejects.
    const int parseResult =
        parsed ? toolkit::Parse_RFC822_Msg(parsed.get(), &record, request_.workDir.c_str(), "", 1) : 1;
    parsed.reset();
    std::remove(messagePath.c_str());
    // Just these two results drop the message; with any other the record goes on to be written.
    if (parseResult == 1 || parseResult == -101) {
        com_Log("QP Warning: unable to parse message, Id %s", message.id.c_str());
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }
    // A message is unread only at status 0. A list line with no status also ends up as 0 and is
    // therefore marked unread.
    record.Fields.MsgUnRead = message.status == 0 ? 1 : 0;
    record.Fields.ObjectType = ObjectMail;

    (void)loop_.finishItem();
    if (loop_.lastWriteResult() == WriteMsgItemFailed || loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Message skipped, ret=%d", loop_.lastWriteResult());
    // False ends the folder, either because the loop has ended it or because a stop was asked for.
    return !loop_.folderEnded() && !loop_.stopAsked();
}

void MailFolderReader::readMessages(std::FILE *list) {
    std::string line;
    for (;;) {
        if (loop_.stopped())
            return;
        line.clear();
        int c = std::getc(list);
        if (c == EOF)
            return;
        // Reads to the end of the line even when it is over the limit, so the remainder is dropped
        // and not taken for the next message. A last line without a line feed is still used.
        for (; c != EOF && c != '\n'; c = std::getc(list))
            if (line.size() < kListLineLimit)
                line.push_back(static_cast<char>(c));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty())
            continue;
        const std::size_t semicolon = line.find(';');
        // Without a semicolon the position is npos, so the whole line becomes the id and the
        // status stays 0. "1234;1" gives id "1234" and status 1.
        ListedMessage message{line.substr(0, semicolon), 0};
        if (semicolon != std::string::npos)
            message.status = std::atoi(line.c_str() + semicolon + 1);
        if (!readMessage(message))
            return;
    }
}

ConvertOutcome MailFolderReader::run() {
    if (state_.switches.mailDebug)
        com_Log("Converting email folder %s", folder_.Name.c_str());
    const std::string listPath = work("msgids.tmp");
    // Without a list the folder gives the default outcome, and no message is fetched.
    if (!listMessages(listPath)) {
        std::remove(listPath.c_str());
        return {};
    }
    if (FileHandle list = openFile(listPath, "rb"))
        readMessages(list.get());
    else
        com_Log("QP Warning: cannot read the message list %s", listPath.c_str());
    std::remove(listPath.c_str());
    return {loop_.result(), loop_.itemsOut(), 0};
}

} // namespace

ConvertOutcome ConvertMailFolder(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request) {
    // This is a toolkit-wide setting, not one of the reader, so it is set again for each mail
    // folder before any message is parsed.
    toolkit::toolkitState().settings.RecipientLimit = kRecipientLimit;
    MailFolderReader reader(state, folder, request);
    return reader.run();
}

// The folder number is the index into the table built at logon. A number outside it, a missing
// record or an unknown class gives the default outcome and sends no request.
ConvertOutcome ConvertFolder(ZohoState &state, const ConvertRequest &request) {
    if (request.folderNumber < 0 || static_cast<std::size_t>(request.folderNumber) >= state.folders.folders.size() ||
        request.record == nullptr)
        return {};
    const ZohoFolder &folder = state.folders.folders[static_cast<std::size_t>(request.folderNumber)];
    switch (folder.Class) {
    case MailClass: return ConvertMailFolder(state, folder, request);
    case ContactsClass: return ConvertZohoContacts(state, request);
    case CalendarClass: return ConvertZohoCalendar(state, folder, request);
    case TasksClass: return ConvertTasks(state, request);
    default: return {};
    }
}

} // namespace qp::zoho
