// The Transport File reader: folder list, the mail loop and the loop of
// address books, calendars and task lists.
#include "connectors/trf/reader.h"

#include <array>
#include <climits>
#include <deque>
#include <optional>

#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "connectors/kit/item_loop.h"
#include "connectors/trf/file_salvage.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/folder_walk.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::trf {

namespace {

constexpr std::size_t TrueFolderBuffer = 512;

// The Transport File reader's differences from the kit's per-item loop,
// declared as overrides:
//  - mail: the date test (com_Check_MaxMsgDate alone; its "stop the folder"
//    answer counts as in range), then the filter, then the duplicate test,
//    which is made for every item and wins over the other two; a stop the
//    runner asked for is honoured after the checks, and only an item the
//    checks left out is reported then; no skip-subjects list;
//  - address books, calendars and task lists: the runner's stop first, then
//    the duplicate test and the date test by the folder's class; no filter
//    and no skip-subjects list; the item goes as the folder's class;
//  - a WriteMsg result 1235 fails the item and the folder goes on;
//  - a detach folder that cannot be written does not stop the folder;
//  - the record is not cleared before an item: the item reader frees and
//    refills it;
//  - the writer gets the number of the items handed on before it, and a
//    mail item goes as mail.
class TransportFileChecks : public connector::ItemChecks {
public:
    TransportFileChecks(const ReadRun &run, int folderClass, bool mail)
        : filter1_(run.filter1), filter2_(run.filter2), folderClass_(folderClass), mail_(mail) {}

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        return mail_ ? checkMail(record, run, stopAsked) : checkEntry(record, run, stopAsked);
    }
    int dateCheck(MessageRecord &record, int) override {
        const FILETIME start = record.Fields.StartDate;
        switch (folderClass_) {
        case FolderCalendar: return com_Check_MaxCalDate(&start);
        case FolderTasks: return com_Check_MaxTaskDate(&start);
        default: return 1;
        }
    }
    bool passesFilter(MessageRecord &record, const connector::FolderRun &run) override {
        return com_SearchMsg(&record, run.workDir, run.filterText, filter1_, filter2_) != 0;
    }
    bool isDuplicate(MessageRecord &record, const connector::FolderRun &run) override {
        return com_MsgIsDuplicate(&record, run.workDir, DuplicateTest, run.folderName.c_str()) != 0;
    }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        (void)ItemChecks::prepareAttachments(record, run);
        return 0;
    }
    void prepareForWriter(MessageRecord &record) override {
        if (mail_)
            record.Fields.ObjectType = ObjectMail;
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    bool resetsRecordPerItem() const override { return false; }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    connector::ItemVerdict checkMail(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) {
        int reason = -1;
        if (com_Check_MaxMsgDate(0) == 0)
            reason = StatusOutOfDateRange;
        else if (!passesFilter(record, run))
            reason = StatusNotWritten;
        if (isDuplicate(record, run))
            reason = StatusDuplicate;
        if (stopAsked)
            return connector::ItemVerdict::endFolder(reason);
        return reason >= 0 ? connector::ItemVerdict::report(reason) : connector::ItemVerdict::write();
    }

    connector::ItemVerdict checkEntry(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) {
        if (stopAsked)
            return connector::ItemVerdict::endFolder();
        record.Fields.ObjectType = folderClass_;
        const bool duplicate = isDuplicate(record, run);
        const bool inRange = dateCheck(record, folderClass_) != 0;
        if (duplicate || !inRange)
            return connector::ItemVerdict::report(duplicate ? StatusDuplicate : StatusOutOfDateRange);
        return connector::ItemVerdict::write();
    }

    int filter1_, filter2_;
    int folderClass_;
    bool mail_;
};

// The kit's view of one ConvertFolder call on folder `entry`.
connector::FolderRun folderRun(const ReadRun &run, const FolderListEntry &entry, char *writeText, int maxAttachSize) {
    // The reader keeps no item limit.
    connector::FolderRun folder =
        connector::folderRunOf(run, run.workDir, {.folderName = entry.name, .itemLimit = INT_MAX});
    folder.writeText = writeText;
    folder.maxAttachSize = maxAttachSize;
    return folder;
}

// Hands every item of the walk to the loop: an item that does not read is
// reported as not written (even after a stop request, which only an item
// that reads honours).
void readItems(SessionState &state, FolderWalk &walk, connector::ItemLoop &loop, const ReadRun &run, bool logReads) {
    MessageRecord &record = *run.record;
    while (auto offset = walk.next()) {
        loop.beginItem();
        ItemRead read = readStoredItem(state, walk.file(), *offset, record, run.workDir);
        if (logReads)
            debugLog(state, "return from GetTFMessage: " + std::to_string(read.read ? 1 : 0));
        walk.itemRead(*offset, read);
        if (!read.read) {
            (void)loop.dropItem();
            continue;
        }
        (void)loop.finishItem();
        if (loop.folderEnded())
            break;
    }
}

// The mail loop over one folder.
ReadOutcome convertMailFolder(SessionState &state, const ReadRun &run, const FolderListEntry &entry) {
    ReadOutcome outcome;
    com_Log("Converting Transport File folder: %s", entry.name.c_str());
    auto walk = FolderWalk::open(state, entry);
    if (!walk)
        return outcome;
    com_Log("Number of messages: %d", static_cast<int>(walk->count()));

    TransportFileChecks checks(run, entry.folderClass, true);
    connector::ItemLoop loop(folderRun(run, entry, run.writeText, run.maxAttachSize), checks);
    readItems(state, *walk, loop, run, true);
    outcome.itemsOut = loop.itemsOut();
    outcome.attachmentsOut = loop.attachmentsOut();
    return outcome;
}

void logFolderKind(int folderClass, const std::string &name) {
    switch (folderClass) {
    case FolderContacts: com_Log("Converting address book %s", name.c_str()); break;
    case FolderCalendar: com_Log("Converting calendar folder %s", name.c_str()); break;
    default: com_Log("Converting task folder %s", name.c_str()); break;
    }
}

} // namespace

int getFolderNames(const SessionState &state, FolderNameCallback callback) {
    if (!callback)
        return 0;
    for (const auto &entry : state.folderList) {
        std::string text = connector::folderTag(entry.name, entry.itemCount, entry.folderClass);
        callback(text.data());
    }
    return 0;
}

int getTrueFolder(const SessionState &state, int folderNumber, char *path) {
    if (!path)
        return 1;
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= state.folderList.size()) {
        copyToBuffer(path, TrueFolderBuffer, "");
        return 1;
    }
    copyToBuffer(path, TrueFolderBuffer, state.folderList[static_cast<std::size_t>(folderNumber)].name);
    return 0;
}

int convertGeneric(SessionState &state, const ReadRun &run, const FolderListEntry &entry) {
    auto walk = FolderWalk::open(state, entry);
    if (!walk)
        return 0;
    com_Log("Number of entries: %d", static_cast<int>(walk->count()));

    // The writer gets an empty text and the connector's own /MAXATTACHSIZE;
    // the items' attachments are not counted.
    char empty[1] = "";
    TransportFileChecks checks(run, entry.folderClass, false);
    connector::ItemLoop loop(folderRun(run, entry, empty, state.switches.maxAttachSize), checks);
    readItems(state, *walk, loop, run, false);
    return loop.itemsOut();
}

ReadOutcome convertFolder(SessionState &state, const ReadRun &run, int folderNumber) {
    ReadOutcome outcome;
    if (!run.record || !run.writeMsg || folderNumber < 0 ||
        static_cast<std::size_t>(folderNumber) >= state.folderList.size())
        return outcome;
    const FolderListEntry entry = state.folderList[static_cast<std::size_t>(folderNumber)];
    if (entry.folderClass == FolderContacts || entry.folderClass == FolderCalendar ||
        entry.folderClass == FolderTasks) {
        logFolderKind(entry.folderClass, entry.name);
        outcome.itemsOut = convertGeneric(state, run, entry);
        if (entry.folderClass == FolderContacts)
            debugLog(state, "return from ConvertGeneric: " + std::to_string(outcome.itemsOut));
    } else {
        outcome = convertMailFolder(state, run, entry);
    }
    run.record->Fields.FolderItemCount = entry.itemCount;
    return outcome;
}

int getTFMessage(SessionState &state, MessageRecord *record, std::uint64_t offset, const std::string &workDir) {
    if (!record)
        return 0;
    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (!file) {
        com_Log("QP Error: cannot open %s: %s", state.filePath.c_str(), file.message().c_str());
        return 0;
    }
    return readStoredItem(state, *file, offset, *record, workDir).read ? 1 : 0;
}

} // namespace qp::trf
