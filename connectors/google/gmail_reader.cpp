// ConvertFolder and the Gmail label folder reader.
#include "connectors/google/gmail_reader.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/google/batch_download.h"
#include "connectors/google/calendar_reader.h"
#include "connectors/google/contacts_reader.h"
#include "connectors/google/delete_migrated_item.h"
#include "connectors/google/drive_reader.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/label_category.h"
#include "connectors/google/message_listing.h"
#include "connectors/google/raw_message.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/google/tasks_reader.h"
#include "connectors/google/text_helpers.h"
#include "connectors/google/vault_export.h"
#include "connectors/kit/item_loop.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::google {

namespace {

// Characters kept of one line of the list file. readItems reads a longer line through to its end
// but drops what lies past this limit, so the rest is not taken for another message.
constexpr std::size_t kListLineLimit = 249;
// The categories text in the record stays shorter than this. A category that would bring it to 500
// characters or more is left out whole, not cut.
constexpr std::size_t kCategoriesLimit = 500;
// The com_SetGlobal slot in which run leaves how many of the folder's messages a full listing did
// not list.
constexpr int kOutOfRangeSlot = 31;
// The most recipients a message record takes.
constexpr int kRecipientLimit = 5000;

// The engine's checks as the Gmail reader applies them: a message the
// parser skipped is reported first (reason 5), a date result 2 (the job's
// size cap) ends the folder with reason 6, the skip-subjects test is the
// parser's (under /LSUB), and an unwritable detach folder stops every
// later folder. The writer numbers items by the count handed over.
class GmailChecks : public connector::ItemChecks {
public:
    explicit GmailChecks(GoogleState &state) : state_(state) {}
    // What the parser returned for the current message. readItem must set it before finishItem,
    // since checkItem looks at it first; 1 means that the parser skipped the message.
    int parseResult = 0;

    // The parser's skip is settled before the date test, so a skipped message is not also counted
    // as out of range. The base checks run last, with the object type already in the record.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        if (parseResult == 1) {
            com_Log("QP Info: message skipped (possible delete)");
            return connector::ItemVerdict::report(StatusSkippedDeleted);
        }
        // The engine counts each item it finds out of range: one test per item.
        dateResult_ = ItemChecks::dateCheck(record, ObjectMail);
        if (dateResult_ == 2)
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        record.Fields.ObjectType = ObjectMail;
        return ItemChecks::checkItem(record, run, stopAsked);
    }
    // Gives back what checkItem stored for this item, so that a second question about the date
    // does not run the base test, and its counting, again.
    int dateCheck(MessageRecord &, int) override { return dateResult_; }
    bool skipsSubject(MessageRecord &) override { return false; }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        const int result = ItemChecks::prepareAttachments(record, run);
        // The flag outlives this folder: readItem sees it right after finishItem and ends the
        // loop, and ConvertFolder returns at its start for each later folder while it is set.
        if (result == -1)
            state_.reader.gFatalError = true;
        return result;
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    GoogleState &state_;
    int dateResult_ = 1;
};

// One listed message.
struct ListedMessage {
    // Both come from a list line "id;threadId". threadId is empty when the line has no semicolon,
    // and readItem then takes the one in the downloaded resource.
    std::string id, threadId;
};

// The marks that the labels of a message give.
struct LabelMarks {
    // Gathered by applyLabels before the message is parsed. readItem puts the unread, important
    // and starred marks into the record after the parse, so that they win over what the parser set
    // there.
    bool unread = false, important = false, starred = false, userLabel = false;
};

// Reads one label folder from listing to clean-up; ConvertFolder makes a new one for each folder,
// so the counters and marks below start afresh. run writes the message ids to a list file,
// readItems downloads them batch by batch, and readItem takes each message through metadata,
// labels, decoding and parsing to the item loop. A false from readItem sets ended_, which stops
// the batches and also keeps the folder's history id from moving.
class LabelFolderReader {
public:
    LabelFolderReader(GoogleState &state, const ConvertRequest &request, GoogleFolder &folder)
        : state_(state), s_(state.switches), request_(request), folder_(folder), checks_(state),
          loop_(folderRun(), checks_) {}

    ConvertOutcome run();

private:
    // Called while loop_ is being constructed, so it may use only members declared before loop_:
    // state_, request_ and folder_ are set by then.
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(request_, request_.workDir,
                                      {.folderName = folder_.DisplayPath, .logUuid = state_.switches.gLogUuid});
    }
    std::string work(const std::string &name) const { return request_.workDir + name; }
    // The index is the place in the batch, not in the folder, so each batch uses the same names
    // again: "raw0.dat", "raw1.dat" and so on. readItems removes them before the next batch is
    // downloaded.
    std::string partPath(std::size_t index) const { return work("raw" + std::to_string(index) + ".dat"); }
    // gLogDir is joined without a separator, so it has to end in one.
    std::string debugPath(const std::string &name) const {
        return state_.logon.gLogDir + "debug/" + state_.logon.gDebugName + "/" + name;
    }

    void exportFilters();
    void readItems(std::FILE *list);
    // Reads one downloaded message; false when the item loop ends.
    bool readItem(const ListedMessage &message, int status, const std::string &rawPath);
    // A message that does not reach the writer: reported with reason 6 and
    // listed as failed.
    void failItem(const ListedMessage &message, const std::string &subject);
    void skipItem(int reason);
    bool afterReport();
    void applyLabels(const MessageMetadata &metadata, LabelMarks &marks);
    void folderEnd(const MessageListing &listing);

    GoogleState &state_;
    GoogleSwitches &s_;
    const ConvertRequest &request_;
    GoogleFolder &folder_;
    // Must stay declared before loop_, which is constructed with a reference to it; members are
    // initialised in the order of their declaration.
    GmailChecks checks_;
    connector::ItemLoop loop_;
    // The run of failed downloads that is still put up with. With 10, the eleventh failure in a
    // row gives up on the folder; run raises the limit for the trash folder.
    int errorLimit_ = 10;
    int consecutiveFailures_ = 0;
    // Messages for which a delete was asked. folderEnd compares it with the listed count, and run
    // gives it as the item count under gDeleteMigrated.
    int deleted_ = 0;
    // Set when reading stops before the end of the list, by a failure or by a stop request. It
    // ends both loops of readItems and makes run treat the list as not fully read.
    bool ended_ = false;
    // The highest history id of the messages read. The folder takes it only
    // when its whole list was read: a folder that stopped early keeps the
    // id it started from, so that the next incremental run lists again
    // what this one left (the list is newest first, history ids are not).
    std::uint64_t seenHistoryId_ = 0;
};

void LabelFolderReader::exportFilters() {
    if (!s_.gMailRules)
        return;
    // Cleared before the request, not after it, so that the filters are asked for once and not
    // again with each folder, even when the request fails.
    s_.gMailRules = false;
    (void)DoGet(state_, googleUrl(GoogleHost::Gmail, "gmail/v1/users/me/settings/filters"));
    if (state_.transport.gResponse != 200) {
        com_Log("QP Info: unable to retrieve mail filters, error %d", state_.transport.gResponse);
        return;
    }
    if (state_.hooks.exportGmailFilters)
        (void)state_.hooks.exportGmailFilters(state_);
    else
        com_Log("QP Error: the export of Gmail filters is not built yet");
}

void LabelFolderReader::skipItem(int reason) { (void)loop_.skipItem(reason); }

// The subject is empty where the message fails before it is parsed. The report goes out whether or
// not failed ids are being collected.
void LabelFolderReader::failItem(const ListedMessage &message, const std::string &subject) {
    if (state_.reader.failedIds.collecting())
        state_.reader.failedIds.addFailedItem(message.id, subject);
    skipItem(StatusNotWritten);
}

// After a report: the runner's stop request ends the loop.
bool LabelFolderReader::afterReport() {
    if (loop_.stopAsked()) {
        com_Log("QP Info: AbortEx found");
        ended_ = true;
        return false;
    }
    return true;
}

// Label names are compared by their beginning and without regard to case. A user label is marked
// even when gD355 is off, because the inbox test in readItem needs the mark; only the category
// text depends on the switch.
void LabelFolderReader::applyLabels(const MessageMetadata &metadata, LabelMarks &marks) {
    MessageRecord &record = *request_.record;
    for (const std::string &label : metadata.labelIds) {
        if (startsWithNoCase(label, "Label_")) {
            marks.userLabel = true;
            if (!s_.gD355)
                continue;
            const std::string category = LabelCategory(state_.folders, label);
            // The separator counts as one character, but only when there is text before it. With
            // 490 characters present, a category of 8 gives 499 and is added, while one of 9 gives
            // 500 and is left out. The loop goes on, so a shorter category later in the list can
            // still fit.
            const std::size_t length = std::strlen(record.Fields.Categories);
            const std::size_t added = category.size() + (length > 0 ? 1 : 0);
            if (category.empty() || length + added >= kCategoriesLimit)
                continue;
            std::string categories(record.Fields.Categories);
            if (!categories.empty())
                categories += ";";
            categories += category;
            (void)copyToBuffer(record.Fields.Categories, categories);
        } else if (startsWithNoCase(label, "UNREAD")) {
            marks.unread = true;
        } else if (startsWithNoCase(label, "IMPORTANT")) {
            marks.important = true;
        } else if (startsWithNoCase(label, "STARRED")) {
            marks.starred = true;
            record.Fields.Importance = 2;
        }
    }
}

// The status is that of the batch download, whose file is already at rawPath. Each way out before
// the parser's result is handed over reports the message through failItem or skipItem, so none
// vanishes silently. False means that no further message of the folder is to be read; a failure of
// this message alone returns afterReport, which is false only on a stop request.
bool LabelFolderReader::readItem(const ListedMessage &message, int status, const std::string &rawPath) {
    MessageRecord &record = *request_.record;
    (void)renewTokenIfDue(state_, "5");
    // The item is opened before the first step that can fail, so that the reports below belong to
    // this message and not to the one before.
    loop_.beginItem();
    // A refused token gets one forced renewal and one single download. A second 401 ends the
    // folder, since the following messages would meet the same refusal. If the retry gives another
    // error, it is not tried a third time but falls to the general test below.
    if (status == 401) {
        renewTokenNow(state_, "6");
        status = downloadMessage(state_, message.id, rawPath);
        if (status == 401) {
            com_Log("QP Error: authentication token cannot be renewed");
            failItem(message, "");
            return false;
        }
    } else if (status == 0 || status == 429 || status >= 500) {
        // No status, too many requests and server errors can pass, so the message is tried once
        // more on its own. Others, such as 404, go straight to the failure below.
        status = downloadMessage(state_, message.id, rawPath);
    }
    if (status != 200) {
        com_Log("QP Info: cannot obtain gmail message id %s, http response %d", message.id.c_str(), status);
        // Tested before the counter is raised: with a limit of 10, failures one to ten see 0 to 9
        // and go on, and the eleventh sees 10. The message that goes over the limit is still
        // reported before the folder is given up.
        const bool tooMany = consecutiveFailures_ >= errorLimit_;
        ++consecutiveFailures_;
        failItem(message, "");
        if (tooMany) {
            com_Log("QP Error: too many errors, giving up on this folder");
            return false;
        }
        return afterReport();
    }
    // Only failed downloads in a row count towards the limit; a message that was downloaded but
    // cannot be read or parsed does not add to it.
    consecutiveFailures_ = 0;
    if (s_.gMailDebug) {
        // The count is not raised here but with the ".eml" copy further down, so that the two
        // copies of one message carry the same number.
        const std::string copy = debugPath("email" + std::to_string(state_.reader.gEmailDebugCount) + ".ggldat");
        com_Log("debug: saving Gmail raw data to %s", copy.c_str());
        (void)com_fcopy(rawPath.c_str(), copy.c_str());
    }

    MessageMetadata metadata;
    switch (readMessageMetadata(rawPath, metadata)) {
    case MetadataResult::NotReadable:
        com_Log("QP Info: unable to open raw file");
        failItem(message, "");
        return afterReport();
    case MetadataResult::NotJson:
        com_Log("QP Info: unable to parse raw data");
        failItem(message, "");
        return afterReport();
    case MetadataResult::Ok: break;
    }
    if (!metadata.hasRaw) {
        com_Log("QP Info: raw data not found!");
        s_.gCurlDebug = true;
        failItem(message, "");
        return afterReport();
    }
    // Taken as soon as the metadata is read, so messages that are skipped or fail further on count
    // too. The maximum is needed because the ids do not follow the order of the list.
    if (metadata.historyId > seenHistoryId_)
        seenHistoryId_ = metadata.historyId;

    std::string chatSnippet;
    std::int64_t chatSeconds = 0;
    // Chat messages get their subject and date from the resource, not from the parsed text. Both
    // are only kept here and go into the record after the parse, which would otherwise have the
    // last word.
    if (equalsNoCase(folder_.DisplayPath, "CHAT") && !metadata.snippet.empty()) {
        chatSnippet = metadata.snippet;
        // internalDate is in milliseconds, and dropping the last three digits gives seconds:
        // "1700000000000" becomes 1700000000. The size test makes sure that at least one digit is
        // left; a shorter text leaves 0, and the parsed date then stands.
        if (metadata.internalDate.size() >= 4)
            chatSeconds = std::atoll(metadata.internalDate.substr(0, metadata.internalDate.size() - 3).c_str());
    }

    // Messages in these two lists may rightly have no labels. In any other folder a message was
    // found by its label, so missing labels mean an incomplete resource and the message fails.
    const bool unlabeledFolder = folder_.GoogleId == "unlabeled" || folder_.GoogleId == "snoozed";
    if (!metadata.hasLabelIds && !unlabeledFolder) {
        com_Log("QP Info: no labels found");
        failItem(message, "");
        return afterReport();
    }
    LabelMarks marks;
    applyLabels(metadata, marks);
    if (marks.userLabel && s_.gSkipInboxLabeled && equalsNoCase(folder_.DisplayPath, "Inbox")) {
        com_Log("Inbox labeled message skipped");
        // Reported like a failure but not put into the failed-items list, because it was left out
        // on purpose and must not be fetched again as a failed one.
        skipItem(StatusNotWritten);
        return afterReport();
    }

    const std::string messagePath = work("temprfc.tmp");
    // Made anew for each message: emptying the last message's file would
    // make the file system write it to disk first, about a millisecond a
    // message.
    std::remove(messagePath.c_str());
    switch (decodeRawMessage(rawPath, metadata, messagePath)) {
    case DecodeResult::NotWritable:
        // This ends the folder, unlike the other decoding failures: they concern one message,
        // while a work file that cannot be written would stop each following message too.
        com_Log("QP Info: failed to open temprfc");
        failItem(message, "");
        return false;
    case DecodeResult::NotReadable:
        com_Log("QP Info: failed to open raw file");
        failItem(message, "");
        return afterReport();
    case DecodeResult::NoRaw:
        com_Log("QP Info: cannot locate raw");
        s_.gCurlDebug = true;
        failItem(message, "");
        return afterReport();
    case DecodeResult::InvalidBase64:
        com_Log("QP Info: the raw data of gmail message id %s is not valid base64url", message.id.c_str());
        failItem(message, "");
        return afterReport();
    case DecodeResult::Ok: break;
    }
    if (s_.gMailDebug) {
        const std::string copy = debugPath("email" + std::to_string(state_.reader.gEmailDebugCount++) + ".eml");
        com_Log("debug: saving Gmail eml data to %s", copy.c_str());
        (void)com_fcopy(messagePath.c_str(), copy.c_str());
    }

    FileHandle parsed = openFile(messagePath, "rb");
    if (!parsed) {
        com_Log("QP Info: failed to open temprfc for reading");
        failItem(message, "");
        return afterReport();
    }
    const int parseResult = toolkit::Parse_RFC822_Msg(parsed.get(), &record, request_.workDir.c_str(), "", 1);
    parsed.reset();
    // Only -101 is a failure here. The result 1, a message the parser skipped, goes on to the item
    // loop, where checkItem turns it into its own report.
    if (parseResult == -101) {
        com_Log("QP Info: gmail message id %s cannot be parsed", message.id.c_str());
        // The parser may have got as far as the subject, so the failed-items entry can carry it
        // here.
        failItem(message, record.Fields.Subject);
        return afterReport();
    }
    if (marks.unread)
        record.Fields.MsgUnRead = 1;
    if (marks.important) {
        record.Fields.Importance = 2;
        record.Fields.Priority = 2;
    }
    if (marks.starred)
        record.Fields.FlagStatus = 2;
    // The id from the list comes first and the one in the resource is the fallback. If both are
    // empty, the record keeps the conversation index it has.
    const std::string &threadId = message.threadId.empty() ? metadata.threadId : message.threadId;
    if (!threadId.empty())
        (void)copyToBuffer(record.Fields.ConversationIndex, threadId);
    if (s_.gDeleteMigrated && record.Fields.AlreadyMigrated) {
        com_Log("QP Info: Deleting QP migrated message");
        (void)DeleteMigratedItem(state_, message.id, "", 0);
        ++deleted_;
    }
    if (!chatSnippet.empty())
        (void)copyToBuffer(record.Fields.Subject, std::string_view(chatSnippet).substr(0, 255));
    // Unix seconds become 100-nanosecond ticks since 1601: ten million ticks a second, plus the
    // ticks between 1601 and 1970. For example, 1 second gives 116444736010000000.
    if (chatSeconds > 0)
        record.Fields.MessageDate =
            platform::fromTicks(static_cast<std::uint64_t>(chatSeconds) * 10'000'000ULL + 116'444'736'000'000'000ULL);

    checks_.parseResult = parseResult;
    // Copied before finishItem, which hands the record on, so that the failed-items entry below
    // has the subject as it was parsed.
    const std::string subject = record.Fields.Subject;
    (void)loop_.finishItem();
    // A message that the item loop refused is listed as failed too, but is not reported through
    // failItem, as it has already been through finishItem.
    if (loop_.lastItemRefused() && state_.reader.failedIds.collecting())
        state_.reader.failedIds.addFailedItem(message.id, subject);
    // These tests come after the failed-items entry, so that the message that ends the folder is
    // still recorded. Each of them leaves the rest of the list unread.
    if (state_.reader.gFatalError)
        return false;
    if (loop_.lastWriteResult() == WriteMsgStopFolder) {
        com_Log("QP Info: folder aborted due to fatal error on target system");
        return false;
    }
    if (loop_.folderEnded())
        return false;
    return afterReport();
}

// Reads the list file in rounds of at most kBatchLimit messages: collect ids, download them
// together, then read them one by one in list order. Reading one batch to its end before the next
// is downloaded bounds the number of files in the work folder.
void LabelFolderReader::readItems(std::FILE *list) {
    std::vector<ListedMessage> batch;
    std::string line;
    bool more = true;
    while (more && !ended_) {
        batch.clear();
        while (batch.size() < kBatchLimit) {
            line.clear();
            int c = std::getc(list);
            // The end of the file ends the outer loop only after this round, so a last batch that
            // is not full is still downloaded and read.
            if (c == EOF) {
                more = false;
                break;
            }
            for (; c != EOF && c != '\n'; c = std::getc(list))
                if (line.size() < kListLineLimit)
                    line.push_back(static_cast<char>(c));
            TrimLineEnd(line);
            // A blank line names no message and takes no place in the batch.
            if (line.empty())
                continue;
            const std::size_t semicolon = line.find(';');
            batch.push_back({line.substr(0, semicolon),
                             semicolon == std::string::npos ? std::string() : line.substr(semicolon + 1)});
        }
        // Reached when the number of messages is an exact multiple of the batch size, or when the
        // list is empty: the end of the file is found with nothing collected.
        if (batch.empty())
            break;
        (void)renewTokenIfDue(state_, "5");
        // Kept in the order of the batch, because the statuses and the part files are matched to
        // the messages by index alone.
        std::vector<std::string> ids;
        for (const ListedMessage &message : batch)
            ids.push_back(message.id);
        const std::vector<int> statuses =
            downloadBatch(state_, ids, request_.workDir, [this](std::size_t index) { return partPath(index); });
        for (std::size_t index = 0; index < batch.size(); ++index) {
            // Leaves only this loop, so that the files of the messages not read are still removed
            // below.
            if (ended_ || loop_.stopped())
                break;
            if (!readItem(batch[index], statuses[index], partPath(index)))
                ended_ = true;
        }
        // Goes over the whole batch, not just the messages read, since the download may have left
        // files for the others.
        for (std::size_t index = 0; index < batch.size(); ++index)
            std::remove(partPath(index).c_str());
    }
}

void LabelFolderReader::folderEnd(const MessageListing &listing) {
    if (s_.gLogUuid)
        com_Log("[UUID:END]");
    if (state_.reader.failedIds.collecting())
        state_.reader.failedIds.endFolder();
    // The label goes only when each listed message was deleted and the list held as many as the
    // folder counts. With 10 in the folder and 8 listed after a date filter, 8 deletions are not
    // enough, because 2 messages remain.
    if (s_.gDeleteMigrated && s_.gDeleteEmptyFolder && deleted_ == listing.listed &&
        folder_.ItemCount == listing.listed) {
        com_Log("QP Info: all items in folder were deleted, so deleting folder also");
        (void)DoRequest(state_,
                        googleUrl(GoogleHost::Gmail, "gmail/v1/users/me/labels/" + urlEscaped(folder_.GoogleId)), "",
                        "DELETE");
        if (state_.transport.gResponse > 299)
            com_Log("QP Info: unable to delete folder, http error %d", state_.transport.gResponse);
    }
    // Messages the date query of the full listing left out (those listed
    // and then skipped or failed were reported already).
    if (listing.fullListing && !s_.gMsgDate.empty() && folder_.ItemCount > listing.listed) {
        // These messages never had an item of their own, so each gets a report here to make the
        // totals agree: 120 in the folder and 100 listed give 20 reports. The out values and the
        // stop answer are not used.
        const int outside = folder_.ItemCount - listing.listed;
        com_Log("Messages skipped due to server-side date filter: %d", outside);
        for (int i = 0; i < outside && request_.statusCallback; ++i) {
            char empty[1] = "";
            int out1 = 0, out2 = 0, stop = 0;
            request_.statusCallback(request_.record, empty, StatusOutOfDateRange, &out1, &out2, &stop);
        }
    }
    std::remove(work("labelids.tmp").c_str());
    std::remove(work("temprfc.tmp").c_str());
}

// The steps depend on their order: the list file must be written and closed before it is opened
// for reading, and the history id is settled before folderEnd. A list file that cannot be made,
// written or reopened gives result 1 and returns at once, without folderEnd.
ConvertOutcome LabelFolderReader::run() {
    ConvertOutcome outcome;
    // Compared without regard to case; a trash folder may have far more failed downloads in a row
    // before it is given up.
    if (equalsNoCase(folder_.DisplayPath, "trash"))
        errorLimit_ = 5000;
    applyParserSettings(s_);
    exportFilters();
    const std::string listPath = work("labelids.tmp");
    MessageListing listing{state_, folder_, listPath};
    listing.record = request_.record;
    listing.statusCallback = request_.statusCallback;
    {
        FileHandle list = openFile(listPath, "wb");
        if (!list) {
            outcome.result = 1;
            return outcome;
        }
        // The raw pointer passes to the listing, which the functions below write through and may
        // leave null. A null pointer afterwards means that the list could not be written, and the
        // folder ends with result 1.
        listing.list = list.release();
        bool listed = false;
        // Three sources in turn: the history since the last run, the failed items of an earlier
        // run, then the full list. Each is tried only when the one before answered false and the
        // file is still open.
        if (s_.gHistoryMode)
            listed = listHistory(listing);
        if (!listed && listing.list)
            listed = listFailedItems(listing);
        if (!listed && listing.list)
            listAllMessages(listing);
        if (!listing.list) {
            outcome.result = 1;
            return outcome;
        }
        // Ownership returns to a handle, so that the file is closed on each path. The close itself
        // is checked, because buffered data may fail to reach the disk only then, and a cut list
        // would pass for a complete one.
        FileHandle closing(listing.list);
        listing.list = nullptr;
        if (!closeWritten(closing)) {
            outcome.result = 1;
            return outcome;
        }
    }
    if (s_.gMailDebug)
        (void)com_fcopy(listPath.c_str(), debugPath("msgids.dat").c_str());
    if (s_.gDebug)
        com_Log("debug: at SkipNewMessages, intermediate count=%d", listing.listed);
    if (listing.fullListing && folder_.ItemCount != listing.listed)
        (void)com_SetGlobal(kOutOfRangeSlot, folder_.ItemCount - listing.listed, "");
    FileHandle list = openFile(listPath, "rb");
    if (!list) {
        outcome.result = 1;
        return outcome;
    }
    // After a stop request during the listing no message is read, but the clean-up and the outcome
    // below still follow.
    if (!listing.stopAsked)
        readItems(list.get());
    list.reset();
    // The history id moves on only if nothing cut the run short, be it the listing or the reading;
    // it also never moves backwards. Otherwise the next incremental run would start after messages
    // that this one never reached.
    const bool wholeListRead = !ended_ && !listing.stopAsked && !listing.incomplete && !loop_.stopped();
    if (wholeListRead && seenHistoryId_ > folder_.HistoryId)
        folder_.HistoryId = seenHistoryId_;
    else if (!wholeListRead && seenHistoryId_ > folder_.HistoryId)
        com_Log("QP Info: folder %s did not finish, its history id stays where this run began",
                folder_.DisplayPath.c_str());
    folderEnd(listing);
    if (s_.gDeleteMigrated) {
        outcome.itemsOut = deleted_;
        outcome.attachmentsOut = 0;
    } else {
        outcome.itemsOut = loop_.itemsOut();
        outcome.attachmentsOut = loop_.attachmentsOut();
    }
    outcome.result = loop_.result();
    return outcome;
}

} // namespace

// The settings live in the toolkit's shared state, so run sets them before each folder. Values
// left there by another use of the parser would otherwise carry over, which is why the unused
// options are switched off explicitly.
void applyParserSettings(const GoogleSwitches &switches) {
    toolkit::ToolkitSettings &settings = toolkit::toolkitState().settings;
    settings.RawMessageCopy = switches.gD81 ? 1 : 0;
    settings.RawCopyAddCR = false;
    settings.HtmlMetaCharset = switches.gMetaCharset;
    settings.AttachmentFolder = switches.gAttachDir;
    settings.LogSubjects = switches.gLogSubjects;
    settings.HostItemNumber = 0;
    settings.SkipSpamMessages = false;
    settings.KeepDeletedMessages = false;
    settings.DropCalendarParts = false;
    settings.FindUuencodedText = false;
    settings.DropBrokenHtml = false;
    settings.NhsMode = false;
    settings.QpUmlautLatin1 = false;
    settings.DefaultCharset.clear();
    settings.RecipientExclusionList = toolkit::RecipientExclusion();
    settings.KeepTextOutsideParts = false;
    settings.MailFilePath.clear();
    settings.RecipientLimit = kRecipientLimit;
}

// Picks the reader by folder class: 2 calendar, 1 contacts, 3 tasks. Other classes go by mode,
// with vault before drive and drive before the label reader.
ConvertOutcome ConvertFolder(GoogleState &state, const ConvertRequest &request) {
    ConvertOutcome outcome;
    if (state.reader.gFatalError) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        // Gives the default outcome, result 0 with no items, so the skipped folder does not count
        // as a new error.
        return outcome;
    }
    if (request.folderNumber < 0 || static_cast<std::size_t>(request.folderNumber) >= state.folders.nfolder()) {
        com_Log("QP Error: folder number %d is not in the folder list", request.folderNumber);
        outcome.result = 1;
        return outcome;
    }
    GoogleFolder &folder = state.folders.gFolders[static_cast<std::size_t>(request.folderNumber)];
    // Done before the reader is chosen, so that entries added by any of them fall under this
    // folder.
    if (state.reader.failedIds.collecting())
        state.reader.failedIds.beginFolder(request.folderNumber, folder.FolderClass, folder.DisplayPath);
    if (folder.FolderClass == 2) {
        outcome = ConvertCalendarFolder(state, request, folder);
    } else if (folder.FolderClass == 1) {
        outcome = ConvertContacts(state, request);
    } else if (folder.FolderClass == 3) {
        outcome = ConvertTask(state, request, folder.DisplayPath);
    } else if (state.switches.gVault) {
        // Returns directly, so the item count is not put into the record below for this mode.
        return ConvertVaultFolder(state, request);
    } else {
        com_Log("debug: in ConvertFolder, name=%s, path=%s, nmsgs=%d", folder.DisplayPath.c_str(),
                folder.GoogleId.c_str(), folder.ItemCount);
        if (state.logon.gDriveMode) {
            outcome = ConvertDriveFolder(state, request, folder);
        } else {
            LabelFolderReader reader(state, request, folder);
            outcome = reader.run();
        }
    }
    // folder is a reference into the state, so a count that the reader changed is the one passed
    // on. The record may be null here.
    if (request.record)
        request.record->Fields.FolderItemCount = folder.ItemCount;
    return outcome;
}

} // namespace qp::google
