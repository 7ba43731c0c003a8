// The per-item loop of a reader's ConvertFolder, which every reader keeps in
// the same order:
//   1. stop when the runner asked to, after a WriteMsg result 1235, or once
//      ItemLimit items of the folder went to the writer;
//   2. clear the record (com_ResetObject; "[UUID:START]" under /LOGUUID);
//   3. the reader fills the record from its source and sets ObjectType;
//   4. date test by kind (reason 2; a result 2 stops the folder);
//   5. filter (reason 6);
//   6. skip-subjects list (reason 4, "QP Info: message skipped due to
//      /SKIPSUBS");
//   7. duplicate test (reason 1);
//   8. an item with a reason is reported and freed;
//   9. size and parts onto the folder's totals (com_CalcMdatSize);
//  10. attachment preparation (-1 stops the folder) and address translation;
//  11. WriteMsgProc: 1234 gives reason 6, 1235 reason 6 and stops the folder
//      after this item, anything else records the item as migrated, reason 0;
//  12. StatusCallback with the record, "" and the reason;
//  13. free the record's parts (com_Deallocate_All, com_Deallocate;
//      "[UUID:END]" under /LOGUUID).
// A reader calls stopped() and beginItem() before it reads an item, then
// finishItem() (or dropItem() when it could not read it). Readers without a
// step (a source without dates) override that check to pass; a reader that
// differs from this order declares each difference as an override of
// ItemChecks (the Transport File reader is the example: its own order of
// checks, and going on after a 1235).
#pragma once

#include <string>

#include "connectors/kit/folder_run.h"
#include "qp/codes.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::connector {

// What the checks of steps 4 to 7 decided for an item.
struct ItemVerdict {
    enum class Action {
        Write,    // the item goes on to steps 9 to 13
        Report,   // reported with `reason` and freed; the folder goes on
        EndFolder // freed (and reported when `reason` is set); the folder ends
    };
    Action action = Action::Write;
    int reason = -1; // the StatusReason to report; -1 none

    static ItemVerdict write() { return {}; }
    static ItemVerdict report(int reason) { return {Action::Report, reason}; }
    static ItemVerdict endFolder(int reason = -1) { return {Action::EndFolder, reason}; }
};

// The engine's item checks of steps 4 to 7 and 10 and the record of step
// 11, each through its engine export, and the points where a reader may
// declare that it differs from the common loop. A reader that leaves a step
// out overrides it to pass, and tests override them to script outcomes.
class ItemChecks {
public:
    virtual ~ItemChecks() = default;
    // Steps 4 to 7 in their order, with the runner's stop request: the date
    // test (2 ends the folder without a report), the filter, the
    // skip-subjects list and the duplicate test; an item that any of them
    // leaves out, or any item once the runner asked to stop, is reported
    // (as not written in the second case) and freed. A reader with another
    // order overrides this whole step.
    virtual ItemVerdict checkItem(MessageRecord &record, const FolderRun &run, bool stopAsked);
    // Step 4, by kind: com_Check_MaxMsgDate for mail, com_Check_MaxCalDate
    // and com_Check_MaxTaskDate with the StartDate for calendar entries and
    // tasks; other kinds have no date test. 1 in range, 0 out of range, 2
    // out of range and stop the folder (the logon's /MAXTMS total passed).
    virtual int dateCheck(MessageRecord &record, int objectType);
    // Step 5: whether the item passes the job's filter (com_SearchMsg).
    virtual bool passesFilter(MessageRecord &record, const FolderRun &run);
    // Step 6: whether the skip-subjects list drops the item (com_ExcludeSubject).
    virtual bool skipsSubject(MessageRecord &record);
    // Step 7: whether the item was migrated before (com_MsgIsDuplicate, mode
    // 101, with the folder's name).
    virtual bool isDuplicate(MessageRecord &record, const FolderRun &run);
    // Step 11: records a written item as migrated (mode 102).
    virtual void recordMigrated(MessageRecord &record, const FolderRun &run);
    // Step 10: prepares the attachments; -1 when the detach folder cannot
    // be written (the folder stops).
    virtual int prepareAttachments(MessageRecord &record, const FolderRun &run);
    // Step 10: translates the item's addresses (com_AddressTranslate).
    virtual void translateAddresses(MessageRecord &record);

    // Declared differences of a reader's loop.
    // Called once the checks pass, before step 9: a reader may set what the
    // writer must see (the Transport File reader's mail goes as mail).
    virtual void prepareForWriter(MessageRecord &) {}
    // Whether a WriteMsg result 1235 stops the folder after the item.
    virtual bool stopsFolderAfterRefusal() const { return true; }
    // Whether a WriteMsg result other than 1235 means the item was not
    // written (reason 6, not recorded as migrated): 1234 by default.
    virtual bool writerRefusedItem(int result) const { return result == WriteMsgItemFailed; }
    // Whether step 2 clears the record (com_ResetObject); a reader whose
    // item reader frees and refills the record itself says no.
    virtual bool resetsRecordPerItem() const { return true; }
    // The item number handed to WriteMsgProc: by default the 0-based index
    // of the item within the folder (`itemIndex`, every item begun); a
    // reader may number only the items handed on (`itemsOut`).
    virtual int writerItemNumber(int itemIndex, int itemsOut) const {
        (void)itemsOut;
        return itemIndex;
    }
};

class ItemLoop {
public:
    ItemLoop(const FolderRun &run, ItemChecks &checks);

    // Step 1: whether the folder ends before the next item.
    bool stopped() const;
    // Step 2: clears the record for the next item.
    void beginItem();
    // Steps 4 to 13, once the record holds the item. Returns the StatusReason
    // reported, or -1 when the item ended the folder without a report.
    int finishItem();
    // An item the reader could not read: reported as not written (6) and
    // freed.
    int dropItem();
    // An item the reader leaves out before the checks (a file outside the
    // date range by its own time...): reported with `reason` and freed.
    int skipItem(int reason);
    // An item that ends without a report (the reader logged why): freed.
    void abandonItem();
    // Hands the writer a keep-alive record (ObjectType 7 and nothing else),
    // which writers answer with 0 and leave the target alone; leaves the
    // record cleared. Returns the writer's answer.
    int keepAlive();

    // The ConvertFolder results: items passed to WriteMsgProc, their
    // attachments, and 99 after a 1235 (else 0).
    int itemsOut() const { return itemsOut_; }
    int attachmentsOut() const { return attachmentsOut_; }
    int result() const { return aborted_ ? ConvertFolderAborted : 0; }
    // Whether a check or a 1235 ended the folder (not the runner's stop
    // request or the item limit, which stopped() adds).
    bool folderEnded() const { return ended_ || aborted_; }
    // Whether the runner asked, through the StatusCallback, to stop.
    bool stopAsked() const { return stop_ != 0; }
    // Bytes of the items measured in step 9 (at most INT_MAX).
    int folderSize() const { return folderSize_; }
    // The writer's answer for the item that finishItem() just handled (a
    // WriteMsgResult), or -1 when that item did not reach the writer.
    int lastWriteResult() const { return lastWriteResult_; }
    // Whether the writer refused the item that finishItem() just handed it
    // (1234, or 1235, which also stops the folder): the item belongs in the
    // failed-items file and was not recorded as migrated.
    bool lastItemRefused() const {
        return lastWriteResult_ == WriteMsgItemFailed || lastWriteResult_ == WriteMsgStopFolder;
    }

private:
    void report(int reason);
    void freeItem();

    FolderRun run_;
    ItemChecks &checks_;
    int itemNumber_ = -1; // index of the current item in the folder
    int itemsOut_ = 0;
    int attachmentsOut_ = 0;
    int folderSize_ = 0;
    int lastWriteResult_ = -1;
    int stop_ = 0;         // *stop of the StatusCallback
    bool aborted_ = false; // a 1235 came back
    bool ended_ = false;   // a check stopped the folder
};

} // namespace qp::connector
