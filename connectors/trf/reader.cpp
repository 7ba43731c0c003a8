// The Transport File reader: folder list, the mail loop and the loop of
// address books, calendars and task lists.
#include "connectors/trf/reader.h"

#include <optional>

#include "connectors/reader_kit/folder_tag.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "platform/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::trf {

namespace {

constexpr std::size_t TrueFolderBuffer = 512;

// One folder of the file open for reading, and the walk along its items.
// Items are only ever appended, so each link must lead forward and stay
// inside the file: a link that does not ends the walk, which also ends any
// loop a damaged file could make.
class FolderWalk {
public:
    // Opens the session's file and finds the first record of `name` and
    // `folderClass`; nothing when the file cannot be opened or holds no
    // such folder.
    static std::optional<FolderWalk> open(SessionState &state, const std::string &name, int folderClass) {
        auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
        if (!file) {
            com_Log("QP Error: cannot open %s: %s", state.filePath.c_str(), file.message().c_str());
            return std::nullopt;
        }
        auto size = file->size();
        auto header = readHeader(*file);
        if (!size || !header) {
            com_Log("QP Error: cannot read %s: %s", state.filePath.c_str(),
                    (!size ? size.status() : header.status()).message().c_str());
            return std::nullopt;
        }
        std::optional<FolderRecord> found;
        Status walked = walkFolderChain(*file, *header, [&](std::uint64_t, const FolderRecord &record) {
            if (record.folderClass == folderClass && openFolderName(state.cipher, record.sealedName) == name) {
                found = record;
                return false;
            }
            return true;
        });
        if (!walked)
            com_Log("QP Warning: the folder list of %s is damaged: %s", state.filePath.c_str(),
                    walked.message().c_str());
        if (!found) {
            com_Log("QP Warning: folder %s is not in %s", name.c_str(), state.filePath.c_str());
            return std::nullopt;
        }
        return FolderWalk(std::move(*file), *size, *found);
    }

    const FolderRecord &record() const { return record_; }
    const platform::ExclusiveFile &file() const { return file_; }

    // The first item's offset; a folder holding items without one is read
    // from right after the header and a first folder record.
    std::uint64_t firstItem() const {
        if (record_.firstItem == 0 && record_.itemCount > 0) {
            com_Log("QP Warning: cannot locate first message (possible corruption), using default location");
            return FallbackFirstItemOffset;
        }
        return record_.firstItem;
    }

    // Whether the walk may go from the item at `current` to the one its
    // header links to, with `left` items of the folder still to read.
    bool follows(std::uint64_t current, const ItemRead &read, std::uint32_t left, const std::string &name) const {
        if (left == 0)
            return false;
        if (read.headerRead && read.nextItem > current && read.nextItem + MessageHeaderSize <= size_)
            return true;
        com_Log("QP Warning: the items of folder %s end %u items early (possible corruption)", name.c_str(), left);
        return false;
    }

private:
    FolderWalk(platform::ExclusiveFile file, std::uint64_t size, const FolderRecord &record)
        : file_(std::move(file)), size_(size), record_(record) {}

    platform::ExclusiveFile file_;
    std::uint64_t size_ = 0;
    FolderRecord record_;
};

// The per-item report to the runner; keeps the runner's stop flag.
class Reporter {
public:
    Reporter(const ReadRun &run) : run_(run) {}

    void report(int reason) {
        if (!run_.statusCallback)
            return;
        char empty[1] = "";
        int out1 = 0, out2 = 0;
        run_.statusCallback(run_.record, empty, reason, &out1, &out2, &stop_);
    }
    void free() {
        com_Deallocate_All(run_.record, run_.workDir.c_str());
        com_Deallocate(run_.record, run_.workDir.c_str());
    }
    bool stopped() const { return stop_ != 0; }

private:
    const ReadRun &run_;
    int stop_ = 0;
};

// The mail loop over one folder.
ReadOutcome convertMailFolder(SessionState &state, const ReadRun &run, const FolderListEntry &entry) {
    ReadOutcome outcome;
    com_Log("Converting Transport File folder: %s", entry.name.c_str());
    auto walk = FolderWalk::open(state, entry.name, entry.folderClass);
    if (!walk)
        return outcome;
    const std::uint32_t count = walk->record().itemCount;
    com_Log("Number of messages: %d", static_cast<int>(count));

    MessageRecord &record = *run.record;
    Reporter reporter(run);
    int handed = 0;
    std::uint64_t offset = walk->firstItem();
    for (std::uint32_t i = 0; i < count; ++i) {
        ItemRead read = readStoredItem(state, walk->file(), offset, record, run.workDir);
        debugLog(state, "return from GetTFMessage: " + std::to_string(read.read ? 1 : 0));
        const bool more = walk->follows(offset, read, count - i - 1, entry.name);
        offset = read.nextItem;

        int reason = StatusWritten;
        if (!read.read) {
            reporter.report(StatusNotWritten);
            reporter.free();
            if (!more)
                break;
            continue;
        }
        if (com_Check_MaxMsgDate(0) == 0)
            reason = StatusOutOfDateRange;
        else if (com_SearchMsg(&record, run.workDir.c_str(), run.filterText, run.filter1, run.filter2) == 0)
            reason = StatusNotWritten;
        if (com_MsgIsDuplicate(&record, run.workDir.c_str(), DuplicateTest, entry.name.c_str()) != 0)
            reason = StatusDuplicate;
        if (reporter.stopped()) {
            if (reason != StatusWritten)
                reporter.report(reason);
            reporter.free();
            break;
        }
        if (reason != StatusWritten) {
            reporter.report(reason);
            reporter.free();
            if (!more)
                break;
            continue;
        }

        int size = 0, attachments = 0;
        com_CalcMdatSize(&record, &size, &attachments);
        outcome.attachmentsOut += attachments;
        record.Fields.ObjectType = ObjectMail;
        com_AttachSize(&record, run.workDir.c_str(), handed, run.maxAttachSize);
        com_AddressTranslate(&record);
        int written = run.writeMsg(&record, run.writeText, const_cast<char *>(run.workDir.c_str()), handed);
        if (written == WriteMsgItemFailed || written == WriteMsgStopFolder) {
            reason = StatusNotWritten;
        } else {
            com_MsgIsDuplicate(&record, run.workDir.c_str(), DuplicateRecord, entry.name.c_str());
            reason = StatusWritten;
        }
        reporter.report(reason);
        reporter.free();
        ++handed;
        if (!more)
            break;
    }
    outcome.itemsOut = handed;
    return outcome;
}

int dateCheckOf(MessageRecord &record, int folderClass) {
    const FILETIME start = record.Fields.StartDate;
    switch (folderClass) {
    case FolderCalendar: return com_Check_MaxCalDate(&start);
    case FolderTasks: return com_Check_MaxTaskDate(&start);
    default: return 1;
    }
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

int convertGeneric(SessionState &state, const ReadRun &run, const std::string &name, int folderClass) {
    auto walk = FolderWalk::open(state, name, folderClass);
    if (!walk)
        return 0;
    const std::uint32_t count = walk->record().itemCount;
    com_Log("Number of entries: %d", static_cast<int>(count));

    MessageRecord &record = *run.record;
    Reporter reporter(run);
    int handed = 0;
    std::uint64_t offset = walk->firstItem();
    for (std::uint32_t i = 0; i < count; ++i) {
        ItemRead read = readStoredItem(state, walk->file(), offset, record, run.workDir);
        const bool more = walk->follows(offset, read, count - i - 1, name);
        offset = read.nextItem;
        if (!read.read) {
            reporter.report(StatusNotWritten);
            reporter.free();
            if (!more)
                break;
            continue;
        }
        if (reporter.stopped()) {
            reporter.free();
            break;
        }
        record.Fields.ObjectType = folderClass;
        const bool duplicate = com_MsgIsDuplicate(&record, run.workDir.c_str(), DuplicateTest, name.c_str()) != 0;
        const bool inRange = dateCheckOf(record, folderClass) != 0;
        if (duplicate || !inRange) {
            reporter.report(duplicate ? StatusDuplicate : StatusOutOfDateRange);
            reporter.free();
            if (!more)
                break;
            continue;
        }

        com_AttachSize(&record, run.workDir.c_str(), 0, state.switches.maxAttachSize);
        com_AddressTranslate(&record);
        char empty[1] = "";
        int written = run.writeMsg(&record, empty, const_cast<char *>(run.workDir.c_str()), handed);
        // Reported after the write, from the writer's answer, and recorded
        // as migrated as mail items are.
        int reason = StatusWritten;
        if (written == WriteMsgItemFailed || written == WriteMsgStopFolder)
            reason = StatusNotWritten;
        else
            com_MsgIsDuplicate(&record, run.workDir.c_str(), DuplicateRecord, name.c_str());
        reporter.report(reason);
        reporter.free();
        ++handed;
        if (!more)
            break;
    }
    return handed;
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
        outcome.itemsOut = convertGeneric(state, run, entry.name, entry.folderClass);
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
