// The PST connector's ConvertFolder and its mail loop.
#include "connectors/pst/convert_folder.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text_buffer.h"
#include "connectors/pst/contents_table.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/message_conversion.h"
#include "connectors/pst/pim_loops.h"
#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/message.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "toolkit/toolkit_state.h"

namespace qp::pst {

namespace {

// The folder text handed to the duplicate store holds this many bytes.
constexpr std::size_t kFolderTextLimit = 255;
// The reason of an item another job reads: skipped by the selection.
constexpr int kStatusSkippedBySelection = 3;

// Converts one mail folder, row by row, for a single run() call. Each row is read into the one
// shared record, tested by checkItem, handed to the writer if it passes, and then closed by
// report(), which calls the status callback and frees the record's parts. Two fields steer the
// loop: stop_, which the callback may set, and lastWriteResult_, the writer's latest answer. The
// object keeps references to the state, request and folder, so those must outlive it.
class MailLoop {
public:
    // The entry is read only here; the path and the work directory are copied, and a null work
    // directory becomes empty text.
    MailLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
             const fairport::folder &folder)
        : state_(state), request_(request), folder_(folder), folderText_(cutUtf8(entry.Path, kFolderTextLimit)),
          workDir_(request.workDir ? request.workDir : ""), itemCount_(entry.ItemCount),
          contactItems_(entry.ContactItems) {}

    ConvertFolderResult run() {
        ConvertFolderResult out;
        const ContentsTable contents = ContentsTable::OpenOrScan(state_, folder_, "messages", folderText_, itemCount_);
        for (std::size_t row = 0; row < contents.rows(); ++row) {
            if (!convertRow(contents, row))
                break;
        }
        // Unread rows are reported only when the loop ran out of rows. If a stop request, the
        // writer or the item limit ended the folder, the rest was left on purpose and must not
        // count as failed: with ItemLimit 100 and 100 items handed over, nothing is added.
        if (stop_ == 0 && itemNumber_ < state_.ItemLimit && lastWriteResult_ != WriteMsgStopFolder)
            reportUnreadRows(contents.unreadRows());
        if (leftToContacts_ > 0)
            com_Log("QP Info: %d contacts and distribution lists of folder %s are left to the contacts job",
                    leftToContacts_, folderText_.c_str());
        // An item that ends the folder leaves convertRow before its own end mark, so one is
        // written here.
        if (state_.LogUuid)
            com_Log("[UUID:END]");
        out.itemsOut = itemNumber_;
        out.attachmentsOut = attachments_;
        out.result = lastWriteResult_ == WriteMsgStopFolder ? ConvertFolderAborted : 0;
        return out;
    }

private:
    // Items the folder holds that its table does not give, each counted
    // as failed.
    void reportUnreadRows(std::size_t count) {
        ReportUnreadItems(
            count, folderText_, [this] { return stop_ != 0; },
            [this] {
                // The reset keeps the previous item's data out of the callback for an item that
                // has none.
                com_ResetObject(request_.record);
                report(StatusNotWritten);
            });
    }

    // One row of the contents table; false when the folder ends.
    bool convertRow(const ContentsTable &contents, std::size_t row) {
        MessageRecord &record = *request_.record;
        // When the folder has no contact items, the row is not tested at all.
        if (contactItems_ > 0 && contents.holdsContact(row)) {
            // Read by the contacts job from this folder's contacts twin.
            com_ResetObject(&record);
            // Only this counter moves: itemNumber_ stays as it is, so rows left to the other job
            // do not use up ItemLimit.
            ++leftToContacts_;
            report(kStatusSkippedBySelection);
            return stop_ == 0;
        }
        if (state_.LogUuid)
            com_Log("[UUID:START]");
        com_ResetObject(&record);

        // A value of -1 means that no reason is known yet. Only the catch block changes it before
        // checkItem runs, so an unreadable message keeps its failure reason and skips the checks.
        int reason = -1;
        int skipped = 0;
        try {
            const fairport::message message = contents.message(row);
            int attachments = 0;
            skipped = ConvertMessage(MessageConversion{state_, workDir_, 0}, message, record, attachments);
            // Added only once ConvertMessage has returned, so a message that throws adds nothing,
            // while one that checkItem later turns down still counts.
            attachments_ += attachments;
        } catch (...) {
            com_Log("Exception processing message");
            // Taken inside the handler, while the exception is still the current one.
            const std::string failure = LibraryFailureText();
            com_Log("QP Info: message %zu of folder %s (subject \"%s\") is not read: %s", row + 1, folderText_.c_str(),
                    contents.subject(row).c_str(), failure.c_str());
            reason = StatusNotWritten;
        }
        if (reason < 0)
            reason = checkItem(record, skipped != 0);

        if (reason != StatusWritten) {
            // The stop flag can change inside report(), so it has to be tested after the call, not
            // before.
            report(reason);
            if (stop_ != 0)
                return false;
            if (state_.DebugLog)
                com_Log("debug: message skipped, reason=%d", reason);
            return true;
        }

        record.Fields.ObjectType = ObjectMail;
        (void)com_AttachSize(&record, workDir_.c_str(), itemNumber_, request_.maxAttachSize);
        com_AddressTranslate(&record);
        // The count rises before the write, so the first item goes to com_AttachSize as 0 and to
        // the writer as 1. It also covers items the writer then fails.
        ++itemNumber_;
        lastWriteResult_ = request_.writeMsg(&record, request_.writeText, workDir_.data(), itemNumber_);
        if (lastWriteResult_ == WriteMsgItemFailed || lastWriteResult_ == WriteMsgStopFolder) {
            // A failed item is not recorded in the duplicate store, so a later copy of it is not
            // turned away as already migrated.
            reason = StatusNotWritten;
        } else {
            (void)com_MsgIsDuplicate(&record, workDir_.c_str(), DuplicateRecord, folderText_.c_str());
        }
        // Comes after the writer and the duplicate store have used the record, because report()
        // frees its parts.
        report(reason);
        if (itemNumber_ >= state_.ItemLimit || lastWriteResult_ == WriteMsgStopFolder || stop_ != 0)
            return false;
        if (state_.LogUuid)
            com_Log("[UUID:END]");
        return true;
    }

    // The engine's checks in this reader's order; the item's reason.
    int checkItem(MessageRecord &record, bool skippedBySubject) {
        // The first check that objects decides the reason: an item that is both skipped by subject
        // and a duplicate is reported as StatusSkippedSubject.
        if (skippedBySubject) {
            com_Log("QP Info: message skipped due to /SKIPSUBS");
            return StatusSkippedSubject;
        }
        if (com_Check_MaxMsgDate(request_.dateValue) == 0)
            return StatusOutOfDateRange;
        if (com_SearchMsg(&record, workDir_.c_str(), request_.filterText, request_.searchValue1,
                          request_.searchValue2) == 0)
            return StatusNotWritten;
        record.Fields.ObjectType = ObjectMail;
        // This call only asks. The item is recorded after a successful write, with the same folder
        // text and work directory.
        if (com_MsgIsDuplicate(&record, workDir_.c_str(), DuplicateTest, folderText_.c_str()) != 0)
            return StatusDuplicate;
        return StatusWritten;
    }

    // Reports the item's reason and frees its parts.
    void report(int reason) {
        MessageRecord *record = request_.record;
        // Without a callback stop_ stays 0, so no stop request can arrive, but the parts are still
        // freed below.
        if (request_.statusCallback) {
            char empty[1] = "";
            int counter1 = 0, counter2 = 0;
            request_.statusCallback(record, empty, reason, &counter1, &counter2, &stop_);
        }
        // Freed after the callback, which is given the record.
        com_Deallocate_All(record, workDir_.c_str());
        com_Deallocate(record, workDir_.c_str());
    }

    PstLogonState &state_;
    const ConvertFolderRequest &request_;
    const fairport::folder &folder_;
    std::string folderText_;
    std::string workDir_;
    int itemCount_ = 0;    // the folder's own count of its items
    int contactItems_ = 0; // its contacts and lists, which the contacts job reads
    int leftToContacts_ = 0;
    int itemNumber_ = 0;
    int attachments_ = 0;
    // Starts at -1 so that a folder in which nothing was written is not taken for one the writer
    // stopped.
    int lastWriteResult_ = -1;
    int stop_ = 0;
};

} // namespace

ConvertFolderResult ConvertFolder(PstLogonState &state, const ConvertFolderRequest &request) {
    ConvertFolderResult out;
    // MIME messages inside attachments take recipients up to the job's
    // /MAXDLIST, at most 5000; no limit set means 5000.
    state.RecipientLimit =
        request.maxDList > 0 ? std::min(request.maxDList, kDefaultRecipientLimit) : kDefaultRecipientLimit;
    // Both limits are set before the request is checked, so they change even when the folder
    // number is refused.
    toolkit::toolkitState().settings.RecipientLimit = state.RecipientLimit;

    // The same index is used in the folder table and in the folder objects, so it must fit both.
    if (!request.record || !request.writeMsg || !state.StoreOpen || request.folderNumber < 0 ||
        static_cast<std::size_t>(request.folderNumber) >= state.folderTable.size() ||
        static_cast<std::size_t>(request.folderNumber) >= state.folderObjects.size()) {
        com_Log("QP Error: folder number %d is not in the folder list of %zu folders", request.folderNumber,
                state.folderTable.size());
        return out;
    }
    const std::size_t index = static_cast<std::size_t>(request.folderNumber);
    const FolderEntry &entry = state.folderTable[index];
    // Must be handled before the switch: an unreadable folder is stored beside the root folder's
    // object, so running a loop on it would convert the root's items under this path.
    if (entry.Unreadable) {
        com_Log("QP Error: folder %s cannot be read; its %d items are counted as failed", entry.Path.c_str(),
                entry.ItemCount);
        int stop = 0;
        // An ItemCount of 3 gives three failed reports, fewer if the callback asks to stop. The
        // items are not added to itemsOut.
        for (int item = 0; item < entry.ItemCount && stop == 0; ++item) {
            com_ResetObject(request.record);
            if (request.statusCallback) {
                char empty[1] = "";
                int counter1 = 0, counter2 = 0;
                request.statusCallback(request.record, empty, StatusNotWritten, &counter1, &counter2, &stop);
            }
        }
        request.record->Fields.FolderItemCount = entry.ItemCount;
        return out;
    }
    switch (entry.FolderClass) {
    case FolderContacts: {
        const std::string folderText = cutUtf8(entry.Path, kFolderTextLimit);
        const std::size_t caret = folderText.rfind('^');
        // The leaf is the text after the last caret, so "Work^Clients" gives "Clients"; a path
        // without a caret is used whole.
        const std::string leaf = caret == std::string::npos ? folderText : folderText.substr(caret + 1);
        com_Log("Processing %d entries in contact folder %s", entry.ItemCount, leaf.c_str());
        out.itemsOut = ContactLoop(state, request, entry, state.folderObjects[index], leaf);
        break;
    }
    case FolderCalendar:
        // Here the return value is the result and the item count comes back through the last
        // argument, whereas ContactLoop returns the count itself.
        out.result = CalendarLoop(state, request, entry, state.folderObjects[index], out.itemsOut);
        break;
    case FolderTasks: out.result = TaskLoop(state, request, entry, state.folderObjects[index], out.itemsOut); break;
    default: {
        com_Log("Converting PST/OST folder: %s", entry.Path.c_str());
        out = MailLoop(state, request, entry, state.folderObjects[index]).run();
        break;
    }
    }
    // Written last, because the mail loop resets and frees this same record for its items.
    request.record->Fields.FolderItemCount = entry.ItemCount;
    return out;
}

} // namespace qp::pst
