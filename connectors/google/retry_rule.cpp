// The back-off table.
#include "connectors/google/retry_rule.h"

#include <optional>
#include <string>

#include "connectors/kit/json_reading.h"

namespace qp::google {

bool isRateLimitAnswer(std::string_view answer) {
    using connector::NameMatch;
    // The whole list is walked and one matching entry is enough. A null list runs the loop zero
    // times, so the answer is then no rate limit.
    const connector::JsonPointer document = connector::parseJson(answer);
    bool limited = false;
    const cJSON *error = connector::jsonMember(document.get(), "error", NameMatch::AnyCase);
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, connector::jsonMember(error, "errors", NameMatch::AnyCase)) {
        const std::optional<std::string> reason = connector::memberString(entry, "reason", NameMatch::AnyCase);
        // An entry without a reason holds an empty optional, which equals neither text. Member
        // names match in any case, the reason itself only as spelled here.
        if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded")
            limited = true;
    }
    return limited;
}

RetryReason retryReasonOf(TransferOperation operation, int status, std::string_view answer) {
    // The answer is parsed only for a 403; a 429 needs no look at it. A 403 with another reason
    // falls through and ends as None.
    if (status == 429 || (status == 403 && isRateLimitAnswer(answer)))
        return RetryReason::TooManyRequests;
    // A 501 shows the difference: None for Get, ServerError for the other two operations.
    if (operation == TransferOperation::Get)
        return status == 500 || status == 502 || status == 503 || status == 504 ? RetryReason::ServerError
                                                                                : RetryReason::None;
    return status >= 500 && status <= 599 ? RetryReason::ServerError : RetryReason::None;
}

} // namespace qp::google
