// The Graph mail reader.
#include "connectors/ews/graph_mail_reader.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_message_list.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/kit/item_loop.h"
#include "platform/clock.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {
namespace {

// Reads one mail folder in two steps: a list of message lines goes to a work file, then each line
// is taken back and either fetched, parsed and handed to the item loop, or, in delete mode,
// deleted if marked. The loop calls GraphMailChecks for its verdicts and keeps the counts and the
// stop state that run() turns into the outcome. All messages share one record and one
// "rfcdata.tmp", so a message has to be finished before the next is fetched. The failed-items file
// is opened for the folder before the list is made, because a retry run takes its list from there.
constexpr std::size_t kListLineLimit = 4096;
// Together with the wait below this allows four requests for a message and at most 6 seconds of
// sleep between them.
constexpr int kThrottleRetries = 3;
constexpr std::uint32_t kThrottleWaitMilliseconds = 2000;
constexpr int kConversationIndexBytes = 22;
// The parser adds a message's recipients up to the record's own limit.
constexpr int kRecipientLimit = 5000;
constexpr int kStatusDeleted = 204;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The engine's checks as the Graph mail reader applies them: the job's
// size limit (date test 2) is reported not written and ends the folder,
// there is no skip-subjects step, and a writer's 500 fails the item as
// 1234 does. The writer numbers only the items handed to it.
class GraphMailChecks : public connector::ItemChecks {
public:
    // The first test that fails settles the verdict, so the order decides which status is
    // reported. A message out of the date range is never filtered or compared with earlier ones,
    // and a duplicate is reported as a duplicate even when a stop was asked.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        const int date = dateCheck(record, ObjectMail);
        if (date == 2)
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        if (date == 0)
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        if (!passesFilter(record, run))
            return connector::ItemVerdict::report(StatusNotWritten);
        record.Fields.ObjectType = ObjectMail;
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    // Both results count as a refusal of this one item, so the folder goes on with the next
    // message.
    bool writerRefusedItem(int result) const override {
        return result == WriteMsgItemFailed || result == kWriterServerError;
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

    // A writer's answer that fails the item besides 1234.
    static constexpr int kWriterServerError = 500;
};

class GraphMailFolderReader {
public:
    GraphMailFolderReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder), loop_(folderRun(), checks_) {}

    ConvertOutcome run();

private:
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(request_, request_.workDir,
                                      {.folderName = folder_.SortPath, .logUuid = s_.logUuid});
    }
    std::string work(const char *name) const { return request_.workDir + name; }
    bool writeList();
    bool writeRetryIds(const std::vector<std::string> &items);
    void keepAliveCall();
    int fetchMessage(const std::string &id);
    void readMessage(const GraphMessageLine &line);
    void deleteIfMarked(const GraphMessageLine &line);
    void failed(const std::string &id, const std::string &subject);
    void applyLine(const GraphMessageLine &line, MessageRecord &record);

    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    GraphMailChecks checks_;
    // Must stay declared after the references and checks_: members are initialised in declaration
    // order, and loop_ is built from folderRun(), which reads request_, folder_ and s_, and is
    // given checks_.
    connector::ItemLoop loop_;
    int deleted_ = 0;
};

// Writes the list of a retry run in the place of the Graph listing. The lines hold an id and none
// of the other fields.
bool GraphMailFolderReader::writeRetryIds(const std::vector<std::string> &items) {
    FileHandle list = openFile(work(kMessageListFile), "wb");
    if (!list)
        return false;
    for (const std::string &item : items) {
        // The identifier is the message id and the empty second field.
        const std::string id = item.substr(0, item.find(';'));
        if (s_.debug)
            com_Log("debug: found failed message: %s", id.c_str());
        std::fprintf(list.get(), "%s\n", id.c_str());
    }
    // A list that could not be written whole counts as a failure here, and run() then leaves the
    // folder out. The full listing in writeList() only warns and reads what the file holds.
    return closeWritten(list);
}

// The list of the messages to read; false when "msgids.tmp" cannot be
// created.
bool GraphMailFolderReader::writeList() {
    const std::string path = work(kMessageListFile);
    removeFile(path);
    toolkit::FailedIdsFile &failedIds = state_.reader.failedIds;
    if (failedIds.retryMode()) {
        if (s_.debug)
            com_Log("debug: searching for failed messages");
        // When the failed-items file gives nothing for this folder, the code goes on to the full
        // listing below, even in a retry run.
        if (const auto items = failedIds.failedItemsOf(folder_.SortPath))
            return writeRetryIds(*items);
    }
    FileHandle list = openFile(path, "wb");
    if (!list)
        return false;
    (void)listGraphMessages(state_, folder_, list.get());
    if (!closeWritten(list))
        com_Log("QP Warning: cannot write the message list %s; what it holds is read", path.c_str());
    return true;
}

void GraphMailFolderReader::keepAliveCall() {
    if (!request_.statusCallback)
        return;
    // The text is a local array because the callback gets a pointer to char that is not const. The
    // values it may set in the three integers are dropped.
    char text[] = "keepalive";
    int a = 0, b = 0, stop = 0;
    request_.statusCallback(nullptr, text, 0, &a, &b, &stop);
}

// GETs the MIME text of message `id` into "rfcdata.tmp"; the final status,
// 0 when the transfer itself failed (the file is then empty).
int GraphMailFolderReader::fetchMessage(const std::string &id) {
    const std::string url = RequestUrl(graphBase(state_, "v1.0"))
                                .path("/users")
                                .segment(state_.logon.gGraphUser)
                                .path("/messages")
                                .segment(id)
                                .path("/$value")
                                .text();
    const std::string file = work("rfcdata.tmp");
    // A new file each time: one cut to nothing and written again costs a
    // flush at its close on ext4.
    removeFile(file);
    int failedTransfer = DoGetGraph(state_, url, file, true);
    // Only a 429 is tried again. A failed transfer or another status leaves the loop at once, and
    // after the third retry a 429 is returned like any other status.
    for (int retry = 0; failedTransfer == 0 && state_.transport.gHTTPResponse == 429 && retry < kThrottleRetries;
         ++retry) {
        platform::clock().sleepMilliseconds(kThrottleWaitMilliseconds);
        com_Log("QP Info: message retrieval throttled, retrying");
        // Tells the runner after each wait that the job is still alive, as no item is reported
        // while a message is being retried.
        keepAliveCall();
        removeFile(file);
        failedTransfer = DoGetGraph(state_, url, file, true);
    }
    // gHTTPResponse is used only when the transfer worked, so a status belonging to no completed
    // answer is not mistaken for 200.
    return failedTransfer != 0 ? 0 : state_.transport.gHTTPResponse;
}

void GraphMailFolderReader::failed(const std::string &id, const std::string &subject) {
    // The ';' closes the id and leaves the second field empty. writeRetryIds() cuts at the first
    // ';', so "AAA;" comes back as "AAA".
    state_.reader.failedIds.addFailedItem(id + ";", subject);
}

void GraphMailFolderReader::applyLine(const GraphMessageLine &line, MessageRecord &record) {
    ItemFields &f = record.Fields;
    f.MsgUnRead = line.isRead ? 0 : 1;
    f.FlagStatus = equalsNoCase(line.flagStatus, "flagged") ? 1 : 0;
    if (!line.categories.empty())
        (void)record::setText(f.Categories, line.categories);
    if (!line.conversationIndex.empty()) {
        // The index is decoded in place, so it needs a writable copy with a terminating zero.
        std::vector<char> bytes(line.conversationIndex.begin(), line.conversationIndex.end());
        bytes.push_back('\0');
        const int length = com_Decode_MimeLine(bytes.data());
        // Only the first 22 bytes are kept: a 27-byte index, as a reply has, is cut to 22, and a
        // shorter one stays whole. A length of 0 or less leaves the record's field alone.
        const int kept = std::min(length, kConversationIndexBytes);
        if (kept > 0) {
            // 22 bytes become 32 Base64 characters, which fit here with the terminator.
            char encoded[64] = "";
            (void)com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), kept, encoded, 0);
            (void)record::setText(f.ConversationIndex, encoded);
        }
    }
}

void GraphMailFolderReader::readMessage(const GraphMessageLine &line) {
    MessageRecord &record = *request_.record;
    // Begun before the fetch, so a message that cannot be fetched or parsed is still an item of
    // the loop and is closed by dropItem().
    loop_.beginItem();
    const int status = fetchMessage(line.id);
    if (status != 200) {
        com_Log("QP Warning: unable to retrieve message, error=%d", status);
        com_Log("QP Info: message %s of folder %s was not fetched and is listed as failed", line.id.c_str(),
                folder_.SortPath.c_str());
        // Nothing has been parsed yet, so there is no subject to note.
        failed(line.id, "");
        (void)loop_.dropItem();
        return;
    }
    const std::string file = work("rfcdata.tmp");
    if (s_.mailDebug || s_.dataDebug)
        copyToDebugFolder(state_, file, "msgdata" + std::to_string(++state_.reader.mailDebugCopies) + ".eml",
                          "debug: copied message file to ");
    // Starts as failed, so a file that cannot be opened takes the same path as one that cannot be
    // parsed.
    int parsed = 1;
    if (FileHandle mime = openFile(file, "rb"))
        parsed = toolkit::Parse_RFC822_Msg(mime.get(), &record, request_.workDir.c_str(), "", 1);
    // Unlike a failed fetch, this is not noted in the failed-items file, so a retry run does not
    // ask for the message again.
    if (parsed != 0) {
        com_Log("QP Warning: unable to parse message");
        com_Log("QP Info: message %s of folder %s is not a message the parser can read, not converted", line.id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    // Comes after the parser, so that the values Graph listed for the message stand in the record
    // when the checks and the writer see it.
    applyLine(line, record);
    record.Fields.ObjectType = ObjectMail;
    // Copied before finishItem() hands the shared record on, because failed() needs the subject
    // afterwards.
    const std::string subject(record::text(record.Fields.Subject));
    (void)loop_.finishItem();
    if (loop_.lastItemRefused() || loop_.lastWriteResult() == GraphMailChecks::kWriterServerError)
        failed(line.id, subject);
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
}

// Delete mode: a message whose marker is the migrated marker, letter case
// counting, is deleted. Every line is reported as the delete mode reports.
void GraphMailFolderReader::deleteIfMarked(const GraphMessageLine &line) {
    if (line.marker == MigratedMarkerComment) {
        const std::string url = RequestUrl(graphBase(state_, "v1.0"))
                                    .path("/users")
                                    .segment(state_.logon.gGraphUser)
                                    .path("/mailfolders")
                                    .segment(folder_.FolderId)
                                    .path("/messages")
                                    .segment(line.id)
                                    .text();
        (void)DoPostGraph(state_, url, "", work("rfcdata.tmp"), "DELETE");
        // Only a 204 counts as deleted. With any other status the message is logged and the folder
        // goes on.
        if (state_.transport.gHTTPResponse == kStatusDeleted)
            ++deleted_;
        else
            com_Log("QP Info: failed to delete message, error=%d", state_.transport.gHTTPResponse);
    }
    loop_.beginItem();
    (void)loop_.skipItem(StatusWritten);
}

ConvertOutcome GraphMailFolderReader::run() {
    ConvertOutcome outcome;
    com_Log("Converting via Graph folder %s, count=%d", folder_.SortPath.c_str(), folder_.TotalCount);
    toolkit::FailedIdsFile &failedIds = state_.reader.failedIds;
    // Each way out of this method below has to reach endFolder(), the early return included.
    failedIds.beginFolder(request_.folderNumber, folder_.FolderClass, folder_.SortPath);
    if (!writeList()) {
        com_Log("QP Warning: cannot create the message list %s, folder %s not converted",
                work(kMessageListFile).c_str(), folder_.SortPath.c_str());
        failedIds.endFolder();
        request_.record->Fields.FolderItemCount = folder_.TotalCount;
        return outcome;
    }
    // The handle lives only in this block, so the list is closed before it is removed below.
    if (FileHandle list = openFile(work(kMessageListFile), "rb")) {
        std::string text;
        while (!loop_.stopped() && readResponseLine(list.get(), kListLineLimit, text)) {
            if (text.empty())
                continue;
            const GraphMessageLine line = parseMessageLine(text);
            // Checked for every line, as a large folder can take longer than a token lasts.
            refreshTokenIfExpired(state_);
            if (s_.deleteMsg)
                deleteIfMarked(line);
            else
                readMessage(line);
        }
    }
    failedIds.endFolder();
    removeFile(work(kMessageListFile));
    removeFile(work("rfcdata.tmp"));
    if (s_.deleteMsg)
        com_Log("QP Info: %d messages deleted", deleted_);
    // deleted_ is used in delete mode because the loop there only skips items and hands none to a
    // writer.
    outcome.itemsOut = s_.deleteMsg ? deleted_ : loop_.itemsOut();
    outcome.attachmentsOut = loop_.attachmentsOut();
    outcome.result = loop_.stopAsked() || loop_.folderEnded() ? ConvertFolderAborted : 0;
    request_.record->Fields.FolderItemCount = folder_.TotalCount;
    return outcome;
}

} // namespace

ConvertOutcome ReadGraphMailFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    // Has to come before run(), which asks the failed-items file for retry mode and for the
    // folder's items.
    startFailedIds(state, request.workDir);
    // This is the toolkit's shared state, not the reader's own, so the value stays set after the
    // folder is done. It must be in place before the first message is parsed.
    toolkit::toolkitState().settings.RecipientLimit = kRecipientLimit;
    GraphMailFolderReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
