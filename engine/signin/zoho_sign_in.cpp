// The Zoho sign-in and mailbox check.
#include "engine/signin/zoho_sign_in.h"

#include <cstdio>

#include "base/ascii.h"
#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"
#include "engine/signin/browser_sign_in.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/refresh_token_store.h"
#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "engine/signin/viewer_sign_in.h"
#include "engine/signin/zoho_yahoo_settings.h"
#include "engine/utilities/scramble.h"
#include "qp/com_signin.h"

namespace qp::engine {

namespace {

// Obtains a Zoho access token and confirms that it belongs to the account being migrated.
// ZohoAuthenticate first tries to renew the caller's key or, without one, the stored key; only
// when no caller's key was given does it go on to the browser, the code exchange and the storing
// of the new key. Both ways end in checkMailbox, the only place that sets the result to 0. Every
// earlier return leaves the outcome's initial result, with whatever fields were filled by then.
constexpr std::size_t kRelayLineLimit = 4096;
constexpr std::size_t kAccountMemberLimit = 250;

std::string withoutTrailingWhiteSpace(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// The mailbox check: the first account of the token's account list must
// be `account`. Fills the outcome's account identifier.
void checkMailbox(const ZohoSettings &zoho, const std::string &account, const std::string &accessToken,
                  const ZohoSignInOptions &options, TransferState &transfer, ServiceLog &log,
                  ZohoSignInOutcome &outcome) {
    const int status = getWithAuthorization(transfer, zoho.accountsUrl(), "Zoho-oauthtoken " + accessToken, false,
                                            options.transfer, log);
    if (status != 200) {
        log.format("QP Error: unable to use Zoho authentication, http error %d", status);
        return;
    }
    cJSON *root = parseAnswer(transfer);
    if (!root) {
        log.line("QP Error: unable to parse zoho user data");
        return;
    }
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    // Every odd shape ends in the same check: a missing "data", a value that is not an array and
    // an empty array all give null, which is not an object.
    const cJSON *first = cJSON_IsArray(data) ? cJSON_GetArrayItem(data, 0) : nullptr;
    if (!cJSON_IsObject(first)) {
        cJSON_Delete(root);
        return;
    }
    const std::string mailbox = CopyJsonMember(first, "mailboxAddress", kAccountMemberLimit);
    const std::string userName = CopyJsonMember(first, "incomingUserName", kAccountMemberLimit);
    // The identifier is filled before the mailbox is compared, so it is returned even when the
    // mailbox is the wrong one.
    outcome.accountId = CopyJsonMember(first, "accountId", kAccountMemberLimit);
    // The members are copied above because "first" points into this tree and is gone once it is
    // deleted.
    cJSON_Delete(root);
    log.format("Found user %s <%s>", userName.c_str(), mailbox.c_str());
    if (!equalsNoCase(mailbox, account)) {
        log.line("QP Error: you are not logged in to the correct Zoho mailbox");
        return;
    }
    outcome.result = 0;
}

} // namespace

std::string zohoScope() {
    return "ZohoCalendar.calendar.ALL,zohocontacts.contactapi.ALL,ZohoMail.accounts.READ,ZohoMail.messages.ALL,"
           "ZohoCalendar.event.ALL,ZohoMail.tasks.ALL,ZohoMail.folders.ALL";
}

ZohoSignInOutcome ZohoAuthenticate(const std::string &givenAccount, const std::string &refreshKey,
                                   const ZohoSignInOptions &options, bool &skipStoredKeyOnce,
                                   const platform::Settings &settings, platform::RegistryStore &registry,
                                   TransferState &transfer, ServiceLog &log) {
    ZohoSignInOutcome outcome;
    const bool debug = options.transfer.debug;
    // Only the presence of a key is logged, never its text.
    if (debug)
        log.format("debug: in com_zohoAuthenticate for %s, RefreshKey=%s", givenAccount.c_str(),
                   refreshKey.empty() ? "" : "*****");
    const std::string account = withoutTrailingWhiteSpace(givenAccount);
    outcome.account = account;
    Result<std::uint32_t> state = newSignInState();
    if (!state.ok()) {
        log.format("QP Error: %s", state.message().c_str());
        return outcome;
    }
    if (!startSignInContext(transfer, options.transfer, log)) {
        log.line("QP Warning: Error in curl init");
        return outcome;
    }
    ClosingTransferContext context(transfer);
    const ZohoSettings zoho = zohoSettings(settings);
    const std::string tokenUrl = zoho.tokenUrl();
    const std::string scope = percentEscape(zohoScope());
    // The text starts with "&" because it is always appended after a first field, in the renewal
    // and in the exchange alike.
    const std::string client =
        "&client_id=" + percentEscape(zoho.clientId) + "&client_secret=" + percentEscape(zoho.clientSecret);

    // The flag belongs to the caller and counts for one call: it is copied, then cleared, so the
    // next call renews again. The returns above leave it set.
    const bool skipRenewal = skipStoredKeyOnce;
    skipStoredKeyOnce = false;
    if (!skipRenewal) {
        std::optional<std::string> token;
        if (!refreshKey.empty()) {
            token = unscrambleText(refreshKey);
        } else {
            RefreshTokenStore store(registry);
            token = store.read(account, RefreshTokenStore::readHive(options.consoleJob, false),
                               RefreshTokenForm::Scrambled);
        }
        if (token) {
            const std::string body = "refresh_token=" + percentEscape(*token) + client + "&grant_type=refresh_token";
            (void)PostWithRetries(transfer, tokenUrl, body, options.transfer, log);
            TokenAnswer answer = readTokenAnswer(transfer);
            if (answer.status == 200 && !answer.accessToken.empty()) {
                // One byte of the buffer is needed for the terminating zero, so a token of exactly
                // SignInBufferSize bytes is already too long.
                if (answer.accessToken.size() >= SignInBufferSize) {
                    log.format("QP Error: the access token is %zu bytes long; its buffer holds %d",
                               answer.accessToken.size(), SignInBufferSize - 1);
                    return outcome;
                }
                // Once renewal works the function ends here, even if the mailbox turns out to be
                // wrong; no browser is opened to try another login.
                outcome.accessToken = answer.accessToken;
                checkMailbox(zoho, account, answer.accessToken, options, transfer, log, outcome);
                return outcome;
            }
            log.format("Refresh key renewal failed, status %d", answer.status);
        }
    }
    // A caller's key that failed: its owner expects that key to work.
    if (!refreshKey.empty())
        return outcome;

    applyBrowserEmulation(registry, log);
    const SignInRelay relay = signInRelay(settings);
    // The same escaped address goes into the authorization URL and the exchange, because OAuth
    // requires the two to match.
    const std::string redirect = percentEscape(relay.redirectUrl);
    // In OAuth terms "offline" asks for a refresh token as well, and "prompt=consent" asks the
    // user again even after an earlier consent.
    const std::string url = zoho.oauthBase() + "auth?scope=" + scope + "&redirect_uri=" + redirect +
                            "&response_type=code&client_id=" + percentEscape(zoho.clientId) +
                            "&state=" + std::to_string(state.value()) + "&access_type=offline&prompt=consent";
    if (debug)
        log.format("debug: OAuthLogin=%s", url.c_str());
    // The name is appended without a separator, so tempFolder must end with one. An old code file
    // is removed even when interactive sign-ins are off.
    const std::string codeFile = options.tempFolder + "code.tmp";
    std::remove(codeFile.c_str());

    if (!signInProcessFlags().InteractiveSignIn)
        return outcome;
    BrowserSignIn request{url, "Was your authentication to Zoho successful?", "Authentication Result",
                          "QP Info: User did not supply authorization code", ""};
    RelayFetchOptions fetch{options.tempFolder, kRelayLineLimit, debug, false};
    BrowserResult browser = signInWithBrowser(request, state.value(), relay, fetch, transfer, options.transfer, log);
    if (browser.outcome != BrowserOutcome::Code)
        return outcome;
    std::string code = std::move(browser.code);
    // A browser sign-in can end with the outcome Code and still carry empty text, which would only
    // produce a useless exchange.
    if (code.empty()) {
        log.line("QP Error: authorization was refused or no authorization code found");
        return outcome;
    }

    const std::string body = "code=" + percentEscape(code) + client + "&scope=" + scope + "&redirect_uri=" + redirect +
                             "&state=" + std::to_string(state.value()) +
                             "&grant_type=authorization_code&access_type=offline";
    if (debug) {
        log.format("debug: post to get zoho access token: action=%s", tokenUrl.c_str());
        // The body holds the code and the client secret, so only its length is logged.
        log.format("debug: ***** (%zu bytes)", body.size());
    }
    std::optional<TokenAnswer> exchanged =
        exchangeAuthorizationCode(transfer, tokenUrl, body, options.transfer, debug, log);
    if (!exchanged)
        return outcome;
    const TokenAnswer &answer = *exchanged;
    // Both lengths are checked before anything is stored, so an oversized answer leaves the old
    // stored key in place. The refresh key may be exactly kScrambleLimit bytes long, as it needs
    // no room for a terminator here.
    if (answer.accessToken.size() >= SignInBufferSize || answer.refreshToken.size() > kScrambleLimit) {
        log.format("QP Error: the token answer's tokens are too long (%zu and %zu bytes)", answer.accessToken.size(),
                   answer.refreshToken.size());
        return outcome;
    }
    if (!answer.refreshToken.empty()) {
        RefreshTokenStore store(registry);
        // A key that cannot be stored costs only a warning: the access token is valid, and the
        // next sign-in has to do without the new key.
        Status kept = store.write(account, answer.refreshToken, RefreshTokenForm::Scrambled);
        if (!kept.ok())
            log.format("QP Warning: %s", kept.message().c_str());
    }
    outcome.accessToken = answer.accessToken;
    checkMailbox(zoho, account, answer.accessToken, options, transfer, log, outcome);
    return outcome;
}

} // namespace qp::engine
