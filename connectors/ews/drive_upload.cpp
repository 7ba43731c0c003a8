// UploadToDrive.
#include "connectors/ews/drive_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "connectors/ews/drive_invite.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Uploads one attachment through a Graph upload session and then invites the record's recipients
// to the new file. UploadToDrive checks the part, opens its file, creates the session and passes
// the returned address to sendSegments, which reads and sends the file in order. The segments
// travel through the shared gPageData buffer, and each answer's status is read from the shared
// transport state, so it has to be taken before the next request. The two work files in gWorkDir
// are removed once the session has been asked for, whether or not the upload succeeds.
constexpr std::int64_t kKeepAliveEverySeconds = 30;

// Ten million ticks make one second, so 300,000,000 ticks give 30. The fraction is dropped.
std::int64_t clockSeconds() { return static_cast<std::int64_t>(platform::clock().nowTicks() / 10'000'000ULL); }

// Does not throw when the file is missing, which matters for the failure path: it may run before
// either work file exists.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// "https://<host>/v1.0/users/<upn>/drive/items/<folder>:/<name>:/createUploadSession",
// or ".../drive/root:/<name>:/..." without a folder. The name is one
// escaped segment, so a "/" or "#" in it stays part of the name.
std::string sessionUrl(const EwsState &state, const std::string &name) {
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users").segment(state.settings.gUPN).path("/drive");
    // The folder id comes from SetOneDriveTargetFolder, and empty means the drive's root.
    if (state.logon.gDriveFolderId.empty())
        url.path("/root");
    else
        url.path("/items").segment(state.logon.gDriveFolderId);
    return url.text() + ":/" + percentEscape(name) + ":/createUploadSession";
}

// {"item": {"@microsoft.graph.conflictBehavior": "rename", "name": <name>}}:
// a name in use in the folder is stored under another.
std::string sessionBody(const std::string &name) {
    CjsonPointer body(cJSON_CreateObject());
    cJSON *item = body ? cJSON_AddObjectToObject(body.get(), "item") : nullptr;
    if (!item || !cJSON_AddStringToObject(item, "@microsoft.graph.conflictBehavior", "rename") ||
        !cJSON_AddStringToObject(item, "name", name.c_str()))
        return "";
    return jsonText(body.get());
}

void keepAlive(EwsState &state) {
    if (!state.logon.gStatusCallback)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    // An array and not a literal, so the callback receives writable storage.
    char keepalive[] = "keepalive";
    state.logon.gStatusCallback(nullptr, keepalive, 0, &out1, &out2, &stop);
}

// How one upload ended.
struct Upload {
    // Stays 0 until the final answer has passed all checks, so each early return reports a
    // failure.
    int result = 0;
    std::string webUrl;
    std::string itemId;
};

// Sends the open part file segment by segment. A segment that gets no
// status at all is sent again, up to MaxHTTPRetries times; 202 asks for
// the next; 200 or 201 ends it with the item's id and web address read
// from `resultFile`; any other status ends it.
Upload sendSegments(EwsState &state, std::FILE *file, std::uint64_t total, const std::string &uploadUrl,
                    const std::string &resultFile, const std::string &name) {
    Upload upload;
    TransportState &t = state.transport;
    // At least one attempt is made, even when the setting is 0 or negative.
    const int attempts = std::max(1, state.settings.MaxHTTPRetries);
    std::int64_t nextKeepAlive = clockSeconds() + kKeepAliveEverySeconds;
    refreshTokenIfExpired(state);
    std::uint64_t offset = 0;
    while (offset < total) {
        // The last segment is just what remains: with segments of S bytes, a file of 2S + 10 is
        // sent as S, S and 10.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kUploadSegmentBytes, total - offset));
        // The buffer size is tested first, so fread cannot write past its end. A short read means
        // the file no longer holds the bytes its size promised, and the upload ends.
        if (t.gPageData.size() < wanted || std::fread(t.gPageData.data(), 1, wanted, file) != wanted) {
            com_Log("QP Warning: cannot read %d bytes of %s at byte %llu", static_cast<int>(wanted), name.c_str(),
                    static_cast<unsigned long long>(offset));
            return upload;
        }
        int status = 0;
        // A repeat sends the same offset and length without reading the file again, so the file
        // position already stands at the next segment.
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            // Checked before each attempt and not during a transfer, so the calls are at least
            // about 30 seconds apart but can be further apart when a segment takes long.
            if (clockSeconds() >= nextKeepAlive) {
                nextKeepAlive = clockSeconds() + kKeepAliveEverySeconds;
                keepAlive(state);
            }
            const int sent = DoPutGraph(state, uploadUrl, resultFile, static_cast<std::size_t>(offset), wanted,
                                        static_cast<std::size_t>(total));
            status = state.transport.gHTTPResponse;
            // The transport tried a failed transfer again itself.
            if (status != 0 || sent == 0)
                break;
            com_Log("QP Info: no answer to the segment at byte %llu of %s, sending it again",
                    static_cast<unsigned long long>(offset), name.c_str());
        }
        // Reached with 0 either after the last attempt or when the transport reported 0 for the
        // call itself.
        if (status == 0) {
            com_Log("QP Info: attachment upload aborted without an answer at byte %llu",
                    static_cast<unsigned long long>(offset));
            return upload;
        }
        // Only 202 (more wanted) goes on: any other answer is no proof that
        // the segment was taken.
        if (status != 200 && status != 201 && status != 202) {
            com_Log("QP Info: attachment upload aborted with http response %d", status);
            return upload;
        }
        // Moves on only after an accepting status, so `offset` counts the bytes the server has
        // confirmed.
        offset += wanted;
        if (status == 200 || status == 201) {
            CjsonPointer answer = readJsonAnswer(resultFile);
            GetJsonMemberString(upload.webUrl, "webUrl", kDriveLinkLimit, answer.get());
            GetJsonMemberString(upload.itemId, "id", kDriveLinkLimit, answer.get());
            // Without an item id nobody could be invited to the file, so the upload counts as
            // failed even though the status was good.
            if (upload.itemId.empty()) {
                com_Log("QP Info: the final answer of the upload names no drive item");
                return upload;
            }
            // A final status before the last byte is not taken as success: an answer of 200 at
            // byte 10 of 25 would mean that 15 bytes were not sent.
            if (offset < total) {
                com_Log("QP Info: the upload was answered %d at byte %llu of %llu", status,
                        static_cast<unsigned long long>(offset), static_cast<unsigned long long>(total));
                return upload;
            }
            upload.result = 1;
            return upload;
        }
        // A long upload can outlast the token, so it is looked at again between segments.
        refreshTokenIfExpired(state);
    }
    // Reached when the last segment too was answered 202: `offset` then equals `total`, but no
    // item was named.
    com_Log("QP Info: the upload ended without an answer naming the drive item");
    return upload;
}

} // namespace

// Returns 1 only when the whole file is stored and its item is known; `link` is set only then.
// After a 0 the caller still has the part's file and record unchanged.
int UploadToDrive(EwsState &state, MessageRecord *record, int partNumber, std::string &link,
                  const std::string &workDir) {
    if (!record || partNumber < 0 || partNumber >= record->Fields.PartCount || !record->Parts[partNumber])
        return 0;
    const PartRecord &part = *record->Parts[partNumber];
    const std::string name(record::text(part.Name));
    const std::string partFile = record::partFileName(workDir, record->Fields.MessageNumber, partNumber);
    com_Log("Starting UploadToDrive for file %s", name.c_str());
    const std::string sessionFile = state.logon.gWorkDir + "uploadsess.js";
    const std::string resultFile = state.logon.gWorkDir + "uploadresult.js";
    // The common ending of the failures from here on: it warns, removes both work files and gives
    // the 0 to return. It does not close the part file, so that has to happen before the call.
    auto failed = [&] {
        com_Log("QP Warning: unable to upload attachment %s to OneDrive", name.c_str());
        removeFile(sessionFile);
        removeFile(resultFile);
        return 0;
    };

    // The part is looked at first: an empty or unreadable file makes no
    // session that would never be finished.
    std::error_code sizeError;
    const std::uint64_t total = std::filesystem::file_size(partFile, sizeError);
    // file_size returns the largest possible value on an error, so `total` means something only
    // when sizeError is clear.
    if (!sizeError && total == 0) {
        com_Log("QP Info: attachment %s is empty; it stays in the message", name.c_str());
        return 0;
    }
    std::FILE *file = sizeError ? nullptr : std::fopen(partFile.c_str(), "rb");
    if (!file) {
        com_Log("QP Warning: cannot open %s: %s", partFile.c_str(),
                sizeError ? sizeError.message().c_str() : std::strerror(errno));
        return failed();
    }
    (void)DoPostGraph(state, sessionUrl(state, name), sessionBody(name), sessionFile, "");
    // Copied at once, because each later request overwrites it.
    const int sessionStatus = state.transport.gHTTPResponse;
    if (sessionStatus != 200) {
        std::fclose(file);
        com_Log("QP Info: unable to create upload session for %s, http error %d", name.c_str(), sessionStatus);
        return failed();
    }
    std::string uploadUrl;
    {
        CjsonPointer answer = readJsonAnswer(sessionFile);
        // Asks for one byte more than the limit, so that the size test below can tell an address
        // that is too long from one that just fits.
        GetJsonMemberString(uploadUrl, "uploadUrl", kUploadUrlLimit + 1, answer.get());
    }
    if (uploadUrl.empty() || uploadUrl.size() > kUploadUrlLimit) {
        std::fclose(file);
        com_Log("QP Info: the upload session for %s has no usable uploadUrl", name.c_str());
        return failed();
    }
    const Upload upload = sendSegments(state, file, total, uploadUrl, resultFile, name);
    // Closed before the result is looked at, which covers success and failure alike.
    std::fclose(file);
    com_Log("Finished upload");
    if (upload.result != 1)
        return failed();
    removeFile(sessionFile);
    removeFile(resultFile);
    link = upload.webUrl;
    // Two calls, as one request carries a single role: first the writers, then the readers. A
    // refused invitation is logged there and does not undo the upload, so 1 is still returned.
    if (record->Fields.RecipientCount > 0) {
        ShareDriveItem(state, record, upload.itemId, 1);
        ShareDriveItem(state, record, upload.itemId, 0);
    }
    return 1;
}

} // namespace qp::ews
