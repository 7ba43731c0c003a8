// CreateItemWithRetries and AttachItemParts.
#include "connectors/amz/item_creation.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "connectors/amz/item_body.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// The wait before the first retry; each further one waits a second more.
constexpr int kFirstRetrySeconds = 2;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// Sends until the server accepts, the status is not one to retry, the retries are used up or
// beforeRetry gives up. Those last three return with `answered` false and id and code empty, and
// this function removes neither file then.
ItemCreated CreateItemWithRetries(AmzState &state, const ItemCreation &creation) {
    ItemCreated created;
    // A reference, so each look sees the latest request's status. The retry test reads it after
    // afterAttempt has run, so that callback must not send through the same state.
    const int &status = state.transport.gHTTPResponse;
    for (int retries = 0;;) {
        const int sent = SoapRequest(state, "CreateItem", creation.attributes, "", creation.answerPath,
                                     creation.requestPath, creation.name);
        created.status = status;
        if (creation.afterAttempt)
            creation.afterAttempt();
        if (sent == 1)
            break;
        // A 503 is retried unless only500 is set; a 404 is returned at once.
        const bool retried = creation.only500 ? status == 500 : status >= 500;
        if (!retried || retries >= state.settings.createRetries)
            return created;
        ++retries;
        com_Log("%s (%s)", creation.retryLine.c_str(), creation.name.c_str());
        // With createRetries at 3 there are up to four requests, with waits of 2, 3 and 4 seconds
        // between them.
        connector::sleepOnClock((kFirstRetrySeconds + retries - 1) * 1000);
        if (creation.beforeRetry && !creation.beforeRetry())
            return created;
    }
    created.answered = true;
    removeFile(creation.requestPath);
    const std::vector<std::string> codes = ews::GetEwsResponseCodes(creation.answerPath);
    // An HTTP 200 can still carry an EWS error, so callers need this code and the id as well as
    // `answered`.
    created.code = codes.empty() ? "no response code" : codes.front();
    if (std::FILE *answer = std::fopen(creation.answerPath.c_str(), "rb")) {
        if (ReadItemId(answer, created.id, created.changeKey) != 1)
            created.id.clear();
        std::fclose(answer);
    }
    removeFile(creation.answerPath);
    return created;
}

void AttachItemParts(AmzState &state, const MessageRecord &record, const std::string &workDir, const std::string &id,
                     const std::string &changeKey) {
    const int partCount = record.Fields.PartCount;
    // The index is part of the file name, so skipped parts still count. A refused attachment does
    // not stop the ones after it.
    for (int i = 0; i < partCount && i < RecordMaxParts; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartAttachment)
            continue;
        (void)AttachFileToItem(state, record::partFileName(workDir, record.Fields.MessageNumber, i),
                               std::string(record::text(part->Name)), std::string(record::text(part->ContentId)), id,
                               changeKey);
    }
}

} // namespace qp::amz
