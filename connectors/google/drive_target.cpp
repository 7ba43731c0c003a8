// The Drive target.
#include "connectors/google/drive_target.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/job_notes.h"
#include "connectors/google/rest_transport.h"
#include "connectors/kit/json_reading.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

using connector::JsonPointer;

constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kNoteLineLimit = 4096;
// Ends a listing in which every answer names a further page. Running out of pages counts as a
// complete listing without a match, so the caller goes on to create the folder.
constexpr int kPageLimit = 100000;

// The id of the first folder `name` below `parentId` that is not in the
// trash, over every page; false when a page was refused or no JSON.
bool findFolder(GoogleState &state, const std::string &name, const std::string &parentId, std::string &id) {
    // Name and parent are quoted by driveQueryLiteral: for the name "Bob's" below "root" the query
    // starts with name = 'Bob\'s' and holds 'root' in parents.
    const std::string query = "name = " + driveQueryLiteral(name) +
                              " and mimeType = " + driveQueryLiteral(kDriveFolderType) + " and " +
                              driveQueryLiteral(parentId) + " in parents and trashed = false";
    // nextPageToken has to be among the asked fields, or the answer would leave it out and the
    // search would end after the first page.
    const std::string base = googleUrl(GoogleHost::Drive, "drive/v3/files?q=" + urlEscaped(query) + "&fields=" +
                                                              urlEscaped("nextPageToken,files(id,name,mimeType)"));
    std::string token;
    for (int page = 0; page < kPageLimit; ++page) {
        (void)DoGet(state, token.empty() ? base : base + "&pageToken=" + urlEscaped(token));
        // A refused page must not look like "no such folder": the caller creates a folder on that
        // result, and Drive accepts a second one of the same name.
        if (state.transport.gResponse != 200)
            return false;
        const JsonPointer tree = connector::parseJson(pageText(state));
        if (!tree)
            return false;
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            if (connector::memberText(file, "name") == name &&
                connector::memberText(file, "mimeType") == kDriveFolderType) {
                id = connector::memberText(file, "id", kIdLimit);
                // An entry without an id is passed over and the search goes on, so a non-empty id
                // is the sole sign of a match.
                if (!id.empty())
                    return true;
            }
        }
        token = connector::memberText(tree.get(), "nextPageToken");
        if (token.empty())
            return true;
    }
    return true;
}

std::string sizeText(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? std::string("-1") : std::to_string(size);
}

// A note value: tabs and line ends become blanks.
std::string noteValue(std::string text) {
    // The note separates its three fields by tabs and its records by line ends, so a name "a\tb"
    // would read back as two fields. The changed name serves just for comparing with the note;
    // Drive is asked with the real one.
    for (char &c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

int FindOrCreateDriveFolder(GoogleState &state, const std::string &name, const std::string &parentId, std::string &id) {
    id.clear();
    // Without a complete listing nothing is created, since the folder may exist.
    if (!findFolder(state, name, parentId, id)) {
        com_Log("QP Info: failure to get folderlist, httperror=%d, pagedata=\n%s", state.transport.gResponse,
                std::string(pageText(state)).c_str());
        return 0;
    }
    if (!id.empty())
        return 1;
    JsonPointer body(cJSON_CreateObject());
    cJSON *parents = body ? cJSON_AddArrayToObject(body.get(), "parents") : nullptr;
    if (!parents || !cJSON_AddStringToObject(body.get(), "name", name.c_str()) ||
        !cJSON_AddStringToObject(body.get(), "mimeType", kDriveFolderType))
        throw std::bad_alloc();
    cJSON *parent = cJSON_CreateString(parentId.c_str());
    if (!parent || !cJSON_AddItemToArray(parents, parent))
        throw std::bad_alloc();
    const std::string text = connector::jsonText(body.get());
    if (text.empty())
        throw std::bad_alloc();
    // Not sent again after a broken transfer: the folder is looked for.
    (void)DoRequest(state, googleUrl(GoogleHost::Drive, "drive/v3/files"), text, "", false);
    // 0 means that no HTTP answer came, so the folder may have been made all the same. The lookup
    // replaces gResponse and the page: if it finds nothing, the 200 tested next is the lookup's
    // own, whose answer has no id at its top level, and the result is still 0.
    if (state.transport.gResponse == 0 && findFolder(state, name, parentId, id) && !id.empty())
        return 1;
    if (state.transport.gResponse == 200) {
        const JsonPointer answer = connector::parseJson(pageText(state));
        id = connector::memberText(answer.get(), "id", kIdLimit);
        if (!id.empty())
            return 1;
    }
    com_Log("QP Info: unable to create subfolder %s, http error %d", name.c_str(), state.transport.gResponse);
    return 0;
}

int CreateDriveFolderPath(GoogleState &state, const std::string &folderName, const std::string &groupFolder) {
    DriveState &d = state.drive;
    // The note of a stopped run has to be read before the first WriteDriveFiles overwrites it. It
    // is read once; targetStrays then shrinks as the noted files come again.
    if (!d.targetNoteRead) {
        d.targetStrays = readWholeNoteLines(jobNotePath(state, kDriveTargetNote), kNoteLineLimit);
        d.targetNoteRead = true;
    }
    d.gAttachFolderId.clear();
    std::string path = folderName;
    if (startsWithNoCase(path, "root^"))
        path.erase(0, 5);
    if (equalsNoCase(path, "root"))
        path.clear();
    // With the group folder "G", the path "A^B" becomes "G^A^B" and an empty path becomes "G".
    if (!groupFolder.empty() && !equalsNoCase(groupFolder, "root"))
        path = path.empty() ? groupFolder : groupFolder + "^" + path;
    // The id stays empty here. Uploads then name no parent, and findUploadedFile searches "root".
    if (path.empty())
        return 0;
    std::string parent = d.gDriveRootId.empty() ? std::string("root") : d.gDriveRootId;
    std::size_t at = 0;
    // For "A^B" the levels are "A" (at 0, end 1) and "B" (at 2, end 3); at is then 4, past the
    // size 3, and the loop ends. Empty levels are skipped, so "A^^B" gives the same two folders.
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('^', at), path.size());
        const std::string level = path.substr(at, end - at);
        at = end + 1;
        if (level.empty())
            continue;
        std::string id;
        if (!FindOrCreateDriveFolder(state, level, parent, id))
            return 0;
        parent = id;
    }
    // Set after the last level only, so a path that fails halfway never leaves the id of an upper
    // folder behind.
    d.gAttachFolderId = parent;
    return 0;
}

// The order matters: the note is written and closed before the first upload and removed after the
// last, so a run that stops in between leaves it for CreateDriveFolderPath to read.
int WriteDriveFiles(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    DriveState &d = state.drive;
    const int partCount = record.Fields.PartCount;
    struct Part {
        int index;
        std::string name, noted, size; // noted: the name as the note holds it
    };
    std::vector<Part> parts;
    for (int index = 0; index < partCount; ++index) {
        const PartRecord *part = record.Parts[index];
        if (!part || part->Kind != PartAttachment)
            continue;
        const std::string name(record::text(part->Name));
        // The record's own index is kept, because the part file's name and UploadToDrive go by it:
        // with a body at 0 and an attachment at 1, the first entry here has index 1.
        parts.push_back({index, name, noteValue(name),
                         sizeText(record::partFileName(workDir, record.Fields.MessageNumber, index))});
    }
    if (parts.empty())
        return 0;
    const std::string notePath = jobNotePath(state, kDriveTargetNote);
    {
        FileHandle note = openFile(notePath, "wb");
        bool written = static_cast<bool>(note);
        // Once opening or a line has failed, the && keeps fprintf from being called, also with a
        // null file. A failed note is logged and the uploads go on.
        for (const Part &part : parts)
            written = written && std::fprintf(note.get(), "%s\t%s\t%s\n", d.gAttachFolderId.c_str(), part.noted.c_str(),
                                              part.size.c_str()) > 0;
        if (!written || !closeWritten(note))
            com_Log("QP Warning: the note of the Drive upload in flight cannot be written: %s", notePath.c_str());
    }
    bool allStored = true;
    for (const Part &part : parts) {
        // Same order and same spelling as the note's line: folder id, cleaned name, size as text.
        const std::vector<std::string> key{d.gAttachFolderId, part.noted, part.size};
        const auto stray = std::find(d.targetStrays.begin(), d.targetStrays.end(), key);
        const long long size = std::atoll(part.size.c_str());
        if (stray != d.targetStrays.end()) {
            // Each noted line is used up by one attachment. The line proves only that an upload
            // was planned, so Drive is asked, and the file is uploaded if it is not found there.
            d.targetStrays.erase(stray);
            if (!findUploadedFile(state, part.name, size).empty())
                continue; // stored by the run that stopped
        }
        std::string fileId, mimeType;
        if (UploadToDrive(state, record, part.index, fileId, mimeType, workDir, false))
            continue;
        if (state.transport.gResponse == 0) {
            // The transfer broke: Drive may hold the file already.
            if (!findUploadedFile(state, part.name, size).empty())
                continue;
            // One second attempt, made only after the lookup found no such file.
            if (UploadToDrive(state, record, part.index, fileId, mimeType, workDir, false))
                continue;
        }
        // The other parts are still tried; one failure is enough to report the whole item as
        // failed.
        allStored = false;
    }
    std::remove(notePath.c_str());
    return allStored ? 0 : WriteMsgItemFailed;
}

} // namespace qp::google
