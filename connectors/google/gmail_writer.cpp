// The Gmail writer.
#include "connectors/google/gmail_writer.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/google/calendar_writer.h"
#include "connectors/google/composer_settings.h"
#include "connectors/google/contacts_writer.h"
#include "connectors/google/drive_target.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/google/target_label.h"
#include "connectors/google/tasks_writer.h"
#include "connectors/google/thread_map.h"
#include "connectors/google/upload_body.h"
#include "connectors/google/upload_note.h"
#include "connectors/kit/retry_wait.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"
#include "toolkit/toolkit_state.h"

namespace qp::google {

namespace {

// Bounds the posts of one round in upload(). judge() can ask for one further round, so a message
// is posted at most ten times.
constexpr int kUploadAttempts = 5;
// Compared with gThrottleCount, which lives in the writer state and so adds up over messages. A
// stored message sets it back to 0, other failures leave it as it is.
constexpr int kThrottleLimit = 10;
constexpr int kNotFoundWaitMs = 2000;
constexpr std::size_t kAnswerReadLimit = 1024;

// Two digits for a byte, high half first: 0x3A gives "3a". The loop variable is unsigned so that a
// byte from 0x80 up shifts to an index of 8 to 15, not to a negative one.
std::string digestHex(const ItemFields &fields) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : fields.ItemDigest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string debugFolder(const GoogleState &state) {
    // Nothing is put between gLogDir and "debug/", so gLogDir has to end with its own separator.
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/";
}

// `what` names the copy in the log line: "input RFC file", "input RAW
// file", "error response".
void debugCopy(const GoogleState &state, const std::string &from, const char *prefix, int itemNumber,
               const char *what) {
    if (!state.switches.gMailDebug)
        return;
    const std::string to = debugFolder(state) + prefix + std::to_string(itemNumber) + ".tmp";
    std::error_code ignored;
    // This overload reports a failed copy through `ignored` instead of an exception, so a debug
    // copy that cannot be made does not change the item's result.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ignored);
    com_Log("debug: saved %s %s", what, to.c_str());
}

// The first part file the record names that is not there; empty when all are.
std::string missingPartFile(const MessageRecord &record, const std::string &workDir) {
    // PartCount comes from the record; the clamp keeps the index inside the slots of Parts
    // whatever number stands there.
    const int count = std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots);
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Size == 0)
            continue;
        // detach() has run by now. A part that became a Drive link is passed over here, while a
        // large-attachment part whose upload failed has been turned into an attachment and is
        // looked for.
        if (part->Kind != PartText && part->Kind != PartHtml && part->Kind != PartAttachment)
            continue;
        const std::string path = record::partFileName(workDir, record.Fields.MessageNumber, i);
        std::error_code error;
        // On an error `exists` answers false, so a path that cannot be examined counts as missing
        // too.
        if (!std::filesystem::exists(path, error))
            return path;
    }
    return {};
}

// Gives -1 when the size cannot be had, which compose() can tell from an empty file's 0.
long long fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

// The "threadId" of the first bytes of the answer file.
std::string answerThreadId(const std::string &answerPath) {
    FileHandle file = openFile(answerPath, "rb");
    if (!file)
        return {};
    // One byte more than is read: fread adds no terminator, and cJSON_Parse needs a terminated
    // text.
    char buffer[kAnswerReadLimit + 1];
    const std::size_t got = std::fread(buffer, 1, kAnswerReadLimit, file.get());
    buffer[got] = '\0';
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> answer(cJSON_Parse(buffer), cJSON_Delete);
    std::string threadId;
    (void)GetJsonString(threadId, "threadId", 250, answer.get());
    return threadId;
}

// One message of the mail path, from its Message-ID to its result.
class MailUpload {
public:
    // `state`, `record`, `pattern` and `workDir` are kept as references, so they must outlive the
    // object; writeItem() uses it within one expression. File names are appended to workDir
    // directly, so it has to end with a separator.
    MailUpload(GoogleState &state, MessageRecord &record, const std::string &pattern, const std::string &workDir,
               int itemNumber)
        : state_(state), s_(state.switches), record_(record), pattern_(pattern), workDir_(workDir),
          itemNumber_(itemNumber), messagePath_(workDir + "inrfc.tmp"), bodyPath_(workDir + "rawdata.tmp"),
          answerPath_(s_.gGroupsMode ? workDir + "output.dat" : messagePath_) {}

    int run();

private:
    void chooseMessageId();
    int warn(const std::string &why);
    void takeEarlierDriveFiles();
    int settleStrayUpload();
    void writeNote();
    bool isDetached(const PartRecord &part) const;
    std::string driveFileOf(int index, const PartRecord &part);
    void detach();
    void keepDriveFiles();
    int compose();
    int upload();
    std::string uploadUrl() const;
    int judge(int status, bool &again, bool &retried);
    void keepThread(bool threadSent);
    void removeWorkFiles();

    GoogleState &state_;
    const GoogleSwitches &s_;
    MessageRecord &record_;
    const std::string &pattern_;
    const std::string &workDir_;
    const int itemNumber_;
    // answerPath_ is built from s_ and messagePath_. Members are initialised in the order of their
    // declaration, so both must stay declared ahead of it.
    const std::string messagePath_, bodyPath_, answerPath_;
    std::string messageId_; // bare, as Gmail's search takes it
    std::string subject_;
    std::vector<DriveNote> earlierDrive_; // the attachments an earlier run sent to Drive
    std::vector<DriveNote> drive_;        // this message's attachments on Drive, as noted
    bool noteWritten_ = false;            // the note names this message as it stands
};

// Has to run before the other steps: the notes, the lookup in Gmail and the log lines all go by
// messageId_.
void MailUpload::chooseMessageId() {
    ItemFields &f = record_.Fields;
    std::string id(record::text(f.MessageId));
    if (id.empty()) {
        // Under /DEDUP the engine's check has set the digest and the
        // composer writes it; otherwise the writer makes it here.
        if (!s_.gDedup) {
            (void)com_MsgIsDuplicate(&record_, workDir_.c_str(), DuplicateDigestOnly, "Dummy Folder Name");
            (void)record::setText(f.MessageId, digestHex(f));
        }
        id = digestHex(f);
    }
    messageId_ = bareMessageId(id);
    subject_ = std::string(record::text(f.Subject));
}

// Logs and hands back the item's result in one go, so a failing step can end with `return
// warn(...)`.
int MailUpload::warn(const std::string &why) {
    com_Log("QP Warning: message <%s> '%s' not stored: %s", messageId_.c_str(), subject_.c_str(), why.c_str());
    return WriteMsgItemFailed;
}

// The attachments that a stopped run sent to Drive for this message.
void MailUpload::takeEarlierDriveFiles() {
    // Must come before settleStrayUpload(), which takes the matching note off the list; the Drive
    // files named in it would then be unknown and sent again. If several notes match, the last one
    // counts.
    for (const UploadNote &note : state_.writer.strayUploads)
        if (note.messageId == messageId_ && note.labelId == state_.writer.gLabelId)
            earlierDrive_ = note.driveFiles;
}

// The note: the settled-not uploads of earlier runs and this message with
// its attachments on Drive.
void MailUpload::writeNote() {
    // Groups mode has no label in which a message could be looked up, so no note is made for it.
    if (s_.gGroupsMode)
        return;
    // Works on a copy. The writer's own list does not get this message unless it fails with files
    // on Drive, see keepDriveFiles().
    std::vector<UploadNote> notes = state_.writer.strayUploads;
    notes.push_back({state_.writer.gLabelId, messageId_, drive_});
    const std::string notePath = uploadNotePath(state_);
    // A failed write leaves noteWritten_ false, so upload() tries once more before it sends.
    noteWritten_ = writeUploadNotes(notePath, notes);
    if (!noteWritten_)
        com_Log("QP Warning: the upload note %s cannot be written", notePath.c_str());
}

// A note of an earlier run names this message: Gmail may hold it already.
// -1 when the message is to be sent, else the item's result.
int MailUpload::settleStrayUpload() {
    std::vector<UploadNote> &stray = state_.writer.strayUploads;
    // Message and label must both match: the same message under another label is an upload of its
    // own.
    const auto found = std::find_if(stray.begin(), stray.end(), [&](const UploadNote &note) {
        return note.messageId == messageId_ && note.labelId == state_.writer.gLabelId;
    });
    if (found == stray.end())
        return -1;
    const HeldInLabel held = messageHeldInLabel(state_, state_.writer.gLabelId, messageId_);
    // Sending now could store the message twice. The note stays in the list, so a later run can
    // ask Gmail again.
    if (held == HeldInLabel::Unknown)
        return warn("an earlier run's upload of it may have arrived, and Gmail did not say whether it did");
    // The note is settled by either answer. If Gmail does not hold the message, writeNote() adds a
    // new one before it is sent, and its Drive files are already in earlierDrive_.
    stray.erase(found);
    (void)writeUploadNotes(uploadNotePath(state_), stray);
    if (held == HeldInLabel::Yes) {
        com_Log("QP Info: message <%s> arrived in an earlier run, it is not sent again", messageId_.c_str());
        // run() returns at once on this result and does not reach compose(), so the part files are
        // cleared here.
        com_RemovePartFiles(&record_, workDir_.c_str());
        return 0;
    }
    return -1;
}

// Parts that go to Drive: every large-attachment part, and attachments of
// more than gDetachSize kilobytes.
bool MailUpload::isDetached(const PartRecord &part) const {
    if (part.Kind == PartUpload)
        return true;
    // The division drops the rest, so a part has to reach the next whole kilobyte. With
    // gDetachSize 100, a part of 103,423 bytes gives 100 and stays, one of 103,424 bytes gives 101
    // and goes to Drive.
    return part.Kind == PartAttachment && static_cast<long long>(part.Size / 1024) > s_.gDetachSize;
}

// The Drive file of part `index`: the one an earlier run uploaded, else a
// new upload. "" when it could not be uploaded.
std::string MailUpload::driveFileOf(int index, const PartRecord &part) {
    const std::string name(record::text(part.Name));
    const long long size = part.Size;
    // The size is compared along with the index, so a part that now has another size is uploaded
    // anew.
    const auto earlier = std::find_if(earlierDrive_.begin(), earlierDrive_.end(),
                                      [&](const DriveNote &note) { return note.part == index && note.size == size; });
    if (earlier != earlierDrive_.end()) {
        // An upload whose answer the stopped run never saw may have arrived.
        const std::string id = earlier->fileId.empty() ? findUploadedFile(state_, name, size) : earlier->fileId;
        if (!id.empty()) {
            com_Log("QP Info: attachment %s was uploaded to Google Drive by an earlier run, id=%s", name.c_str(),
                    id.c_str());
            // Noted again for this run, because settleStrayUpload() may have removed the earlier
            // note. If the run stops before the message is stored, the next one still finds the
            // file.
            drive_.push_back({index, size, id});
            writeNote();
            return id;
        }
    }
    // The entry is noted with an empty id before the upload starts. A run stopped in between
    // leaves that trace, and the next run then searches Drive by name and size.
    drive_.push_back({index, size, ""});
    writeNote();
    std::string id, mimeType;
    if (!UploadToDrive(state_, record_, index, id, mimeType, workDir_)) {
        // The failed upload is the last entry. It leaves the note, so that a later run does not
        // look for a file on its account.
        drive_.pop_back();
        writeNote();
        return {};
    }
    // With the id in the note, a later run can link the file without searching for it.
    drive_.back().fileId = id;
    writeNote();
    return id;
}

// Attachments above the threshold go to Drive; each uploaded one becomes a
// link to its file. One that cannot be uploaded stays in the message.
void MailUpload::detach() {
    if (!s_.gDetach)
        return;
    const int count = std::clamp<int>(record::get(record_.Fields.PartCount), 0, RecordPartSlots);
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part || !isDetached(*part))
            continue;
        const std::string id = driveFileOf(i, *part);
        if (id.empty()) {
            // The composer writes attachments only: a large-attachment part
            // left as it was would be lost.
            part->Kind = PartAttachment;
            continue;
        }
        // The new kind and the id in ContentId are what compose() works from. missingPartFile() no
        // longer asks for the part's file, and the attachment's bytes do not count towards the
        // size limit.
        part->Kind = PartCloudLink;
        (void)record::setText(part->ContentId, id);
        if (s_.gDebug)
            com_Log("debug: Attachment %s uploaded to Google drive, id=%s",
                    std::string(record::text(part->Name)).c_str(), id.c_str());
    }
}

// A message that was not stored keeps its Drive files in the note, for
// the run that sends it again.
void MailUpload::keepDriveFiles() {
    if (s_.gGroupsMode || drive_.empty())
        return;
    // Called after upload() has written the note without this message. Once in the writer's list,
    // the Drive files are part of the notes written for later messages too.
    std::vector<UploadNote> &stray = state_.writer.strayUploads;
    stray.push_back({state_.writer.gLabelId, messageId_, drive_});
    (void)writeUploadNotes(uploadNotePath(state_), stray);
}

// "inrfc.tmp" from the record. 0 or the item's result.
int MailUpload::compose() {
    // Checked before the work file is opened: a message with a missing part fails as a whole and
    // is not sent incomplete.
    if (const std::string missing = missingPartFile(record_, workDir_); !missing.empty())
        return warn("its part file " + missing + " is missing");
    FileHandle file = openFile(messagePath_, "wb");
    if (!file)
        return warn("the work file " + messagePath_ + " cannot be made");
    applyComposerSettings(state_);
    const std::string seed = std::string(MigratedMarkerBoundary) + "/00";
    (void)toolkit::writeMessage(toolkit::toolkitState(), record_, file.get(), seed, workDir_, pattern_);
    // Buffered bytes may reach the disk as late as the close, so a full disk can show up here
    // first.
    if (!closeWritten(file))
        return warn("the work file " + messagePath_ + " cannot be written");
    const long long size = fileSize(messagePath_);
    // Measured on the composed message, after detach() has moved large attachments out. Exactly
    // 52,428,800 bytes still pass for Gmail, one byte more fails the item.
    const long long limit = s_.gGroupsMode ? kGroupMessageLimit : kGmailMessageLimit;
    if (size < 0)
        return warn("the work file " + messagePath_ + " cannot be reopened");
    if (size > limit)
        return warn("it is " + std::to_string(size) + " bytes, over the " + std::to_string(limit) +
                    " bytes the target takes");
    // The copy has to be taken here: for Gmail, upload() removes this file before it sends.
    debugCopy(state_, messagePath_, "rfc_in", itemNumber_, "input RFC file");
    return 0;
}

std::string MailUpload::uploadUrl() const {
    if (s_.gGroupsMode)
        return googleUrl(GoogleHost::Groups,
                         "upload/groups/v1/groups/" + urlEscaped(s_.gGroupAddress) + "/archive?uploadType=media");
    // With internalDateSource=dateHeader Gmail dates the message by its own Date header and not by
    // the time of the upload.
    return googleUrl(GoogleHost::Apis, "upload/gmail/v1/users/" + urlEscaped(state_.logon.gUser) +
                                           "/messages?uploadType=multipart&internalDateSource=dateHeader" +
                                           (s_.gD344 ? "&deleted=true" : ""));
}

// The result of a completed upload (Algorithm 7's table); `again` asks
// for one more request.
int MailUpload::judge(int status, bool &again, bool &retried) {
    // A return of 0 means stored only while `again` is false; with `again` set, upload() goes
    // round once more and the 0 is replaced.
    again = false;
    int &throttled = state_.writer.gThrottleCount;
    if (status == 200) {
        throttled = 0;
        return 0;
    }
    // `retried` belongs to upload() and is shared with the 404 case below, so a message gets one
    // extra round in total. A 404 after a renewed token is therefore final.
    if ((status == 401 || status == 400) && !retried) {
        retried = again = true;
        renewTokenNow(state_, "3");
        return 0;
    }
    if (status == 404 && !retried) {
        retried = again = true;
        com_Log("QP Info: http 404 found, retrying");
        if (s_.gCurlDebug)
            com_Log("debug: failed url: %s", uploadUrl().c_str());
        connector::sleepOnClock(kNotFoundWaitMs);
        return 0;
    }
    debugCopy(state_, answerPath_, "error_in", itemNumber_, "error response");
    // The short circuit counts a 429 and no other status. The first nine fall through and cost one
    // item apiece; the tenth without a stored message in between ends the folder.
    if (status == 429 && ++throttled >= kThrottleLimit) {
        com_Log("QP Error: too many throttling errors, aborting migration");
        return WriteMsgStopFolder;
    }
    // A 403 gives up the folder at once, whereas the statuses handled below cost this item alone.
    if (status == 403) {
        com_Log("QP Error: unable to store message, http response=%d", status);
        LogGoogleErrors(state_);
        return WriteMsgStopFolder;
    }
    com_Log("QP Warning: unable to store message, http response=%d", status);
    com_Log("QP Info: message <%s> '%s' was not stored", messageId_.c_str(), subject_.c_str());
    return WriteMsgItemFailed;
}

// /D320: the answer's thread for the conversation's later messages.
void MailUpload::keepThread(bool threadSent) {
    // If a thread was sent along, it came from the map, which needs no second entry for the same
    // conversation.
    if (!s_.gThreadSync || threadSent)
        return;
    const std::string key(record::text(record_.Fields.ConversationIndex));
    // Reads the answer file, so this has to happen before removeWorkFiles().
    const std::string threadId = answerThreadId(answerPath_);
    if (!key.empty() && !threadId.empty())
        (void)state_.writer.threads.append(key, threadId);
}

int MailUpload::upload() {
    MailWriterState &w = state_.writer;
    // Stays as it is in Groups mode, where the bare message is posted. That is why the answer goes
    // to "output.dat" there: it must not overwrite the body.
    std::string bodyPath = messagePath_;
    bool threadSent = false;
    if (!s_.gGroupsMode) {
        UploadMetadata metadata;
        const std::string key(record::text(record_.Fields.ConversationIndex));
        if (s_.gThreadSync && !key.empty())
            if (const std::string *threadId = w.threads.find(key)) {
                metadata.threadId = *threadId;
                threadSent = true;
            }
        if (record_.Fields.MsgUnRead != 0)
            metadata.labelIds.push_back("UNREAD");
        // Either condition is enough for both labels. An unread message with Importance 2 gets
        // UNREAD, STARRED, IMPORTANT and the folder's label.
        if (record_.Fields.Importance == 2 || record_.Fields.FlagStatus != 0) {
            metadata.labelIds.push_back("STARRED");
            metadata.labelIds.push_back("IMPORTANT");
        }
        // run() has already turned away an empty gLabelId outside Groups mode.
        metadata.labelIds.push_back(w.gLabelId);
        // The body must be complete before the composed message, its source, is removed below.
        if (!writeUploadBody(messagePath_, bodyPath_, metadata))
            return warn("the work file " + bodyPath_ + " cannot be made");
        bodyPath = bodyPath_;
        // The answer goes into a new "inrfc.tmp": truncating the composed
        // message would make ext4 write it to disk, and removing the answer
        // afterwards would wait for that write.
        (void)std::remove(messagePath_.c_str());
    }
    debugCopy(state_, bodyPath, "raw_in", itemNumber_, "input RAW file");
    // The note first: from here on the message may arrive whatever happens.
    const std::string notePath = uploadNotePath(state_);
    if (s_.gGroupsMode)
        (void)writeUploadNotes(notePath, w.strayUploads);
    else if (!noteWritten_) // the detaching step wrote it as it stands
        writeNote();
    // Declared outside the loop, so that the single retry judge() grants holds for the whole
    // message.
    bool retried = false;
    int result = 0;
    // Two loops: the inner one repeats a post that did not complete, the outer one goes round
    // again when judge() asks for it after a completed one.
    for (bool again = true; again;) {
        if (s_.gGroupsMode)
            com_Log("debug: uploading to Google Group");
        int completed = 0;
        for (int attempt = 1; attempt <= kUploadAttempts && !completed; ++attempt) {
            completed = DoPostFile(state_, uploadUrl(), bodyPath, answerPath_, 1, false);
            // A completed post ends the loop through its condition. In Groups mode an incomplete
            // one goes straight to the next attempt, as there is no label to search.
            if (completed || s_.gGroupsMode)
                continue;
            // The answer is lost, not necessarily the message.
            const HeldInLabel held = messageHeldInLabel(state_, w.gLabelId, messageId_);
            if (held == HeldInLabel::Yes) {
                com_Log("QP Info: message <%s> arrived though its answer was lost", messageId_.c_str());
                // The message is stored, so the throttle count starts afresh as after a 200. There
                // is no answer to take a thread from, hence the return without keepThread().
                w.gThrottleCount = 0;
                (void)writeUploadNotes(notePath, w.strayUploads);
                return 0;
            }
            // Another post could store the message a second time, so the attempts end and the item
            // fails below.
            if (held == HeldInLabel::Unknown)
                break;
        }
        if (!completed) {
            com_Log("QP Warning: unable to store message, http response=%d", 0);
            result = warn("its upload did not complete");
            // Needed because `again` is still true here; without the break the outer loop would
            // start over.
            break;
        }
        result = judge(state_.transport.gResponse, again, retried);
    }
    // The note is then written without this message. For a failed one, run() puts its Drive files
    // back afterwards through keepDriveFiles().
    if (result == 0)
        keepThread(threadSent);
    (void)writeUploadNotes(notePath, w.strayUploads);
    return result;
}

// Outside Groups mode the answer and the message share one path, so the last removal finds
// nothing; the results are ignored for that reason too.
void MailUpload::removeWorkFiles() {
    (void)std::remove(bodyPath_.c_str());
    (void)std::remove(answerPath_.c_str());
    (void)std::remove(messagePath_.c_str());
}

// The order matters: detach() changes the part kinds that compose() reads, keepDriveFiles() adds
// to the note that upload() has just rewritten, and the work files go last because upload() still
// reads the answer. A message settled from an earlier run skips all of this.
int MailUpload::run() {
    MailWriterState &w = state_.writer;
    // The items of a mail folder share this label, so without it the whole folder is given up, not
    // just one item.
    if (w.gLabelId.empty() && !s_.gGroupsMode)
        return WriteMsgStopFolder;
    chooseMessageId();
    if (!s_.gGroupsMode) {
        takeEarlierDriveFiles();
        if (const int settled = settleStrayUpload(); settled >= 0)
            return settled;
    }
    detach();
    int result = compose();
    if (result == 0)
        result = upload();
    if (result != 0)
        keepDriveFiles();
    removeWorkFiles();
    return result;
}

} // namespace

int initWrite(GoogleState &state, MessageRecord *record, const std::string &folderName, int folderType) {
    TransportState &t = state.transport;
    // The state owns the header list. The one of the previous folder is freed before a new list is
    // begun from null; on the first call there may be none, which curl accepts.
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    if (state.logon.gDriveMode)
        return CreateDriveFolderPath(state, folderName,
                                     record ? std::string(record::text(record->Fields.GroupFolder)) : std::string());
    if (state.switches.gGroupsMode)
        return 0;
    // Types 1 to 3 have writers of their own and leave here; any other type is treated as mail.
    switch (folderType) {
    case 1: return InitConvertContact(state, state.logon.gWorkDir);
    case 2: return InitConvertCalFolder(state, state.logon.gWorkDir, folderName);
    case 3: return InitConvertTask(state, state.logon.gWorkDir);
    default: break;
    }
    MailWriterState &w = state.writer;
    // Read once for a logon, at the first mail folder. Afterwards the list in memory leads, and
    // the file is rewritten from it; the logoff hook resets the flag.
    if (!w.notesRead) {
        w.strayUploads = readUploadNotes(uploadNotePath(state));
        w.notesRead = true;
        if (!w.strayUploads.empty())
            com_Log("QP Info: %zu upload(s) of an earlier run may have arrived; they are looked up before sending",
                    w.strayUploads.size());
    }
    const std::string groupFolder = record ? std::string(record::text(record->Fields.GroupFolder)) : std::string();
    // The result is 0 whatever comes of the label. If gLabelId is left empty, MailUpload::run()
    // stops the folder at its first message.
    prepareTargetLabel(state, folderName, groupFolder);
    return 0;
}

int writeItem(GoogleState &state, MessageRecord *record, const std::string &pattern, const std::string &workDir,
              int itemNumber) {
    const GoogleSwitches &s = state.switches;
    // The pause and the token check come before the record is looked at, so they also apply to
    // items that turn out to need no request.
    if (s.gSleepMs > 0)
        connector::sleepOnClock(s.gSleepMs);
    (void)renewTokenIfDue(state, "2");
    if (!record)
        return WriteMsgItemFailed;
    const int objectType = record->Fields.ObjectType;
    if (objectType == ObjectNoop)
        return 0;
    // Tested ahead of the object types, so that in Drive mode contacts, calendar entries and tasks
    // take this way as well.
    if (state.logon.gDriveMode)
        return WriteDriveFiles(state, *record, workDir);
    if (objectType == 1)
        return WriteContact(state, *record, workDir);
    if (objectType == 2)
        return WriteCalendarEvent(state, *record, workDir);
    if (objectType == 3)
        return WriteTask(state, *record, workDir);
    return MailUpload(state, *record, pattern, workDir, itemNumber).run();
}

int closeWrite(GoogleState &state, int folderType) {
    if (state.switches.gDebug) {
        com_Log("debug: at CloseWrite (qpggl), FolderType=%d", folderType);
        com_Log("debug: end CloseWrite (qpggl)");
    }
    // The contacts writer is closed only if it is open; the task writer below is closed without
    // such a test.
    if (folderType == 1 && state.contactsWriter.open)
        (void)CloseConvertContact(state);
    if (folderType == 3)
        (void)CloseConvertTask(state);
    // For tasks this comes after the close above; calendar folders have no close step here and
    // just free the buffer.
    if (folderType == 2 || folderType == 3)
        (void)FreeNotesBuffer(state);
    return 0;
}

// The hooks capture nothing and work on the state they are called with.
void installMailWriterHooks(GoogleState &state) {
    LogonHooks &hooks = state.hooks;
    hooks.readThreadFile = [](GoogleState &s) {
        // A negative count is neither logged nor reported: the logon goes on without earlier
        // threads.
        const int read = readThreadFile(s.writer.threads, s.switches.gThreadFile);
        if (read >= 0)
            com_Log("Read %d thread sync entries", read);
        return 0;
    };
    hooks.writeThreadFile = [](GoogleState &s) {
        ThreadMap &threads = s.writer.threads;
        // The rest of the writer's state goes with the logon too.
        std::vector<UploadNote>().swap(s.writer.strayUploads);
        // Makes the first mail folder of the next logon read the upload notes from the file again.
        s.writer.notesRead = false;
        s.writer.gLabelId.clear();
        s.writer.gThrottleCount = 0;
        s.calendarWriter.notes.clear();
        s.calendarWriter.strays.clear();
        s.calendarWriter.notesRead = false;
        s.tasksWriter = TaskWriterState();
        // Returning here keeps an existing thread file from being replaced by an empty one. The
        // resets above must stay ahead of this return.
        if (threads.size() == 0)
            return 0;
        if (!s.switches.gThreadFile.empty() && !writeThreadFile(threads, s.switches.gThreadFile))
            com_Log("QP Warning: the thread file %s cannot be written", s.switches.gThreadFile.c_str());
        com_Log("%zu threads created", threads.size());
        // The map is emptied even if the file could not be written, so no thread passes into the
        // next logon.
        threads.clear();
        return 0;
    };
}

} // namespace qp::google
