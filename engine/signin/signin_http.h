// The requests of the sign-ins and drive lookups on the engine's transfer
// context: escaping for forms and URL paths, the token answer read as JSON,
// and the authorised Graph GET.
#pragma once

#include <cjson/cJSON.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"

namespace qp::engine {

// Closes the transfer context when a sign-in ends, whichever way it ends.
class ClosingTransferContext {
public:
    explicit ClosingTransferContext(TransferState &state) : state_(state) {}
    ~ClosingTransferContext() { closeTransferContext(state_); }
    ClosingTransferContext(const ClosingTransferContext &) = delete;
    ClosingTransferContext &operator=(const ClosingTransferContext &) = delete;

private:
    TransferState &state_;
};

// `text` percent-escaped as libcurl escapes (every byte but letters, digits
// and "-._~"), fit for a form value and for one segment of a URL path.
std::string percentEscape(std::string_view text);

// A string literal for an OData "$filter" inside a URL: single quotes
// doubled, then percent-escaped (the quotes around it are the caller's).
std::string filterLiteral(std::string_view text);

// A token endpoint's answer, read as JSON.
struct TokenAnswer {
    int status = 0;           // the HTTP status (0 when no answer came)
    bool json = false;        // the answer is a JSON object
    std::string accessToken;  // "access_token" ("" when missing)
    std::string refreshToken; // "refresh_token"
    std::optional<long long> expiresIn;
    std::string errorDescription; // "error_description", at most 250 bytes
    std::string compactJson;      // the whole answer printed compactly
};
// Reads the answer that the latest transfer left in the state's buffer.
TokenAnswer readTokenAnswer(const TransferState &state);

// POSTs an authorization code's form `body` to `tokenUrl` and reads the
// answer. The answer when it holds an access token; otherwise nothing, with
// the reason logged as a "QP Error:" line (the status refused, no JSON, no
// access token). Under `debug` a non-JSON answer logs its length only.
std::optional<TokenAnswer> exchangeAuthorizationCode(TransferState &state, const std::string &tokenUrl,
                                                     const std::string &body, const TransferOptions &options,
                                                     bool debug, ServiceLog &log);

// A JSON answer of the latest transfer; null when it is not JSON. The
// caller frees it with cJSON_Delete.
cJSON *parseAnswer(const TransferState &state);

// GETs `url` on the open sign-in context with "Content-Type:
// application/json" and "Authorization: Bearer <token>" (header data
// dropped, the answer in the state's buffer). The HTTP status; 0 when no
// answer came (the reason logged). The headers are gone from the handle
// afterwards, so no later request carries the token.
int getWithBearer(TransferState &state, const std::string &url, const std::string &token,
                  const TransferOptions &options, ServiceLog &log);

// The same GET with "Authorization: <authorization>" (the scheme and the
// credential), and "Content-Type: application/json" only when
// `jsonContentType`.
int getWithAuthorization(TransferState &state, const std::string &url, const std::string &authorization,
                         bool jsonContentType, const TransferOptions &options, ServiceLog &log);

} // namespace qp::engine
