// IMAP tokens without a browser.
#include "engine/signin/microsoft_service_account.h"

#include <algorithm>
#include <climits>

#include "engine/loader/system_table.h"
#include "engine/services/base64.h"
#include "engine/services/http_transfer.h"
#include "engine/services/transfer_trace.h"
#include "engine/signin/microsoft_scopes.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/signin_http.h"
#include "qp/com_signin.h"

namespace qp::engine {

// Gets an IMAP access token without a browser and wraps it as SASL text for the mail login. A
// request with a refresh token renews it at the shared sign-in endpoint; one without signs in as
// an application at its own tenant. Both ways leave their answer in the transfer, and from there
// one common path reads the token, works out its usable lifetime and encodes the text. The
// outcome's result becomes 1 only after all of that has succeeded.
int serviceAccountExpiry(const std::optional<long long> &expiresIn) {
    long long seconds = expiresIn.value_or(0);
    // Takes five minutes off, so the token is treated as expired before it really is: 3599 becomes
    // 3299. Values up to 300 stay as they are, and a missing or zero lifetime gives 3200.
    if (seconds > 300)
        seconds -= 300;
    // An answer's number can be larger than an int holds: kept at the limit.
    return seconds == 0 ? 3200 : static_cast<int>(std::clamp<long long>(seconds, INT_MIN, INT_MAX));
}

std::string xoauth2SaslText(const std::string &address, const std::string &token) {
    // The literals are split after "\x01" on purpose: a hex escape takes in every hex digit that
    // follows, so joined to "auth" it would swallow the "a". The 0x01 bytes end the two fields,
    // and a further one ends the message.
    return encodeBase64("user=" + address + "\x01" + "auth=Bearer " + token + "\x01\x01");
}

ServiceAccountOutcome EWSAuthServiceAcct(const ServiceAccountRequest &request, const MicrosoftSignInOptions &options,
                                         const platform::Settings &settings, TransferState &transfer, ServiceLog &log) {
    ServiceAccountOutcome outcome;
    const TransferOptions &transferOptions = options.transfer;
    const bool consumer = isConsumerMicrosoftAddress(request.address);
    log.format(consumer ? "Starting Microsoft authentication for consumer account %s"
                        : "Starting Microsoft authentication for account %s",
               request.address.c_str());
    // The path segment of the refresh request: personal accounts and work accounts are served
    // under different ones. The application sign-in uses the request's tenant instead.
    const std::string segment = consumer ? "consumers" : "common";
    if (!startSignInContext(transfer, transferOptions, log)) {
        log.line("QP Warning: Error in curl init");
        return outcome;
    }
    ClosingTransferContext context(transfer);
    const MicrosoftCloud cloud = microsoftCloud(settings, "worldwide");
    // The empty refresh token alone selects the application sign-in; no separate switch is passed.
    const bool appOnly = request.refreshToken.empty();
    if (!appOnly) {
        const MicrosoftApplication application = microsoftApplication(settings);
        const std::string url = "https://" + cloud.identityHost + "/" + segment + "/oauth2/v2.0/token";
        const std::string body = "grant_type=refresh_token&client_id=" + application.clientId +
                                 "&refresh_token=" + request.refreshToken +
                                 "&redirect_uri=" + percentEscape(signInRelay(settings).redirectUrl) +
                                 "&scope=" + percentEscape(imapRefreshScope(consumer)) +
                                 "&client_secret=" + percentEscape(application.workSecret);
        log.format("Getting Auth using existing refresh token: Action=%s", url.c_str());
        log.format("CmdLine=***** (%zu bytes)", body.size());
        (void)PostWithRetries(transfer, url, body, transferOptions, log);
        // The return value of the post is ignored because the status left in `transfer` decides,
        // here as in the other branch.
        if (transfer.lastHttpStatus != 200) {
            log.format("Unable to retrieve IMAP token from refresh key, error=%d", transfer.lastHttpStatus);
            // The answer may carry tokens, so it is redacted before it is logged.
            log.format("debug2: pagedata=%s", redactSecrets(transfer.responseBuffer.text()).c_str());
            return outcome;
        }
    } else {
        log.line("Getting authorization code from Microsoft");
        log.format("OAuth tenant=%s, clientId=%s", request.tenant.c_str(), request.clientId.c_str());
        const std::string url =
            "https://" + cloud.identityHost + "/" + percentEscape(request.tenant) + "/oauth2/v2.0/token";
        // The secret is escaped like every other form value: a secret with
        // "+" or "&" would otherwise reach the service changed.
        const std::string body =
            "client_id=" + percentEscape(request.clientId) + "&scope=" + percentEscape(imapAppOnlyScope()) +
            "&client_secret=" + percentEscape(request.clientSecret) + "&grant_type=client_credentials";
        (void)PostWithRetries(transfer, url, body, transferOptions, log);
        log.format("Return from admin token request: %d", transfer.lastHttpStatus);
        if (transfer.lastHttpStatus != 200) {
            return outcome;
        }
    }
    TokenAnswer answer = readTokenAnswer(transfer);
    // A 200 status does not prove that a token came, so an answer without one fails here, before
    // an empty bearer value could be encoded.
    if (answer.accessToken.empty()) {
        log.line("QP Error: the token answer holds no access token");
        return outcome;
    }
    outcome.expirySeconds = serviceAccountExpiry(answer.expiresIn);
    if (appOnly)
        log.format("Tenant token expires in %d seconds", outcome.expirySeconds);
    std::string sasl = xoauth2SaslText(request.address, answer.accessToken);
    // Measured after encoding, since Base64 makes the text about a third longer. Text that is too
    // long is refused, not cut, because a shortened token would fail at login; the `>=` keeps a
    // byte for the NUL.
    if (sasl.size() >= SignInBufferSize) {
        log.format("QP Error: the SASL text is %zu bytes long; its buffer holds %d", sasl.size(), SignInBufferSize - 1);
        return outcome;
    }
    outcome.saslText = std::move(sasl);
    outcome.result = 1;
    return outcome;
}

} // namespace qp::engine
