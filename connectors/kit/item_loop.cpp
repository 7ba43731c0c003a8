// The per-item loop of a reader's ConvertFolder.
#include "connectors/kit/item_loop.h"

#include <climits>

#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::connector {

int ItemChecks::dateCheck(MessageRecord &record, int objectType) {
    switch (objectType) {
    case ObjectMail: return com_Check_MaxMsgDate(0);
    case ObjectCalendar: {
        const FILETIME start = record.Fields.StartDate;
        return com_Check_MaxCalDate(&start);
    }
    case ObjectTask: {
        const FILETIME start = record.Fields.StartDate;
        return com_Check_MaxTaskDate(&start);
    }
    default: return 1;
    }
}
bool ItemChecks::passesFilter(MessageRecord &record, const FolderRun &run) {
    return com_SearchMsg(&record, run.workDir, run.filterText, 0, 0) != 0;
}
bool ItemChecks::skipsSubject(MessageRecord &record) { return com_ExcludeSubject(record.Fields.Subject) != 0; }
bool ItemChecks::isDuplicate(MessageRecord &record, const FolderRun &run) {
    return com_MsgIsDuplicate(&record, run.workDir, DuplicateTest, run.folderName.c_str()) == 1;
}
void ItemChecks::recordMigrated(MessageRecord &record, const FolderRun &run) {
    (void)com_MsgIsDuplicate(&record, run.workDir, DuplicateRecord, run.folderName.c_str());
}
int ItemChecks::prepareAttachments(MessageRecord &record, const FolderRun &run) {
    return com_AttachSize(&record, run.workDir, 0, run.maxAttachSize);
}
void ItemChecks::translateAddresses(MessageRecord &record) { com_AddressTranslate(&record); }

ItemVerdict ItemChecks::checkItem(MessageRecord &record, const FolderRun &run, bool stopAsked) {
    const int date = dateCheck(record, record.Fields.ObjectType);
    if (date == 2) {
        // The job's total-size limit is reached: nothing more of this folder.
        return ItemVerdict::endFolder();
    }
    // -1 means no check has objected yet. Each later check runs only while it is still -1, so the
    // first objection is the one reported: an item out of the date range never reaches the
    // duplicate test.
    int reason = -1;
    if (date == 0)
        reason = StatusOutOfDateRange;
    if (reason < 0 && !passesFilter(record, run))
        reason = StatusNotWritten;
    if (reason < 0 && skipsSubject(record)) {
        reason = StatusSkippedSubject;
        com_Log("QP Info: message skipped due to /SKIPSUBS");
    }
    if (reason < 0 && isDuplicate(record, run))
        reason = StatusDuplicate;
    // A stop request turns an item that passed into a "not written" report, while an item that
    // already has a reason keeps that reason.
    if (reason >= 0 || stopAsked)
        return ItemVerdict::report(reason < 0 ? StatusNotWritten : reason);
    return ItemVerdict::write();
}

ItemLoop::ItemLoop(const FolderRun &run, ItemChecks &checks) : run_(run), checks_(checks) {}

// The limit compares with the items handed to the writer, whatever it answered: a refused item
// uses up the limit, a duplicate or filtered one does not.
bool ItemLoop::stopped() const { return stop_ != 0 || aborted_ || ended_ || itemsOut_ >= run_.itemLimit; }

void ItemLoop::beginItem() {
    ++itemNumber_;
    if (checks_.resetsRecordPerItem())
        com_ResetObject(run_.record);
    if (run_.logUuid)
        com_Log("[UUID:START]");
}

int ItemLoop::finishItem() {
    MessageRecord &record = *run_.record;
    // Reset first, so that an item the checks turn away reads as "never reached the writer" and
    // not as the previous item's answer.
    lastWriteResult_ = -1;

    const ItemVerdict verdict = checks_.checkItem(record, run_, stop_ != 0);
    if (verdict.action != ItemVerdict::Action::Write) {
        if (verdict.action == ItemVerdict::Action::EndFolder)
            ended_ = true;
        if (verdict.reason >= 0)
            report(verdict.reason);
        freeItem();
        return verdict.reason;
    }

    checks_.prepareForWriter(record);
    int size = 0, attachments = 0;
    com_CalcMdatSize(run_.record, &size, &attachments);
    // Tests the room left before adding, because signed overflow is undefined: with 2147483000
    // already counted, a size of 1000 exceeds the remaining 647 and the total stays at INT_MAX.
    folderSize_ = size > INT_MAX - folderSize_ ? INT_MAX : folderSize_ + size;

    // The item's size is already in the folder total here, but it is not counted in itemsOut_,
    // since the writer never sees it.
    if (checks_.prepareAttachments(record, run_) == -1) {
        ended_ = true;
        report(StatusNotWritten);
        freeItem();
        return StatusNotWritten;
    }
    checks_.translateAddresses(record);

    const int written =
        run_.writeMsg(run_.record, run_.writeText, run_.workDir, checks_.writerItemNumber(itemNumber_, itemsOut_));
    lastWriteResult_ = written;
    ++itemsOut_;
    attachmentsOut_ += attachments;
    int reason = StatusWritten;
    if (written == WriteMsgStopFolder) {
        reason = StatusNotWritten;
        if (checks_.stopsFolderAfterRefusal())
            aborted_ = true;
    } else if (checks_.writerRefusedItem(written)) {
        reason = StatusNotWritten;
    } else {
        // Recorded only after the writer took the item; recording it earlier would make a refused
        // item look like a duplicate in a later run.
        checks_.recordMigrated(record, run_);
        reason = StatusWritten;
    }
    // Must come before freeItem(), because the callback is handed the same record that freeItem()
    // releases.
    report(reason);
    freeItem();
    return reason;
}

int ItemLoop::dropItem() { return skipItem(StatusNotWritten); }

int ItemLoop::skipItem(int reason) {
    report(reason);
    freeItem();
    return reason;
}

void ItemLoop::abandonItem() { freeItem(); }

// Call it between items only: it resets the shared record before and after the writer call, so an
// item being filled would be lost. No counter changes, and the answer does not end the folder.
// Before the first beginItem() the index is still -1, and the writer gets 0 instead.
int ItemLoop::keepAlive() {
    com_ResetObject(run_.record);
    run_.record->Fields.ObjectType = ObjectNoop;
    int answer = run_.writeMsg(run_.record, run_.writeText, run_.workDir, itemNumber_ < 0 ? 0 : itemNumber_);
    com_ResetObject(run_.record);
    return answer;
}

void ItemLoop::report(int reason) {
    if (!run_.statusCallback)
        return;
    char empty[1] = "";
    int out1 = 0, out2 = 0;
    // The callback writes its stop request straight into stop_, which stopped() reads before the
    // next item and finishItem() passes to the checks. Without a callback stop_ stays 0.
    run_.statusCallback(run_.record, empty, reason, &out1, &out2, &stop_);
}

void ItemLoop::freeItem() {
    com_Deallocate_All(run_.record, run_.workDir);
    com_Deallocate(run_.record, run_.workDir);
    if (run_.logUuid)
        com_Log("[UUID:END]");
}

} // namespace qp::connector
