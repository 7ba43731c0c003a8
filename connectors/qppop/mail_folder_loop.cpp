// ConvertFolder of the mail-file store connector.
#include "connectors/qppop/mail_folder_loop.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/qppop/calendar_folder.h"
#include "connectors/qppop/kerio_store.h"
#include "connectors/qppop/message_files.h"
#include "connectors/qppop/mhs_message.h"
#include "connectors/qppop/session.h"
#include "connectors/qppop/utf16_message.h"
#include "connectors/qppop/vcard_folder.h"
#include "platform/directory_search.h"
#include "platform/file_times.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::qppop {

namespace {

using FilePtr = FileHandle;

// The engine's checks as this connector applies them: its own text filter
// in place of the job's filter expression, the skip-subjects list only
// inside the parser (under /LSUB), and a detach failure that stops every
// later mail folder.
class MailChecks : public connector::ItemChecks {
public:
    // Both arguments are kept by reference, so the state and the request must outlive the checks;
    // convertFolder holds them for its whole loop.
    MailChecks(StoreState &state, const ConvertRequest &request) : state_(state), request_(request) {}
    bool passesFilter(MessageRecord &record, const connector::FolderRun &run) override {
        // A null filter text becomes an empty one, which passesTextFilter lets through for every
        // record.
        return passesTextFilter(record, run.workDir, request_.filterText ? request_.filterText : "",
                                request_.filterMode, request_.filterScope);
    }
    bool skipsSubject(MessageRecord &) override { return false; }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        // The base class does the work and its result goes back unchanged. On -1 the flag is
        // raised as well: convertFolder tests it before each entry and again at the start of every
        // later mail folder.
        int result = ItemChecks::prepareAttachments(record, run);
        if (result == -1)
            state_.FatalStop = true;
        return result;
    }

private:
    StoreState &state_;
    const ConvertRequest &request_;
};

// Mode 0 ignores case; any other mode wants an exact match.
bool containsText(std::string_view text, std::string_view what, int filterMode) {
    return filterMode == 0 ? findNoCase(text, what) != std::string_view::npos
                           : text.find(what) != std::string_view::npos;
}

int attachmentParts(const MessageRecord &record) {
    int count = 0;
    // Bounded by the slot array as well as by the record's own count, so a PartCount larger than
    // the array cannot run past it.
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartAttachment)
            ++count;
    return count;
}

// A Kerio calendar or task folder: the reader of calendar files on its
// message files, with this connector's toolkit settings, recipient hook and
// notes text.
calendarfiles::CalendarFolderRequest calendarRequest(StoreState &state, const ConvertRequest &request,
                                                     const StoreFolder &folder) {
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // The toolkit state is shared with the mail loop, so the settings and the recipient hook are
    // put in place before the calendar reader is called.
    applyParserSettings(state, toolkit.settings);
    toolkit.settings.ToolkitDebug = state.switches.debug;
    toolkit.AddCalendarRecipient = calendarfiles::AddCalendarRecipient;
    // The buffer belongs to the state and is enlarged only when too small, so later folders use it
    // again. The request below carries a raw pointer into it: it must not be resized until the
    // reader has returned.
    if (state.NotesBuffer.size() < kNotesBufferSize)
        state.NotesBuffer.assign(kNotesBufferSize, '\0');
    calendarfiles::CalendarFolderRequest calendar;
    calendar.directory = folder.Directory;
    calendar.pattern = "*.eml";
    calendar.record = request.record;
    calendar.writeMsg = request.writeMsg;
    calendar.workDir = request.workDir ? request.workDir : "";
    calendar.statusCallback = request.statusCallback;
    calendar.itemLimit = state.ItemLimit;
    calendar.debug = state.switches.debug;
    calendar.logSubjects = state.switches.lsub;
    calendar.notesBuffer = state.NotesBuffer.data();
    calendar.notesBufferSize = state.NotesBuffer.size();
    calendar.utf8Flag = &state.CardsUtf8;
    return calendar;
}

// Anything but a calendar goes to the task reader, so the caller must pass only these two types.
// With 8 items out and 2 refused, itemsOut becomes 10, from which the engine takes off the 2
// again.
ConvertResult convertCalendarFiles(StoreState &state, const ConvertRequest &request, const StoreFolder &folder) {
    const calendarfiles::CalendarFolderRequest calendar = calendarRequest(state, request, folder);
    const calendarfiles::CalendarFolderResult read = folder.FolderType == FolderCalendar
                                                         ? calendarfiles::ReadCalendarFolder(calendar)
                                                         : calendarfiles::ReadTaskFolder(calendar);
    ConvertResult out;
    // The engine takes the items its writer refused off the folder's
    // count, so it is handed every entry that reached the writer.
    out.itemsOut = read.itemsOut + read.refused;
    out.attachmentsOut = read.attachmentsOut;
    return out;
}

} // namespace

bool passesTextFilter(const MessageRecord &record, const std::string &workDir, const std::string &filterText,
                      int filterMode, int filterScope) {
    // An empty filter, or one that holds a backslash followed by a capital A anywhere, passes
    // every record without looking at it.
    if (filterText.empty() || filterText.find("\\A") != std::string::npos)
        return true;
    // Part text is searched in the work directory's files, not in the record, so the parts of this
    // MessageNumber must still be there when the filter runs.
    auto inPartFile = [&](int index) {
        char context[QP_FIND_CONTEXT_BUFFER];
        const std::string path = record::partFileName(workDir, record.Fields.MessageNumber, index);
        return com_Find_String(path.c_str(), filterText.c_str(), context, filterMode) != 0;
    };
    const int parts = std::min<int>(record::get(record.Fields.PartCount), RecordPartSlots);
    // The scope is a bit set: 1 searches sender, subject, recipient names and the parts that are
    // not attachments, 2 searches attachments, and 3 does both. The record's own fields come
    // first, before any part file has to be searched.
    if (filterScope & 1) {
        if (containsText(record.Fields.SenderName, filterText, filterMode) ||
            containsText(record.Fields.Subject, filterText, filterMode))
            return true;
        for (int i = 0; i < record.Fields.RecipientCount && i < RecordRecipientSlots; ++i) {
            const RecipientRecord *recipient = record.Recipients[i];
            if (recipient && containsText(recipient->Name, filterText, filterMode))
                return true;
        }
        for (int i = 0; i < parts; ++i)
            if (record.Parts[i] && record.Parts[i]->Kind != PartAttachment && inPartFile(i))
                return true;
    }
    if (filterScope & 2)
        for (int i = 0; i < parts; ++i)
            if (record.Parts[i] && record.Parts[i]->Kind == PartAttachment && inPartFile(i))
                return true;
    // Also reached when the scope has neither bit: with scope 0, a filter that has text to find
    // rejects every record.
    return false;
}

ConvertResult convertFolder(StoreState &state, const ConvertRequest &request) {
    ConvertResult out;
    // A missing record or writer, or a folder number outside the list, gives the default result
    // with nothing converted and nothing logged.
    if (!request.record || !request.writeMsg || request.folderNumber < 0 ||
        request.folderNumber >= static_cast<int>(state.FolderList.size()))
        return out;
    // A copy, so the folder's strings stay valid even if the list in the state changes while its
    // messages are converted.
    const StoreFolder folder = state.FolderList[static_cast<std::size_t>(request.folderNumber)];
    MessageRecord &record = *request.record;
    const std::string workDir = request.workDir ? request.workDir : "";

    // The recipient cap holds per folder: MaxDList 0 means no limit, as
    // everywhere in the engine.
    if (request.maxDList > 0 && request.maxDList <= kDefaultRecipientCap)
        state.RecipientCap = request.maxDList;

    // Folders of other types leave before the FatalStop test below, so a detach failure in a mail
    // folder does not hold them back. Without a Kerio root they convert nothing and only report
    // their item count.
    if (folder.FolderType != FolderMail) {
        if (folder.FolderType == FolderContacts && !state.KerioRoot.empty())
            out = ConvertVCF(state, request, folder.Directory);
        else if ((folder.FolderType == FolderCalendar || folder.FolderType == FolderTasks) && !state.KerioRoot.empty())
            out = convertCalendarFiles(state, request, folder);
        record.Fields.FolderItemCount = folder.ItemCount;
        return out;
    }

    // ---- the mail loop ----
    if (state.FatalStop) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        return out;
    }
    const std::string folderText = folder.Directory;
    // Loaded only in Kerio mode, and then released on each way out from here on. The lookup
    // further down is made in the other modes too, on an index that was never loaded.
    KerioIndex index;
    if (state.KerioMode)
        index.load(folder.Directory);
    com_Log("Converting folder: %s", folderText.c_str());

    // MHS attachment files lie, unless /ATTACHDIR names their directory, in
    // the "IPARCEL" directory beside this folder's directory.
    std::string mhsAttachments = state.AttachmentDirectory;
    if (state.switches.mhs && mhsAttachments.empty())
        mhsAttachments = mhsParcelDirectory(folder.Directory);

    const std::string pattern = mailFilePattern(state);
    auto entries = platform::searchDirectory(folder.Directory, pattern);
    // A directory that cannot be searched and one without matching files end alike, with result 1.
    if (!entries.ok() || entries->empty()) {
        com_Log("QP Info: unable to locate any files for path %s", (folder.Directory + pattern).c_str());
        if (state.KerioMode)
            index.release();
        out.result = 1;
        return out;
    }

    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    connector::FolderRun run = connector::folderRunOf(
        request, request.workDir,
        {.folderName = folderText, .itemLimit = state.ItemLimit, .logUuid = state.switches.logUuid});
    MailChecks checks(state, request);
    connector::ItemLoop loop(run, checks);
    // One fixed name serves all UTF-16 files of the folder, so each copy overwrites the last. It
    // must stay in place until completeFromCopy has read it.
    const std::string copyPath = workDir + "ftkfile.tmp";
    int attachments = 0;

    for (const platform::DirectoryEntry &entry : *entries) {
        // MailChecks can raise FatalStop while an item is being handled; testing it here ends the
        // folder before another file is opened.
        if (loop.stopped() || state.FatalStop)
            break;
        if (state.switches.d22 && entry.name.front() == '_') {
            com_Log("debug: skipping %s", entry.name.c_str());
            continue;
        }
        if (entry.isDirectory)
            continue; // a subfolder: the folder walk lists it as a folder of its own
        if (const char *why = entrySkipReason(entry)) {
            com_Log("QP Warning: %s%s skipped: %s", folder.Directory.c_str(), entry.name.c_str(), why);
            continue;
        }
        const std::optional<std::string> path = mailFilePath(state.switches, folder.Directory, entry.name);
        if (!path) {
            com_Log("QP Info: %s%s skipped: under /OL a file whose path holds .MIM or .EMB is not read",
                    folder.Directory.c_str(), entry.name.c_str());
            continue;
        }

        // The entries passed over above never reach the loop. From here on each path must close
        // the item exactly once, with skipItem, abandonItem, dropItem or finishItem, before the
        // next entry begins.
        loop.beginItem();
        if (state.switches.debug) {
            char created[64] = "";
            com_FormatFILETIME(record::fileTime(entry.creationTicks), created);
            com_Log("debug: opening %s, file creation time is %s", path->c_str(), created);
        }
        if (state.switches.msgDate && !state.switches.d335) {
            // The file's creation time stands in for the message date, so a file out of range is
            // skipped without being opened. It serves this check only: the record is reset before
            // the message is parsed.
            record.Fields.MessageDate = record::fileTime(entry.creationTicks);
            if (com_Check_MaxMsgDate(0) == 0) {
                com_Log("debug: skipping on date range");
                loop.skipItem(StatusOutOfDateRange);
                continue;
            }
        }
        FilePtr file(std::fopen(path->c_str(), "rb"));
        if (!file) {
            com_Log("QP Warning: error %d on fopen of %s", errno, path->c_str());
            loop.abandonItem();
            continue;
        }
        std::fseek(file.get(), 0, SEEK_END);
        const long size = std::ftell(file.get());
        std::fseek(file.get(), 0, SEEK_SET);
        // Covers a failed ftell as well, which returns -1.
        if (size <= 0) {
            com_Log("QP Info: zero length file %s skipped", path->c_str());
            loop.dropItem();
            continue;
        }

        // Applied afresh for each file, because the UTF-16 branch below changes settings that the
        // next file must not inherit.
        applyParserSettings(state, toolkit.settings);
        toolkit.settings.MailFilePath = *path;
        skipLeadingBytes(state.switches, file.get());
        const bool utf16 = startsWithUtf16Mark(file.get());
        if (utf16) {
            // Decoded, not narrowed byte by byte: the copy is UTF-8 and is read as such.
            Status copied = writeUtf8Copy(*path, copyPath);
            if (!copied.ok()) {
                com_Log("QP Warning: %s", copied.message().c_str());
                loop.dropItem();
                continue;
            }
            // From here the handle reads the UTF-8 copy, so the binary test and the parser never
            // see the UTF-16 bytes. The path still names the original, which the index lookup and
            // the modification time need.
            file.reset(std::fopen(copyPath.c_str(), "rb"));
            if (!file) {
                com_Log("QP Warning: error %d on fopen of %s", errno, copyPath.c_str());
                loop.dropItem();
                continue;
            }
            state.Utf16FileSeen = true;
            toolkit.settings.KeepTextOutsideParts = true;
            toolkit.settings.DefaultCharset = "utf-8";
        }
        if (state.switches.d85 && !seekReturnPath(file.get())) {
            com_Log("QP Warning: Unable to find start of message");
            loop.abandonItem();
            continue;
        }

        // An MHS file is known by its first byte, which its reader tests.
        if (!state.switches.mhs && looksBinary(file.get())) {
            com_Log("QP Warning: %s is not a message file; skipped", path->c_str());
            loop.dropItem();
            continue;
        }

        // One record serves every file, so it is cleared before each parse; otherwise fields of
        // the previous message could show up in this one.
        com_ResetObject(&record);
        char empty[1] = "";
        // Both readers return 0 for a message that was read; the result is tested only after the
        // record has been completed below.
        const int parsed =
            state.switches.mhs
                ? ReadMhsMessage(file.get(), record, {workDir, mhsAttachments, state.RecipientCap, *path})
                : toolkit::Parse_RFC822_Msg(file.get(), &record, workDir.c_str(), empty, 1);
        file.reset();
        if (utf16) {
            const FILETIME date = record.Fields.MessageDate;
            // The parser stands in the current time for a message without a
            // date (DateDefaulted): that is no usable date either.
            const bool dateWasNull = com_DateIsNull(&date) != 0 || record.Fields.DateDefaulted != 0;
            // Attachment names found in the copy are looked up beside the original message, unless
            // a directory was given for them.
            const std::string folderOfNames =
                state.AttachmentDirectory.empty() ? folder.Directory : state.AttachmentDirectory;
            (void)completeFromCopy(record, copyPath, dateWasNull, folderOfNames, workDir);
        }
        // Must follow the reset and the parse, since the flags are written into the same record.
        // The lookup goes by the original path, not the copy's.
        const IndexState flags = index.lookup(*path);
        record.Fields.MsgUnRead = flags.MsgUnRead;
        record.Fields.FlagStatus = flags.FlagStatus;
        if (state.switches.d218)
            record::setText(record.Fields.ItemFileName, nameWithoutExtension(entry.name));

        if (parsed != 0) {
            com_Log("QP Info: file %s skipped", path->c_str());
            loop.dropItem();
            continue;
        }
        // A message without a usable date takes its file's modification
        // time: it stays the same from run to run, as the current time does
        // not. DateDefaulted stays set, so the date is not taken for the
        // message's own.
        if (record.Fields.DateDefaulted != 0) {
            Result<std::uint64_t> modified = platform::fileLastWriteTicks(*path);
            // If the modification time cannot be read, the current time set by the parser stays.
            if (modified.ok())
                record.Fields.MessageDate = record::fileTime(modified.value());
        }
        // Counted before finishItem, so the total does not depend on what the loop then does with
        // the message.
        attachments += attachmentParts(record);
        record.Fields.ObjectType = ObjectMail;
        loop.finishItem();
    }
    // Logged once after the loop, also when it stopped early, but not for a folder that returned
    // above without entering it.
    if (state.switches.logUuid)
        com_Log("[UUID:END]");

    out.itemsOut = loop.itemsOut();
    out.attachmentsOut = attachments;
    out.result = loop.result();
    // Set only now, because the record was reset for each message; a value stored before the loop
    // would not last.
    record.Fields.FolderItemCount = folder.ItemCount;
    if (state.KerioMode)
        index.release();
    return out;
}

} // namespace qp::qppop
