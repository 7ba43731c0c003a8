// UploadAttachmentInSession.
#include "connectors/ews/graph_upload_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "connectors/ews/drive_upload.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "qp/com_log.h"

namespace qp::ews {

// Sends a file as an attachment through a Graph upload session: the JSON built first opens the
// session, its answer supplies an upload URL, and the file then goes out segment by segment
// through the shared page buffer. Each step reads its result from the transport state right after
// the request. An empty body text means the JSON could not be built; an inline content id is
// written for messages and events but not for To Do tasks. Success is a 201 on the segment that
// reaches the end of the file.
std::string attachmentSessionBody(const AttachmentUpload &upload, std::uint64_t size) {
    CjsonPointer body(cJSON_CreateObject());
    cJSON *item =
        body ? cJSON_AddObjectToObject(body.get(), upload.todo ? "attachmentInfo" : "AttachmentItem") : nullptr;
    if (!item || !addTextMember(item, "attachmentType", "file") || !addTextMember(item, "name", upload.name) ||
        !cJSON_AddNumberToObject(item, "size", static_cast<double>(size)))
        return "";
    if (!upload.todo && !upload.contentId.empty() &&
        (!cJSON_AddTrueToObject(item, "isInline") || !addTextMember(item, "contentId", upload.contentId)))
        return "";
    if (!upload.contentType.empty() && !addTextMember(item, "contentType", upload.contentType))
        return "";
    return jsonText(body.get());
}

int UploadAttachmentInSession(EwsState &state, const AttachmentUpload &upload, const std::string &answerFile) {
    std::error_code sizeError;
    const std::uint64_t total = std::filesystem::file_size(upload.path, sizeError);
    // A failed size query skips the open, so one null test covers both errors and the log line
    // picks the matching text.
    std::FILE *file = sizeError ? nullptr : std::fopen(upload.path.c_str(), "rb");
    if (!file) {
        com_Log("QP Info: cannot open %s: %s", upload.path.c_str(),
                sizeError ? sizeError.message().c_str() : std::strerror(errno));
        return 0;
    }
    // A given itemUrl wins and messageId is then ignored; without it, the URL is built for a
    // message of the signed-in user.
    RequestUrl url(upload.itemUrl.empty() ? graphBase(state, "v1.0") : upload.itemUrl);
    if (upload.itemUrl.empty())
        url.path("/users").segment(state.logon.gGraphUser).path("/messages").segment(upload.messageId);
    url.path("/attachments/createUploadSession");
    (void)DoPostGraph(state, url.text(), attachmentSessionBody(upload, total), answerFile, "");
    int status = state.transport.gHTTPResponse;
    if (status != 201 && status != 200) {
        std::fclose(file);
        com_Log("QP Info: unable to create the upload session of attachment %s, http error %d", upload.name.c_str(),
                status);
        return status == 0 ? 0 : status;
    }
    std::string uploadUrl;
    {
        CjsonPointer answer = readJsonAnswer(answerFile);
        // One character more than the limit is asked for, so that an overlong URL shows up as too
        // long in the test below and is not used in a shortened form.
        GetJsonMemberString(uploadUrl, "uploadUrl", kUploadUrlLimit + 1, answer.get());
    }
    if (uploadUrl.empty() || uploadUrl.size() > kUploadUrlLimit) {
        std::fclose(file);
        com_Log("QP Info: the upload session of attachment %s has no usable uploadUrl", upload.name.c_str());
        return 0;
    }
    TransportState &t = state.transport;
    // At least one attempt is made, even with the retry setting at 0 or below.
    const int attempts = std::max(1, state.settings.MaxHTTPRetries);
    std::uint64_t offset = 0;
    // Drops the 201 that opened the session. An empty file never enters the loop, and that status
    // would otherwise be returned as if the attachment were made.
    status = 0;
    while (offset < total) {
        // The last segment takes what is left: were a segment 4 bytes and the file 10, the sizes
        // would be 4, 4 and 2.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kUploadSegmentBytes, total - offset));
        if (t.gPageData.size() < wanted || std::fread(t.gPageData.data(), 1, wanted, file) != wanted) {
            com_Log("QP Info: cannot read %d bytes of %s at byte %llu", static_cast<int>(wanted), upload.path.c_str(),
                    static_cast<unsigned long long>(offset));
            // Replaces the 200 of the segment before, so that a read error is not returned as an
            // HTTP success.
            status = 0;
            break;
        }
        // Repeats only the sending: the segment is read from the file once, before this loop, so
        // the file position stays right. An HTTP answer of whatever status ends the attempts.
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            keepAliveTick(state);
            const int sent = DoPutGraph(state, uploadUrl, answerFile, static_cast<std::size_t>(offset), wanted,
                                        static_cast<std::size_t>(total));
            status = t.gHTTPResponse;
            if (status != 0 || sent == 0)
                break;
            com_Log("QP Info: no answer to the segment at byte %llu of attachment %s, sending it again",
                    static_cast<unsigned long long>(offset), upload.name.c_str());
        }
        offset += wanted;
        // 200 asks for the next segment; 201 says the attachment is made.
        if (status == 200 && offset < total) {
            // A long upload can outlast the sign-in token, so it is checked between segments.
            refreshTokenIfExpired(state);
            continue;
        }
        if (status == 201 && offset == total)
            break;
        com_Log("QP Info: the upload of attachment %s stopped at byte %llu of %llu with http response %d",
                upload.name.c_str(), static_cast<unsigned long long>(offset), static_cast<unsigned long long>(total),
                status);
        if (status == 201 || status == 200)
            status = 0; // answered as done before the end, or not done at the end: no proof either way
        break;
    }
    std::fclose(file);
    return status;
}

} // namespace qp::ews
