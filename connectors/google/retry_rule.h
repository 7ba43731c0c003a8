// Which answers the transport asks again, after a wait: the back-off
// table of the four operations.
#pragma once

#include <string_view>

namespace qp::google {

enum class TransferOperation {
    Get,      // DoGet
    PostFile, // DoPostFile
    Request,  // DoRequest
};

enum class RetryReason {
    None,            // the answer stands
    TooManyRequests, // 429, or a 403 whose reason is a rate limit
    ServerError,     // a server error the operation retries
};

// The reason to ask again after a completed attempt with `status` and
// the answer `answer` (the error document of a 403 is looked into):
// 429 and the rate-limit 403s ("rateLimitExceeded",
// "userRateLimitExceeded" in the "errors" of the "error" object) for
// every operation; 500, 502, 503 and 504 for DoGet; every 5xx for
// DoPostFile and DoRequest. Never a 400.
RetryReason retryReasonOf(TransferOperation operation, int status, std::string_view answer);

// Whether a Google error document names a rate limit as its reason.
bool isRateLimitAnswer(std::string_view answer);

} // namespace qp::google
