// The back-off table.
#include "connectors/google/retry_rule.h"

#include <cjson/cJSON.h>

#include <string>

namespace qp::google {

bool isRateLimitAnswer(std::string_view answer) {
    cJSON *document = cJSON_ParseWithLength(answer.data(), answer.size());
    if (!document)
        return false;
    bool limited = false;
    const cJSON *errors = cJSON_GetObjectItem(cJSON_GetObjectItem(document, "error"), "errors");
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, errors) {
        const char *reason = cJSON_GetStringValue(cJSON_GetObjectItem(entry, "reason"));
        if (reason && (std::string(reason) == "rateLimitExceeded" || std::string(reason) == "userRateLimitExceeded"))
            limited = true;
    }
    cJSON_Delete(document);
    return limited;
}

RetryReason retryReasonOf(TransferOperation operation, int status, std::string_view answer) {
    if (status == 429 || (status == 403 && isRateLimitAnswer(answer)))
        return RetryReason::TooManyRequests;
    if (operation == TransferOperation::Get)
        return status == 500 || status == 502 || status == 503 || status == 504 ? RetryReason::ServerError
                                                                                : RetryReason::None;
    return status >= 500 && status <= 599 ? RetryReason::ServerError : RetryReason::None;
}

} // namespace qp::google
