// Attachments stored as files in the account's Google Drive.
#include "connectors/google/drive_uploads.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/google/drive_reader.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/kit/json_reading.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Has to hold the upload's whole answer: a longer one is cut here and no longer parses as JSON.
constexpr std::size_t kAnswerReadLimit = 2000;
constexpr std::size_t kIdLimit = 250;
constexpr std::size_t kFolderIdLimit = 1000;
// A listing that never ends (a server that always answers a next page)
// stops here.
constexpr int kPageLimit = 100000;

using connector::JsonPointer;

// A tree that exists always has some text, at least "{}", so an empty result means that printing
// failed. Throwing keeps an empty body from being sent.
std::string compactText(const JsonPointer &tree) {
    const std::string text = connector::jsonText(tree.get());
    if (text.empty())
        throw std::bad_alloc();
    return text;
}

JsonPointer newObject() {
    JsonPointer tree(cJSON_CreateObject());
    if (!tree)
        throw std::bad_alloc();
    return tree;
}

std::string filesUrl() { return googleUrl(GoogleHost::Drive, "drive/v3/files"); }

// The answer in the page as a tree; null when it is no JSON.
JsonPointer pageTree(const GoogleState &state) { return connector::parseJson(pageText(state)); }

// Calls `take` with each file of every page of files.list for `query`
// (asking for `fields` of each file) until it returns true. False when a
// page was not answered with a 200.
template <typename Take>
bool listFiles(GoogleState &state, const std::string &query, const std::string &fields, Take take) {
    // For the fields "id,name,size" the request asks for "nextPageToken,files(id,name,size)";
    // without the token's name in it, only the first page would be seen.
    const std::string base =
        filesUrl() + "?q=" + urlEscaped(query) + "&fields=" + urlEscaped("nextPageToken,files(" + fields + ")");
    std::string token;
    for (int page = 0; page < kPageLimit; ++page) {
        (void)DoGet(state, token.empty() ? base : base + "&pageToken=" + urlEscaped(token));
        if (state.transport.gResponse != 200)
            return false;
        const JsonPointer tree = pageTree(state);
        if (!tree)
            return false;
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            // True from here, as from the end of the listing, says only that no page failed.
            // Whether a file was taken, the caller has to record itself. The file belongs to this
            // page's tree and is gone after the page, so `take` must copy what it keeps.
            if (take(file))
                return true;
        }
        token = connector::memberText(tree.get(), "nextPageToken");
        if (token.empty())
            return true;
    }
    return true;
}

// POSTs the JSON `body` with the JSON content type; the answer is in the page.
void postJson(GoogleState &state, const std::string &url, const std::string &body) {
    TransportState &t = state.transport;
    // The state owns the header list, so the old one is freed before the new one takes its place.
    // The new list stays installed after the request.
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    (void)DoRequest(state, url, body, "");
}

bool writeText(std::FILE *file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// The upload body: the metadata part, then the part file's bytes.
bool writeUploadBody(std::FILE *in, std::FILE *out, const std::string &metadata) {
    const std::string boundary = kUploadBoundary;
    // The blank line ends each part's headers. The line break in front of a boundary belongs to
    // the boundary and not to the part, so the file's bytes arrive without an addition.
    if (!writeText(out, "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
                            "\r\n\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n"))
        return false;
    char buffer[64 * 1024];
    std::size_t got = 0;
    // Copied in pieces of 64 KB, so that the size of an attachment does not decide how much memory
    // is needed.
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        if (std::fwrite(buffer, 1, got, out) != got)
            return false;
    // fread returns 0 at the end of the file and on an error alike; without this test a half-read
    // attachment would be uploaded as if it were complete.
    if (std::ferror(in))
        return false;
    return writeText(out, "\r\n--" + boundary + "--\r\n");
}

// The first bytes of the upload's answer as a tree; null when they are no JSON.
JsonPointer answerTree(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return nullptr;
    std::string text(kAnswerReadLimit, '\0');
    // Cut to the bytes really read: an answer of 300 bytes leaves a text of 300, without the zeros
    // that filled the rest.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return connector::parseJson(text);
}

// One grant of /D319B.
void grantAccess(GoogleState &state, const std::string &fileId, const std::string &role, const std::string &address) {
    const bool notify = state.switches.gShareNotify;
    const std::string body = drivePermissionBody(role, address);
    const std::string url = filesUrl() + "/" + urlEscaped(fileId) + "/permissions?sendNotificationEmail=";
    postJson(state, url + (notify ? "true" : "false"), body);
    // Tried again with the notification on only when it was off; otherwise the second request
    // would be the same as the first. Other refusals are not repeated.
    if (state.transport.gResponse == 400 && !notify &&
        findNoCase(pageText(state), "invalidSharingRequest") != std::string_view::npos) {
        com_Log("Invalid sharing request, trying with notification on");
        postJson(state, url + "true", body);
    }
    // Judges the last request made. A refused grant is logged and nothing more: the file stays
    // uploaded and the next recipient is tried.
    if (state.transport.gResponse != 200)
        com_Log("QP Info: unable to create %s permission for %s", role.c_str(), address.c_str());
}

void shareWithRecipients(GoogleState &state, const MessageRecord &record, const std::string &fileId) {
    // The count comes from the record, so it is held between 0 and the number of slots in the
    // array before it is used as an index limit.
    const int count = std::clamp<int>(record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        const std::string address(record::text(recipient->Address));
        // The grants are made by mail address, so an entry without an "@" gets none.
        if (address.find('@') == std::string::npos)
            continue;
        grantAccess(state, fileId, recipient->Status == 1 ? "writer" : "reader", address);
    }
}

} // namespace

// A quote or backslash in a name would otherwise end or change the literal: O'Brien becomes
// 'O\'Brien', and a\b becomes 'a\\b'. This is escaping for the query language only; the callers
// still have to pass the whole query through urlEscaped.
std::string driveQueryLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string driveUploadMetadata(const std::string &name, const std::string &parentId) {
    JsonPointer tree = newObject();
    if (!cJSON_AddStringToObject(tree.get(), "name", name.c_str()))
        throw std::bad_alloc();
    // The name "a.pdf" with the parent "X1" gives a parents array holding "X1". With an empty id
    // the member is left out, and Drive then stores the file in the root folder.
    if (!parentId.empty()) {
        const char *parents[] = {parentId.c_str()};
        cJSON *array = cJSON_CreateStringArray(parents, 1);
        // After a successful add the tree owns the array; until then it has to be deleted here.
        // cJSON_Delete accepts null, so one branch serves both failures.
        if (!array || !cJSON_AddItemToObject(tree.get(), "parents", array)) {
            cJSON_Delete(array);
            throw std::bad_alloc();
        }
    }
    return compactText(tree);
}

std::string drivePermissionBody(const std::string &role, const std::string &address) {
    JsonPointer tree = newObject();
    if (!cJSON_AddStringToObject(tree.get(), "type", "user") ||
        !cJSON_AddStringToObject(tree.get(), "role", role.c_str()) ||
        !cJSON_AddStringToObject(tree.get(), "emailAddress", address.c_str()))
        throw std::bad_alloc();
    return compactText(tree);
}

// Leaves its result in gAttachFolderId, which is cleared first, so that empty means neither found
// nor created. The query names no parent: a folder of this name counts wherever it lies in the
// Drive, unlike in FindOrCreateDriveFolder, which looks below one parent.
void FindAttachmentsFolder(GoogleState &state) {
    const std::string &name = state.switches.gAttachFolderName;
    std::string &folderId = state.drive.gAttachFolderId;
    folderId.clear();
    const std::string query =
        "name = " + driveQueryLiteral(name) + " and mimeType = '" + kDriveFolderType + "' and trashed = false";
    const bool listed = listFiles(state, query, "id,mimeType,name,parents", [&](const cJSON *file) {
        if (connector::memberText(file, "name") != name || connector::memberText(file, "mimeType") != kDriveFolderType)
            return false;
        folderId = connector::memberText(file, "id", kFolderIdLimit);
        return !folderId.empty();
    });
    if (!folderId.empty()) {
        com_Log("QP Info: found existing attachments folder, id=%s", folderId.c_str());
        return;
    }
    // A failed listing is logged, and creating the folder is tried all the same.
    if (!listed) {
        com_Log("QP Info: cannot list the Drive files to find the attachments folder, http error %d",
                state.transport.gResponse);
        LogGoogleErrors(state);
    }
    JsonPointer body = newObject();
    if (!cJSON_AddStringToObject(body.get(), "name", name.c_str()) ||
        !cJSON_AddStringToObject(body.get(), "mimeType", kDriveFolderType))
        throw std::bad_alloc();
    postJson(state, filesUrl(), compactText(body));
    if (state.transport.gResponse == 200) {
        const JsonPointer answer = pageTree(state);
        folderId = connector::memberText(answer.get(), "id", kIdLimit);
    }
    // Covers a refused request as well as a 200 whose answer gives no id.
    if (folderId.empty()) {
        com_Log("QP Info: unable to create Quorvane Attachments folder, http error %d", state.transport.gResponse);
        LogGoogleErrors(state);
        return;
    }
    com_Log("QP Info: created new attachments folder, id=%s", folderId.c_str());
}

// Builds the whole multipart body in a work file, posts it and reads the answer from a second one.
// Returns 1 only once Drive has named an id; on 0, fileId and mimeType are left as they were.
// WriteDriveFiles looks at gResponse after a 0 to tell a broken transfer from a refusal, so no
// further request may be made here on the failure paths.
int UploadToDrive(GoogleState &state, MessageRecord &record, int partIndex, std::string &fileId, std::string &mimeType,
                  const std::string &workDir, bool resendAfterTransportFailure) {
    const PartRecord *part = record.Parts[partIndex];
    if (!part)
        return 0;
    const std::string name(record::text(part->Name));
    if (state.switches.gDebug)
        com_Log("debug: UploadToDrive file %s", name.c_str());
    const std::string partPath = record::partFileName(workDir, record.Fields.MessageNumber, partIndex);
    // The directory is joined without a separator, so workDir has to end in one. The names are
    // fixed: two uploads at the same time must not share a work folder.
    const std::string bodyPath = workDir + "up-in.tmp";
    const std::string answerPath = workDir + "up-out.tmp";
    {
        FileHandle in = openFile(partPath, "rb");
        if (!in) {
            com_Log("QP Info: unable to upload attachment %s: its part file %s cannot be read", name.c_str(),
                    partPath.c_str());
            return 0;
        }
        FileHandle out = openFile(bodyPath, "wb");
        const bool written =
            out && writeUploadBody(in.get(), out.get(), driveUploadMetadata(name, state.drive.gAttachFolderId));
        // Buffered bytes may reach the disk only on closing, so the body counts as written only
        // when the close succeeds too. It has to be closed before DoPostFile is given its path.
        if (!written || !closeWritten(out)) {
            com_Log("QP Info: unable to upload attachment %s: the work file %s cannot be written", name.c_str(),
                    bodyPath.c_str());
            return 0;
        }
    }
    const std::string url = googleUrl(GoogleHost::Drive, "upload/drive/v3/files?uploadType=multipart");
    const int completed = DoPostFile(state, url, bodyPath, answerPath, 2, resendAfterTransportFailure);
    // Both work files are removed, not left to be truncated by the next
    // upload: on ext4 that would write them to disk first.
    (void)std::remove(bodyPath.c_str());
    // A transfer that did not complete counts as 0, whatever status it had received by then.
    const int status = completed ? state.transport.gResponse : 0;
    // Has to be read before the answer file is removed below.
    const JsonPointer answer = status == 200 ? answerTree(answerPath) : nullptr;
    (void)std::remove(answerPath.c_str());
    if (status != 200) {
        com_Log("QP Info: unable to upload attachment %s, http error %d", name.c_str(), status);
        return 0;
    }
    const std::string id = connector::memberText(answer.get(), "id", kIdLimit);
    if (id.empty()) {
        // Nothing could link it: the attachment stays in its message.
        com_Log("QP Info: unable to upload attachment %s: the answer names no file id", name.c_str());
        return 0;
    }
    fileId = id;
    mimeType = connector::memberText(answer.get(), "mimeType", kIdLimit);
    // Sharing needs the id and so comes last; refused grants do not change the result.
    if (state.switches.gShareFiles)
        shareWithRecipients(state, record, fileId);
    return 1;
}

// Empty means "not there" and also "could not be listed", so a caller cannot tell the two apart
// and treats both as not stored.
std::string findUploadedFile(GoogleState &state, const std::string &name, long long size) {
    const std::string &folderId = state.drive.gAttachFolderId;
    const std::string query = "name = " + driveQueryLiteral(name) + " and " +
                              driveQueryLiteral(folderId.empty() ? "root" : folderId) +
                              " in parents and trashed = false";
    std::string found;
    const bool listed = listFiles(state, query, "id,name,size", [&](const cJSON *file) {
        if (connector::memberText(file, "name") != name)
            return false;
        // The query covers only name and folder; the size is compared here, so that a file of the
        // same name but another length is not taken for this upload.
        if (GetJsonInt("size", file) != size)
            return false;
        found = connector::memberText(file, "id", kIdLimit);
        return !found.empty();
    });
    return listed ? found : std::string();
}

void installDriveHooks(GoogleState &state) {
    // The lambda captures nothing and works on the state it is handed, so it does not depend on
    // the one it was installed in. It returns 0 on both paths: a missing attachments folder shows
    // only as an empty gAttachFolderId.
    state.hooks.setUpDrive = [](GoogleState &s) {
        TransportState &t = s.transport;
        curl_slist_free_all(t.gHeaders);
        t.gHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
        // In Drive mode the source needs its folder tree. The target needs only the root's id,
        // from which CreateDriveFolderPath starts; that function also sets gAttachFolderId, so the
        // attachments folder below is not looked for.
        if (s.logon.gDriveMode) {
            if (s.logon.gIsSource)
                setUpDriveSource(s, s.logon.gIncludeSharedChoice);
            else
                GetDriveRootId(s);
            return 0;
        }
        // Outside Drive mode one folder serves all uploads. Without a configured name the id stays
        // empty.
        s.drive.gAttachFolderId.clear();
        if (!s.switches.gAttachFolderName.empty())
            FindAttachmentsFolder(s);
        return 0;
    };
}

} // namespace qp::google
