// `WriteMsg`, the writer's entry point for one item.
#include "connectors/mapi/write_msg.h"

#include <cstring>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/mapi/appointment_writer.h"
#include "connectors/mapi/contacts_folder.h"
#include "connectors/mapi/mail_writer.h"
#include "connectors/mapi/mime_form.h"
#include "connectors/mapi/session.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/task_writer.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::exh {

namespace {

// Takes one record at a time and either deletes the message it names or hands it to the writer for
// its object type. Mail goes the longest way: optional MIME form, a new message in the session's
// target folder, the write itself, then the size count. When that count passes the limit, the
// session is logged on to a further PST and the mail folder reopened there, so the next mail lands
// in the new file. The count and file numbering live in session.continuation; contacts,
// appointments and tasks do not add to it.
constexpr int kDeletionRequest = 123;
constexpr const char *kDefaultServiceName = "Personal Folders";

// Goes through the unsigned type so that a failing result, negative as an HRESULT, suits the %lu
// of the log lines.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// Hexadecimal text as bytes; nullopt when it is not (or odd, or longer than
// an entry id may be).
std::optional<std::string> bytesOfHex(std::string_view hex) {
    constexpr std::size_t kMaxEntryIdBytes = 128;
    // The limit is on bytes, so up to 256 digits pass.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxEntryIdBytes)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4f" gives 4 * 16 + 15 = 79. One bad digit anywhere rejects the whole text, so no
        // partial id gets out.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// The folder-table entry of a deletion request's folder text: its path
// (levels as "/" or "^"), or the same after a first level naming the store.
int deletionFolderIndex(const ExhState &state, std::string text) {
    // Paths in the folder table are compared with "^" between levels, so both spellings of a
    // request must become that one first.
    for (char &c : text)
        if (c == '/')
            c = '^';
    const std::vector<FolderEntry> &folders = state.session.folders;
    // The first pass tries the whole text, the second the text without its first level:
    // "Store/Inbox/Old" is looked up as "Store^Inbox^Old", then as "Inbox^Old". A full match
    // therefore wins, and a text of one level gets one pass only. Store roots are never returned.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t at = 0; at < folders.size(); ++at)
            if (folders[at].level != kStoreRootLevel && equalsNoCase(folders[at].path, text))
                return static_cast<int>(at);
        const std::size_t level = text.find('^');
        if (level == std::string::npos)
            break;
        text.erase(0, level + 1);
    }
    return -1;
}

// Counts the store roots up to and including the index, which relies on each root standing before
// its folders and on the stores being held in the same order. With root, A, root, B, index 3 meets
// two roots and gives slot 1. Without a root before it the result is -1, which the caller must
// check.
int storeSlotOf(const ExhState &state, int index) {
    int roots = 0;
    for (int at = 0; at <= index; ++at)
        if (state.session.folders[static_cast<std::size_t>(at)].level == kStoreRootLevel)
            ++roots;
    return roots - 1;
}

// The new message in the current target folder, tried three times with
// a wait between the attempts.
com::ComPtr<mapi::IMessage> createMessage(ExhState &state) {
    com::ComPtr<mapi::IMessage> message;
    mapi::IMAPIFolder *folder = state.session.writer.target.get();
    for (int attempt = 1; attempt <= kCreateMessageAttempts; ++attempt) {
        // Stands as the result when no target folder is open; that case runs through the same
        // attempts and waits as a failing call.
        HRESULT result = mapi::MAPI_E_NOT_FOUND;
        if (folder)
            result = folder->CreateMessage(nullptr, 0, reinterpret_cast<mapi::IMessage **>(message.receive()));
        // A success code without a message counts as a failed attempt, so callers need only test
        // the pointer.
        if (com::SUCCEEDED(result) && message)
            return message;
        message.reset();
        // No wait after the last attempt: three attempts cost two waits, 6 seconds in all.
        if (attempt == kCreateMessageAttempts)
            break;
        com_Log("QP Warning: unable to create Exchange message, error=%lu - retrying", bitsOf(result));
        platform::clock().sleepMilliseconds(kCreateMessageRetryMilliseconds);
    }
    com_Log("QP Warning: timeout on CreateMessage");
    return message;
}

// The item's size in the running PST size.
void countItem(ExhState &state, MessageRecord &record) {
    ExhContinuation &c = state.session.continuation;
    // The first item counted also brings in the size the file already had, so a PST that was not
    // empty reaches the limit sooner. The flag keeps that size from being added again.
    if (!c.started) {
        c.started = true;
        c.runningKilobytes = static_cast<unsigned long>(state.session.databaseFileSize / 1000);
    }
    int bytes = 0, attachments = 0;
    (void)com_CalcMdatSize(&record, &bytes, &attachments);
    c.runningKilobytes += itemKilobytes(bytes);
}

int pstLimit(const ExhSwitches &sw) { return sw.pstSwitch ? sw.maxPst : kDefaultMaxPstKilobytes; }

// The switch to the next continuation PST: a new logon onto the new file
// and the last mail folder opened again in it.
void switchPst(ExhState &state, MessageRecord &record) {
    ExhSession &s = state.session;
    ExhSwitches &sw = state.switches;
    // This copy, like those of the folder name, address type and tag below, is taken before Logon
    // works on the same session. The request then points at local data only, whatever Logon does
    // to the session's fields.
    ExhContinuation continuation = s.continuation;
    // Every continuation name is built from the first file's path, not from the previous one:
    // out.pst leads to out2.pst and out3.pst, never to out23.pst.
    if (continuation.firstPath.empty())
        continuation.firstPath = s.madePstPath;
    const std::string path = continuationPath(continuation.firstPath, continuation.nextNumber);
    const std::string givenPfn = sw.pfn;
    // A name other than the default gets the file's number for this logon only. It is put back
    // afterwards, so suffixes do not pile up: "Mail-2" is followed by "Mail-3", not "Mail-2-3".
    if (givenPfn != kDefaultServiceName)
        sw.pfn = givenPfn + "-" + std::to_string(continuation.nextNumber);
    // Advanced before the logon, so a number is used once even if that logon fails.
    ++continuation.nextNumber;
    com_Log("Creating new PST file (%s) at size=%lu", path.c_str(), continuation.runningKilobytes);
    const std::string folderName = s.writer.lastFolderName;
    const int adrType = s.adrType;
    const std::string tag = s.tag;
    const std::string password = platform::settings().get(kContinuationPasswordSetting, kRollOverMarker);

    char userId[kDatabaseBufferSize] = "", passwordText[kDatabaseBufferSize] = "", misc[kDatabaseBufferSize] = "";
    char database[kDatabaseBufferSize] = "", logonInfo[kLogonInfoBufferSize] = "";
    (void)copyToBuffer(userId, kRollOverMarker);
    (void)copyToBuffer(passwordText, password);
    (void)copyToBuffer(misc, kRollOverMarker);
    (void)copyToBuffer(logonInfo, kRollOverMarker);
    (void)copyToBuffer(database, path);
    LogonRequest request;
    request.userId = userId;
    request.password = passwordText;
    request.database = database;
    request.misc = misc;
    request.logonInfo = logonInfo;
    request.checkValue = 0;
    request.param = 1;
    request.reader = 0;
    request.adrType = adrType;
    request.tag = tag.c_str();
    const int logged = Logon(state, request);
    std::memset(passwordText, 0, sizeof passwordText);
    sw.pfn = givenPfn;
    // Counting restarts at zero for the new file, and started stays true so that countItem does
    // not add the database file size again. Both this and the first path are written back after
    // Logon, on failure as well as success.
    continuation.runningKilobytes = 0;
    continuation.started = true;
    s.continuation = continuation;
    s.madePstPath = continuation.firstPath;
    if (logged != LogonOk) {
        com_Log("QP Error: logon to the new PST file %s failed: %d", path.c_str(), logged);
        return;
    }
    // Logging on does not by itself give the writer a target; the folder that was last in use must
    // be opened in the new store before the next message is created.
    if (InitWrite(state, &record, folderName.c_str(), 1, FolderMail) != 0)
        com_Log("QP Error: the folder %s could not be opened in the new PST file %s", folderName.c_str(), path.c_str());
}

// The running size after one item, and the switch when it passed the limit.
void afterItem(ExhState &state, MessageRecord &record) {
    const ExhSwitches &sw = state.switches;
    ExhSession &s = state.session;
    countItem(state, record);
    const unsigned long limit = static_cast<unsigned long>(pstLimit(sw));
    if (sw.debug && sw.pstSwitch)
        com_Log("debug: MaxPst=%lu, current Pst=%lu, MaxPSTSpecified=%d, gMakePST=%d", limit,
                s.continuation.runningKilobytes, sw.pstSwitch ? 1 : 0, s.makePst ? 1 : 0);
    // Only a PST made by this session is continued. Without pstSwitch the default limit applies,
    // and only together with oldPst. The test runs after the item is stored, so a file can exceed
    // the limit by its last item; a total exactly at the limit does not switch.
    if (s.makePst && s.continuation.runningKilobytes > limit && (sw.pstSwitch || (limit != 0 && sw.oldPst)))
        switchPst(state, record);
}

int writeMail(ExhState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir) {
    const ExhSwitches &sw = state.switches;
    if (sw.debug)
        com_Log("debug: at WriteExchMsg (%s)", std::string(record::text(record.Fields.Subject)).c_str());
    // Done before a message is created, so a failure here leaves nothing behind in the target
    // folder.
    if (!sw.smime.empty()) {
        Status written = writeMimeForm(state, record, workDir, writeText);
        if (!written.ok()) {
            com_Log("QP Warning: %s, item not written", written.message().c_str());
            return WriteMsgItemFailed;
        }
    }
    // Takes the same log line and return code as a store that is really full, before any message
    // is created.
    if (sw.fakeFull) {
        com_Log("QP Error: Exchange database full, aborting conversion");
        return WriteMsgStopFolder;
    }
    com::ComPtr<mapi::IMessage> message = createMessage(state);
    if (!message)
        return WriteMsgItemFailed;
    const MailWriteResult written = WriteExchMsg(state, record, workDir, writeText, message.get());
    // Released before afterItem, which may log the session on to another store while this message
    // belongs to the present one.
    message.reset();
    if (sw.debug)
        com_Log("debug: ret from Walk_MSG: %d", written == MailWriteResult::StoreFull ? 1 : 0);
    if (written == MailWriteResult::StoreFull) {
        com_Log("QP Error: Exchange database full, aborting conversion");
        return WriteMsgStopFolder;
    }
    if (written == MailWriteResult::NotSaved)
        return WriteMsgItemFailed;
    // Reached only by saved mail, so failed items do not move the running size.
    afterItem(state, record);
    return WriteMsgWritten;
}

} // namespace

unsigned long itemKilobytes(long long bytes) {
    if (bytes < 0)
        bytes = 0;
    unsigned long kilobytes = static_cast<unsigned long>(bytes / 1000);
    // 1,500 bytes leave a rest of 500 and count as 1, while 1,501 count as 2. Zero and negative
    // sizes end up as 1, so every counted item moves the total.
    if (bytes % 1000 > 500)
        ++kilobytes;
    return kilobytes == 0 ? 1 : kilobytes;
}

std::string continuationPath(const std::string &firstPath, int number) {
    std::size_t cut = firstPath.find(".pst");
    if (cut == std::string::npos)
        cut = firstPath.find(".PST");
    // With neither ending found, the cut is npos and the whole path is kept: "box" and 2 give
    // "box2.pst". An upper-case ending comes out in lower case, "BOX.PST" as "BOX2.pst".
    return firstPath.substr(0, cut) + std::to_string(number) + ".pst";
}

void deleteRequestedMessage(ExhState &state, const MessageRecord &record) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    std::string folderText(record::text(record.Fields.Subject));
    if (state.switches.nhs)
        folderText = "Inbox/" + folderText;
    // The opened folder stays in the writer between requests, so a run of deletions from one
    // folder looks it up and opens it once. Both fields are cleared before a new lookup and set
    // only after it succeeds, so a failed request leaves no folder that a later one could match by
    // mistake.
    if (!w.deletionFolder || !equalsNoCase(folderText, w.deletionFolderText)) {
        w.deletionFolder.reset();
        w.deletionFolderText.clear();
        const int index = deletionFolderIndex(state, folderText);
        const int slot = index < 0 ? -1 : storeSlotOf(state, index);
        // Checks the slot before it is used as an index, and that a store is held there, since the
        // folder is opened through its own store.
        if (index < 0 || slot < 0 || slot >= kStoreSlots || !s.stores[static_cast<std::size_t>(slot)]) {
            com_Log("QP Warning: DeleteMsg: unable to find folder %s", folderText.c_str());
            return;
        }
        const std::string &entryId = s.folders[static_cast<std::size_t>(index)].entryId;
        com::ComPtr<com::IUnknown> object;
        ULONG type = 0;
        const HRESULT opened = s.stores[static_cast<std::size_t>(slot)]->OpenEntry(
            static_cast<ULONG>(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
            mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<com::IUnknown **>(object.receive()));
        // The type must be checked before the cast below, which is valid for a folder only. An
        // object of another type is logged as an invalid entry id, because the call itself
        // reported no error.
        if (com::FAILED(opened) || !object || type != mapi::MAPI_FOLDER) {
            com_Log("QP Warning: DeleteMsg: OpenEntry failure: %lu",
                    bitsOf(com::FAILED(opened) ? opened : mapi::MAPI_E_INVALID_ENTRYID));
            return;
        }
        w.deletionFolder = com::ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(object.detach()));
        w.deletionFolderText = folderText;
    }
    std::optional<std::string> entryId = bytesOfHex(record::text(record.Fields.UID));
    if (!entryId) {
        com_Log("QP Warning: DeleteMsg: the entry id %s is not hexadecimal",
                std::string(record::text(record.Fields.UID)).c_str());
        return;
    }
    // Points into entryId without copying, so that string must stay alive and unchanged until
    // DeleteMessages returns.
    mapi::SBinary binary{};
    binary.cb = static_cast<ULONG>(entryId->size());
    binary.lpb = reinterpret_cast<unsigned char *>(entryId->data());
    mapi::SBinaryArray list{1, &binary};
    const HRESULT deleted = w.deletionFolder->DeleteMessages(&list, 0, nullptr, 0);
    if (com::FAILED(deleted))
        com_Log("DeleteMessages: %lu", bitsOf(deleted));
}

int WriteMsg(ExhState &state, MessageRecord *record, const char *writeText, const char *workDir) {
    if (!record)
        return WriteMsgItemFailed;
    const int objectType = record::get(record->Fields.ObjectType);
    // Keep-alive records return before anything else looks at them, even if their other fields
    // would ask for a deletion.
    if (objectType == ObjectNoop)
        return WriteMsgWritten;
    // Tested before the character conversion, so the folder text and entry id are used as they
    // arrived. With d120 off, such a record is written like any other of its type.
    if (record::get(record->Fields.ConvertTo) == kDeletionRequest && state.switches.d120) {
        deleteRequestedMessage(state, *record);
        return WriteMsgWritten;
    }
    const std::string work = textOf(workDir);
    (void)com_CharConvert(record, work.c_str());
    // Each writer has its own success value, and these are mapped to the codes of this function
    // here. Only mail can return WriteMsgStopFolder; the other kinds report any failure as a
    // failed item.
    switch (objectType) {
    case ObjectMail: return writeMail(state, *record, textOf(writeText), work);
    case ObjectContact: return writeContact(state, *record, work) == 0 ? WriteMsgWritten : WriteMsgItemFailed;
    case ObjectCalendar:
        return WriteAppointment(state, *record, work) == AppointmentHandled ? WriteMsgWritten : WriteMsgItemFailed;
    case ObjectTask: return WriteTask(state, *record, work) == TaskWritten ? WriteMsgWritten : WriteMsgItemFailed;
    default: return WriteMsgWritten;
    }
    return WriteMsgItemFailed;
}

} // namespace qp::exh
