// ConvertFolder and the mail folder loop.
#include "connectors/groupwise-ws/convert_folder.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/answer_substitution.h"
#include "connectors/groupwise-ws/calendar_reader.h"
#include "connectors/groupwise-ws/contact_reader.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/mail_item_reader.h"
#include "connectors/groupwise-ws/rules_export.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/groupwise-ws/task_reader.h"
#include "connectors/kit/item_loop.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// The extended error of a folder the connector could not convert.
constexpr int kFolderNotConverted = 109;
// The writer's result of a failed request to its server: not written.
constexpr int kWriterRequestFailed = 500;
// The longest id line read back from the ids file.
constexpr std::size_t kIdLineLimit = 249;
// The global slot that counts items outside the date range.
constexpr int kOutOfRangeSlot = 31;

// The engine's checks in this reader's order: the /LSUB skip that the item
// reader found, then the date test (a 2, the job's size cap, ends the
// folder after this item with reason 6), the filter and the duplicate
// test. The skip-subjects list is applied through /LSUB alone.
class GwsMailChecks : public connector::ItemChecks {
public:
    // The flag outlives one item, so readItem clears it before each item and sets it again from
    // the parse result before finishItem.
    void setSkippedBySubject(bool skipped) { skippedBySubject_ = skipped; }

    // The order decides which status an item is reported with: the first test that fails wins. The
    // stop request comes last, so an item that is a duplicate or out of range keeps that status
    // even while a stop is pending, and only one that would have been written is reported as not
    // written.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        using connector::ItemVerdict;
        if (skippedBySubject_) {
            com_Log("QP Warning: skipping subject '%s' due to /skipsubs",
                    std::string(record::text(record.Fields.Subject)).c_str());
            return ItemVerdict::report(StatusNotWritten);
        }
        const int date = dateCheck(record, ObjectMail);
        // Of the date results only 2 and 0 end the checks here. Any other value lets the item go
        // on to the filter.
        if (date == 2)
            return ItemVerdict::endFolder(StatusNotWritten);
        if (date == 0)
            return ItemVerdict::report(StatusOutOfDateRange);
        if (!passesFilter(record, run))
            return ItemVerdict::report(StatusNotWritten);
        // Set only after the date test and the filter have let the item through, and before the
        // duplicate test, so a record rejected earlier keeps the type it came with.
        record.Fields.ObjectType = ObjectMail;
        if (isDuplicate(record, run))
            return ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return ItemVerdict::report(StatusNotWritten);
        return ItemVerdict::write();
    }
    int dateCheck(MessageRecord &record, int objectType) override { return ItemChecks::dateCheck(record, objectType); }
    // A request that failed at the writer's server (500) counts as a refusal just like
    // WriteMsgItemFailed. readItem puts the same two results, and also WriteMsgStopFolder, on the
    // failed-items list, so the two places have to be kept in step.
    bool writerRefusedItem(int result) const override {
        return result == WriteMsgItemFailed || result == kWriterRequestFailed;
    }

private:
    bool skippedBySubject_ = false;
};

// The ids of a folder in the ids file, and whether they are the folder's
// whole list (a list that failed, or the retry list, is not).
struct ListedIds {
    int count = 0;
    bool completeList = false;
    bool opened = true;
};

// Writes one id per line, the form in which run() reads the file back. An empty list gives an
// empty file and true. The result of fclose counts because buffered text may reach the disk only
// then, and a full disk shows up there.
bool writeIds(const std::string &path, const std::vector<std::string> &ids) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    for (const std::string &id : ids)
        std::fprintf(out, "%s\n", id.c_str());
    return std::fclose(out) == 0;
}

// Leaves the ids of the folder in `idsPath`, from the previous run's failures under
// retryFailedIds, otherwise from the server. The retry branch falls through to the server's list
// when the folder has no entry or the file could not be written.
ListedIds listIds(GwsState &state, const FolderEntry &folder, const std::string &idsPath) {
    const GwsSwitches &switches = state.switches;
    if (switches.retryFailedIds) {
        if (switches.debug)
            com_Log("debug: searching for failed messages");
        // The lookup goes by SortName, the same name run() hands to beginFolder when it collects
        // failures. A folder that is found with an empty list still counts as found: no items are
        // read and the server is not asked.
        const std::optional<std::vector<std::string>> failed = state.failedIds.failedItemsOf(folder.SortName);
        if (failed && writeIds(idsPath, *failed)) {
            if (switches.debug)
                for (const std::string &id : *failed)
                    com_Log("debug: found failed message: %s", id.c_str());
            return {static_cast<int>(failed->size()), false, true};
        }
    }
    const ItemIdList list = GetItemIds(state, folder.Id, idsPath, false);
    com_Log("Found %d itemIds", list.written);
    return {list.written, list.complete, true};
}

class MailFolderReader {
public:
    // A positive state.ItemLimit limits the items of the folder; zero or a negative value falls
    // back to the general ItemLimit.
    MailFolderReader(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder)
        : state_(state), call_(call), folder_(folder), workDir_(state.session.workDir),
          loop_(connector::folderRunOf(call, workDir_,
                                       {.folderName = folder.SortName,
                                        .itemLimit = state.ItemLimit > 0 ? state.ItemLimit : ItemLimit,
                                        .logUuid = state.switches.logUuid}),
                checks_) {}

    ConvertFolderOutcome run();

private:
    // One item; false when the folder ends.
    bool readItem(const std::string &id, int itemNumber);
    // Does nothing unless failures are being collected. run() calls beginFolder and endFolder
    // under the same condition, so an id added here falls between the two, in this folder's block.
    void listFailed(const std::string &id, const std::string &subject) {
        if (state_.failedIds.collecting())
            state_.failedIds.addFailedItem(id, subject);
    }
    void reportOutOfRange(int count);

    GwsState &state_;
    const ConvertFolderCall &call_;
    const FolderEntry &folder_;
    // `workDir_` and `checks_` must stay declared before `loop_`. Members are initialised in the
    // order of declaration, and the initialiser of `loop_` uses both.
    std::string workDir_;
    GwsMailChecks checks_;
    connector::ItemLoop loop_;
};

// Takes one id through fetch, parse, checks and write. Every path after beginItem calls exactly
// one of dropItem (nothing usable was read) and finishItem, and a new early return has to keep to
// that. A failed item does not end the folder by itself: the result is then false only when a stop
// was asked.
bool MailFolderReader::readItem(const std::string &id, int itemNumber) {
    MessageRecord &record = *call_.record;
    const GwsSwitches &switches = state_.switches;
    const std::string answerPath = workDir_ + "msg.xml";
    loop_.beginItem();
    checks_.setSkippedBySubject(false);
    // With fakeServer no request is sent, so the status test is left out as well: gHTTPResponse
    // would say nothing about this item.
    if (!switches.fakeServer) {
        (void)GwsSoapRequest(state_, mailItemRequest(id), "getItemRequest", answerPath);
        // The copy is made before the status is looked at, so the answer of a failed request is
        // kept for debugging too. The counter lives in the state and not in this reader, so the
        // copies of a later folder get new numbers.
        if (switches.mailDebug) {
            const std::string copy =
                debugCopyPath(state_, "msg" + std::to_string(state_.reading.itemCopies++) + ".xml");
            (void)com_fcopy(answerPath.c_str(), copy.c_str());
            com_Log("debug: copied getItem response to %s", copy.c_str());
        }
        const int status = state_.transport.gHTTPResponse;
        if (status != 200) {
            // Never read from the failed answer: the item is not written
            // and goes to the failed-items list.
            com_Log("QP Warning: failed to retrieve message %d, httpResponse=%d", itemNumber, status);
            listFailed(id, "");
            (void)loop_.dropItem();
            return !loop_.stopAsked();
        }
    }
    (void)offerAnswerSubstitution(switches, SubstitutedAnswer::Mail, answerPath);

    const MailItemResult read = ParseMailItem(state_, record, answerPath, id);
    // Copied into a string of its own because it is still needed for the failed-items list after
    // finishItem has worked on the record.
    const std::string subject(record::text(record.Fields.Subject));
    // SkippedBySubject is not among these cases: such an item goes on to finishItem, where
    // checkItem turns the flag into a reported status.
    if (read == MailItemResult::NoItem || read == MailItemResult::AttachmentFailed) {
        com_Log("QP Warning: message %d (item %s, subject '%s') is not written", itemNumber, id.c_str(),
                subject.c_str());
        listFailed(id, subject);
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }
    checks_.setSkippedBySubject(read == MailItemResult::SkippedBySubject);
    (void)loop_.finishItem();
    // An item whose write result stops the folder is listed as failed as well, so that a retry run
    // picks it up along with the refused ones.
    const int written = loop_.lastWriteResult();
    if (written == WriteMsgItemFailed || written == WriteMsgStopFolder || written == kWriterRequestFailed)
        listFailed(id, subject);
    return !loop_.folderEnded() && !loop_.stopAsked();
}

// These items were never listed, so no loop step has reported them. The engine is told of them
// here, one status callback for each.
void MailFolderReader::reportOutOfRange(int count) {
    com_Log("Messages skipped due to server-side date filter: %d", count);
    if (!call_.statusCallback)
        return;
    char empty[1] = "";
    for (int i = 0; i < count; ++i) {
        int out1 = 0, out2 = 0, stop = 0;
        call_.statusCallback(call_.record, empty, StatusOutOfDateRange, &out1, &out2, &stop);
    }
}

ConvertFolderOutcome MailFolderReader::run() {
    const GwsSwitches &switches = state_.switches;
    ConvertFolderOutcome outcome;
    // The flag is set before the export starts, so the rules are tried once for this state, and a
    // failed export is not repeated with the next mail folder.
    if (switches.mailRules && !state_.reading.rulesExported) {
        state_.reading.rulesExported = true;
        (void)ExportMailRules(state_);
    }
    // The block is opened before the first item can fail and closed after the loop, whether or not
    // an item was added.
    if (state_.failedIds.collecting())
        state_.failedIds.beginFolder(call_.folderNumber, folder_.FolderClass, folder_.SortName);

    const std::string idsPath = workDir_ + "msgids.tmp";
    const ListedIds ids = listIds(state_, folder_, idsPath);
    // Only what the server's date filter removed from a whole list is out
    // of range; a list that failed or a retry list says nothing of it.
    const int outOfRange = ids.completeList && !state_.itemIds.ServerDateFilter.empty() && folder_.ItemCount > ids.count
                               ? folder_.ItemCount - ids.count
                               : 0;
    if (outOfRange > 0)
        (void)com_SetGlobal(kOutOfRangeSlot, outOfRange, "");

    // By now the ids have been listed and the out-of-range slot is set. Only reading the items and
    // the callbacks for those out of range are left out.
    if (switches.folderStructureOnly) {
        com_Log("QP Warning: messages will not be converted, only folder structure");
    } else if (std::FILE *list = std::fopen(idsPath.c_str(), "rb"); !list) {
        com_Log("Cannot open %s, error %d", idsPath.c_str(), errno);
    } else {
        std::string id;
        // `itemNumber` starts at 0 and counts the ids handed to readItem, not the lines, so blank
        // lines leave no gap in the numbers of the log. The stop test comes before the read, so no
        // further line is taken once the loop has stopped.
        for (int itemNumber = 0; !loop_.stopped() && readAnswerLine(list, kIdLineLimit, id);) {
            if (id.empty())
                continue;
            if (!readItem(id, itemNumber++))
                break;
        }
        std::fclose(list);
        if (outOfRange > 0)
            reportOutOfRange(outOfRange);
    }
    if (state_.failedIds.collecting())
        state_.failedIds.endFolder();
    // The items were read into this same record, so the folder's count is stored only after the
    // last of them.
    call_.record->Fields.FolderItemCount = folder_.ItemCount;
    outcome.result = loop_.result();
    outcome.itemsOut = loop_.itemsOut();
    outcome.attachmentsOut = loop_.attachmentsOut();
    return outcome;
}

} // namespace

// The id is escaped because it becomes element text, where a raw ampersand or angle bracket would
// make the request malformed XML.
std::string mailItemRequest(const std::string &itemId) {
    return "<m:getItemRequest>\n<id>" + escapedXml(itemId) + "</id>\n<view>" + kMailItemView +
           "</view>\n</m:getItemRequest>\n";
}

ConvertFolderOutcome ConvertFolder(GwsState &state, const ConvertFolderCall &call) {
    const auto &entries = state.folders.entries;
    // Each branch below stores the item count through `call.record`, so a null record is refused
    // up front. The default folderNumber of -1 is caught here too. The outcome returned is the
    // default one with result 0, so the extended error alone carries the failure.
    if (!call.record || call.folderNumber < 0 || static_cast<std::size_t>(call.folderNumber) >= entries.size()) {
        com_Log("QP Error: ConvertFolder: no folder number %d in a table of %d folders", call.folderNumber,
                static_cast<int>(entries.size()));
        (void)com_SetExtendedError(kFolderNotConverted, 0, "no such folder");
        return {};
    }
    // A reference into the folder table, which the readers keep using. The table must not grow or
    // shrink until the conversion has returned.
    const FolderEntry &folder = entries[static_cast<std::size_t>(call.folderNumber)];
    com_Log("Converting folder %s, count=%d", folder.SortName.c_str(), folder.ItemCount);
    // The three special readers give result 0 even when their list failed; the caller learns of
    // that from extended error 109 with the folder's path. Any other folder class is read as mail.
    switch (folder.FolderClass) {
    case CalendarFolder: {
        const CalendarFolderOutcome calendar = ConvertCalendarFolder(state, call, folder);
        if (calendar.listFailed)
            (void)com_SetExtendedError(kFolderNotConverted, 0, folder.Path.c_str());
        call.record->Fields.FolderItemCount = folder.ItemCount;
        return {0, calendar.itemsOut, 0};
    }
    case AddressBookFolder: {
        const AddressBookOutcome book = ConvertAddressBook(state, call, folder);
        if (book.listFailed)
            (void)com_SetExtendedError(kFolderNotConverted, 0, folder.Path.c_str());
        call.record->Fields.FolderItemCount = folder.ItemCount;
        return {0, book.itemsOut, 0};
    }
    case TaskFolder: {
        const TaskFolderOutcome tasks = ConvertTaskFolder(state, call, folder);
        if (tasks.listFailed)
            (void)com_SetExtendedError(kFolderNotConverted, 0, folder.Path.c_str());
        call.record->Fields.FolderItemCount = folder.ItemCount;
        return {0, tasks.itemsOut, 0};
    }
    default: break;
    }
    MailFolderReader reader(state, call, folder);
    return reader.run();
}

} // namespace qp::gws
