/*
 * Carries one item at a time from parsed text to the writer, using the single record that the
 * request points to. While an item is read, its notes and attachment names gather in public
 * members; storeNotes and endAttachment move them into the record and the work folder. At the
 * item's end the caller runs isDuplicate, then prepareAttachments, then write, each only if the
 * step before allows it. report closes the item whatever the outcome, and its result tells the
 * caller whether to go on.
 */
#include "connectors/imap/worldclient_items.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/imap/worldclient_xml.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::imap {

// Resets the request's record at once, so anything the caller had put in it beforehand is lost.
WorldClientItems::WorldClientItems(const WorldClientRequest &request, std::string folder)
    : request_(request), folder_(std::move(folder)), utf8_(request.utf8) {
    (void)com_ResetObject(request_.record);
}

std::string WorldClientItems::fileName() const {
    std::string name = std::filesystem::path(request_.path).filename().string();
    // The extension is matched in any letter case and is four characters long: "AddrBook.MRK"
    // gives "AddrBook".
    if (endsWithNoCase(name, ".mrk"))
        name.resize(name.size() - 4);
    return name;
}

// Only ever switches UTF-8 on, so a request that asked for it keeps it whatever the file says.
void WorldClientItems::noteEncoding(std::string_view line) {
    if (findNoCase(line, "encoding=\"utf-8\"") != std::string_view::npos)
        utf8_ = true;
}

std::string WorldClientItems::text(std::string_view line, std::size_t limit, std::FILE *file) const {
    return ReadXmlElementText(line, limit, file, utf8_);
}

void WorldClientItems::storeNotes() {
    // The engine's notes writer takes a buffer it may write CR LF into.
    std::vector<char> buffer(notes.begin(), notes.end());
    // Adds a terminating zero and keeps at least three bytes, enough for CR LF and the zero: empty
    // notes give 3 bytes, five characters give 6.
    buffer.resize(std::max<std::size_t>(buffer.size() + 1, 3), '\0');
    if (com_WriteNotes(request_.record, buffer.data(), request_.workDir.c_str()) == 0)
        com_Log("QP Warning: the notes of an item of %s could not be stored", request_.path.c_str());
    notes.clear();
}

void WorldClientItems::endAttachment() {
    const std::string local = attachmentFile;
    // Without a display name the local file name serves. Both members are emptied before the
    // checks below, so an attachment left out cannot lend its names to the next.
    std::string name = attachmentName.empty() ? local : attachmentName;
    attachmentName.clear();
    attachmentFile.clear();
    if (local.empty())
        return;
    // The file's own text names the attachment's file: only a name inside
    // the attachments folder is taken.
    if (local.find('/') != std::string::npos || local.find('\\') != std::string::npos ||
        local.find("..") != std::string::npos) {
        com_Log("QP Warning: attachment %s of %s left out: its file %s is not inside the _attachments folder",
                name.c_str(), request_.path.c_str(), local.c_str());
        return;
    }
    const std::string folder = std::filesystem::path(request_.path).parent_path().string();
    // The slash is added only after a real folder; with a bare file name it would make the path
    // start at the root.
    const std::string source = (folder.empty() ? std::string() : folder + "/") + "_attachments/" + local;
    // Opened only to test that it can be read; the temporary handle is gone before the copy
    // starts.
    if (!openFile(source, "rb")) {
        com_Log("QP Warning: attachment %s of %s left out: %s cannot be read", name.c_str(), request_.path.c_str(),
                source.c_str());
        return;
    }
    MessageRecord &item = *request_.record;
    // Taken before the allocation: the new part sits at the old count, and PartCount is raised
    // only once the part is filled in.
    const int index = item.Fields.PartCount;
    if (com_AllocPart(&item) == 0) {
        com_Log("QP Warning: attachment %s of %s left out: the item holds the most parts it can", name.c_str(),
                request_.path.c_str());
        return;
    }
    PartRecord &part = *item.Parts[index];
    record::setText(part.Name, name);
    part.Kind = PartAttachment;
    const std::string target = record::partFileName(request_.workDir, item.Fields.MessageNumber, index);
    const long copied = com_fcopy(source.c_str(), target.c_str());
    if (copied < 0) {
        com_Log("QP Warning: attachment %s of %s left out: %s could not be copied", name.c_str(), request_.path.c_str(),
                source.c_str());
        std::remove(target.c_str());
        // Counted, so the engine frees it, and dropped from the output.
        part.Kind = PartRemoved;
        item.Fields.PartCount = index + 1;
        return;
    }
    part.Size = static_cast<std::uint32_t>(std::min<long>(copied, UINT32_MAX));
    item.Fields.PartCount = index + 1;
}

// Only tests. The item is recorded in write, after the writer has taken it, so a refused item is
// not entered as migrated.
bool WorldClientItems::isDuplicate() {
    return com_MsgIsDuplicate(request_.record, request_.workDir.c_str(), DuplicateTest, folder_.c_str()) != 0;
}

bool WorldClientItems::prepareAttachments() {
    // The size is passed on as an int, so the setting is first brought into range: 3000000000
    // becomes 2147483647 and a negative value becomes 0.
    const long long limit = std::clamp<long long>(request_.state.settings.maxAttachSize, 0, INT_MAX);
    if (com_AttachSize(request_.record, request_.workDir.c_str(), 0, static_cast<int>(limit)) == -1) {
        ended = true;
        return false;
    }
    return true;
}

int WorldClientItems::write() {
    char empty[1] = "";
    const int result =
        request_.writeMsg(request_.record, empty, const_cast<char *>(request_.workDir.c_str()), itemsOut);
    if (result == WriteMsgItemFailed || result == WriteMsgStopFolder)
        return StatusNotWritten;
    (void)com_MsgIsDuplicate(request_.record, request_.workDir.c_str(), DuplicateRecord, folder_.c_str());
    // Raised after the writer call, which is thus given the number of items written before this
    // one.
    ++itemsOut;
    return StatusWritten;
}

// The record is reset only after the callback, which still receives it. Without a callback stop
// stays 0, and only ended can make the result false.
bool WorldClientItems::report(int reason) {
    (void)com_Deallocate(request_.record, request_.workDir.c_str());
    int out1 = 0, out2 = 0, stop = 0;
    if (request_.statusCallback) {
        char empty[1] = "";
        request_.statusCallback(request_.record, empty, reason, &out1, &out2, &stop);
    }
    (void)com_Pause();
    (void)com_ResetObject(request_.record);
    notes.clear();
    attachmentName.clear();
    attachmentFile.clear();
    return stop == 0 && !ended;
}

// Drops the item without a status callback and leaves the collected notes and attachment names as
// they are.
void WorldClientItems::clearRecord() {
    (void)com_Deallocate_All(request_.record, request_.workDir.c_str());
    (void)com_ResetObject(request_.record);
}

} // namespace qp::imap
