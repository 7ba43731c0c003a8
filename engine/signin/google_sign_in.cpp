// The Google user sign-in.
#include "engine/signin/google_sign_in.h"

#include <cstdio>

#include "base/ascii.h"
#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"
#include "engine/signin/browser_sign_in.h"
#include "engine/signin/google_settings.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/refresh_token_store.h"
#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "engine/signin/viewer_sign_in.h"
#include "qp/com_signin.h"

namespace qp::engine {

namespace {

// Gets a user's Google access token, first by renewing a refresh key and otherwise through a new
// sign-in in the browser or the viewer. The new sign-in yields a code, which is exchanged for
// tokens; the account is then compared with the Gmail profile before the refresh key is stored or
// returned. The HTTP steps share one transfer, and answers are read from it after each request.
// The result is preset to 4, so an early return counts as a failure unless it sets another value.
constexpr const char *kRclonePrefix = "RCLONE|";
constexpr const char *kGenerateWord = "GENERATE";
constexpr std::size_t kRelayLineLimit = 4096;
constexpr std::size_t kProfileAddressLimit = 250;

std::string withoutTrailingWhiteSpace(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

bool fits(const std::string &value, const char *what, ServiceLog &log) {
    // The comparison is strict to leave room for the closing NUL: a value of exactly
    // SignInBufferSize bytes is refused.
    if (value.size() < SignInBufferSize)
        return true;
    log.format("QP Error: the %s is %zu bytes long; its buffer holds %d", what, value.size(), SignInBufferSize - 1);
    return false;
}

// The words of a "GENERATE" request.
void applyGenerateWords(const std::string &words, GoogleSignInOptions &options, GoogleJobState &job) {
    // These flags belong to the process, so what a "GENERATE" request sets here also holds for
    // later calls.
    SignInProcessFlags &flags = signInProcessFlags();
    if (words.find("D318") != std::string::npos)
        flags.InteractiveSignIn = false;
    // The debug switches follow the word both ways, so a request without "DEBUG" turns them off.
    // The curl switches are only ever turned on here.
    const bool debug = words.find("DEBUG") != std::string::npos;
    flags.debugLines = debug;
    job.debug = debug;
    options.transfer.debug = debug;
    if (debug) {
        job.curlDebug = true;
        options.transfer.curlDebug = true;
    }
}

} // namespace

GoogleSignInOutcome GoogleAuthenticate(const std::string &givenAccount, const std::string &refreshKey,
                                       GoogleSignInOptions options, GoogleJobState &job,
                                       const platform::Settings &settings, platform::RegistryStore &registry,
                                       TransferState &transfer, ServiceLog &log) {
    GoogleSignInOutcome outcome;
    outcome.result = 4;
    std::string account = givenAccount;
    const bool rclone = startsWithNoCase(account, kRclonePrefix);
    if (rclone)
        account.erase(0, std::char_traits<char>::length(kRclonePrefix));
    const bool generateRequest = refreshKey.rfind(kGenerateWord, 0) == 0;
    // An empty key or the words of a "GENERATE" request are logged as they are; a real key shows
    // only as stars.
    log.format("debug: in com_GoogleAuthenticate for %s, RefreshKey=%s", account.c_str(),
               generateRequest || refreshKey.empty() ? refreshKey.c_str() : "*****");
    account = withoutTrailingWhiteSpace(account);
    outcome.account = account;

    Result<std::uint32_t> state = newSignInState();
    // The two halves of the pair are used apart: the challenge goes into the authorization URL,
    // the verifier into the later code exchange.
    Result<PkcePair> pkce = newPkcePair();
    if (!state.ok() || !pkce.ok()) {
        log.format("QP Error: %s", (!state.ok() ? state.message() : pkce.message()).c_str());
        return outcome;
    }
    if (!startSignInContext(transfer, options.transfer, log)) {
        log.line("QP Warning: Error in curl init");
        return outcome;
    }
    ClosingTransferContext context(transfer);
    const GoogleSettings google = googleSettings(settings);
    const std::string tokenUrl = google.tokenUrl();
    const std::string client =
        "&client_id=" + percentEscape(google.clientId) + "&client_secret=" + percentEscape(google.clientSecret);

    // A key the caller gave that still stands after the renewal step fails
    // the call: its owner expects that key to work.
    std::string callerKey = refreshKey;
    const bool skipRenewal = job.skipStoredKeyOnce;
    // Cleared as soon as it is read, so the flag affects one call whichever way that call ends.
    job.skipStoredKeyOnce = false;
    // A "GENERATE" request is no key, even when the renewal is skipped.
    const bool generate = generateRequest;
    if (generate) {
        applyGenerateWords(refreshKey, options, job);
        // With the request words gone from `callerKey`, the check before the new sign-in lets this
        // call through.
        callerKey.clear();
    } else if (!skipRenewal) {
        RefreshTokenStore store(registry);
        std::optional<std::string> token = callerKey;
        // The store is asked only when the caller gave no key. If it has none either, `token` is
        // empty and no renewal request is sent.
        if (callerKey.empty())
            token = store.read(account, RefreshTokenStore::readHive(options.consoleJob, false),
                               RefreshTokenForm::Scrambled);
        if (token) {
            const std::string body = "refresh_token=" + percentEscape(*token) + client + "&grant_type=refresh_token";
            (void)PostWithRetries(transfer, tokenUrl, body, options.transfer, log);
            TokenAnswer answer = readTokenAnswer(transfer);
            if (answer.status == 200 && !answer.accessToken.empty()) {
                // An rclone caller gets the whole token answer as compact JSON, others the bare
                // access token.
                const std::string &out = rclone ? answer.compactJson : answer.accessToken;
                if (!fits(out, rclone ? "token answer" : "access token", log))
                    return outcome;
                outcome.accessToken = out;
                outcome.result = 0;
                return outcome;
            }
            log.format("Refresh key renewal failed, status %d", answer.status);
        }
    }

    // Tested before the caller's key, so a console job whose given key failed to renew ends with
    // 2, not 4.
    if (options.consoleJob) {
        log.line("QP Error: cannot do authentication from QPC migration");
        outcome.result = 2;
        return outcome;
    }
    // Only a call without a key of its own, or a "GENERATE" request, goes on to a new sign-in. A
    // stored key that failed to renew does not stop it.
    if (!callerKey.empty())
        return outcome;

    // Must come before googleScopeText, which builds the scope text from these letters.
    prepareUserSignInLetters(job.scopeLetters, options.scopes);
    const std::string scope = googleScopeText(job.scopeLetters, options.scopes.vaultMode);
    applyBrowserEmulation(registry, log);
    const SignInRelay relay = signInRelay(settings);
    // Escaped once and used in both the authorization URL and the code exchange, because OAuth
    // requires the same redirect address in both.
    const std::string redirect = percentEscape(relay.redirectUrl);
    // Offline access asks for a refresh token, and the forced approval makes Google issue one even
    // if the user has consented before.
    const std::string url =
        google.oauthBase() + "auth?scope=" + percentEscape(scope) + "&redirect_uri=" + redirect +
        "&response_type=code&access_type=offline&approval_prompt=force&client_id=" + percentEscape(google.clientId) +
        "&state=" + std::to_string(state.value()) + "&login_hint=" + percentEscape(account) +
        "&code_challenge=" + pkce->challenge + "&code_challenge_method=S256";
    const bool debug = options.transfer.debug;
    if (debug)
        log.format("debug: OAuthLogin=%s", url.c_str());
    const std::string codeFile = options.tempFolder + "code.tmp";
    // Removes a code file left by an earlier sign-in, so that an old code cannot be taken for this
    // one's. A missing file is no error, hence the ignored result.
    std::remove(codeFile.c_str());

    std::string code;
    // Read only after applyGenerateWords has run, so "D318" in the request already sends this same
    // call to the viewer.
    if (signInProcessFlags().InteractiveSignIn) {
        BrowserSignIn request{url, "Was your authentication to Google successful?", "Authentication Result",
                              "QP Info: User did not supply authorization code", ""};
        RelayFetchOptions fetch{options.tempFolder, kRelayLineLimit, debug, false};
        BrowserResult browser =
            signInWithBrowser(request, state.value(), relay, fetch, transfer, options.transfer, log);
        if (browser.outcome != BrowserOutcome::Code)
            return outcome;
        code = std::move(browser.code);
    } else {
        if (generate)
            job.workDir = options.tempFolder;
        const std::string viewer = (generate ? options.programFolder : options.exeDir) + kViewerProgramName;
        std::optional<std::string> viewerCode = signInWithViewer(viewer, url, codeFile, debug, log);
        if (!viewerCode)
            return outcome;
        code = std::move(*viewerCode);
    }
    if (debug)
        log.format("debug: AuthCode=*****| (%zu bytes)", code.size());
    if (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
        code.pop_back();
    // Tested after the line end is cut off, so a code that was just a line feed counts as none.
    if (code.empty()) {
        log.line("QP Error: authorization was refused or no authorization code found");
        return outcome;
    }

    const std::string body = "code=" + percentEscape(code) + client + "&redirect_uri=" + redirect +
                             "&grant_type=authorization_code&code_verifier=" + pkce->verifier;
    if (debug)
        log.format("debug: post to get access token: action=%s, LoginPost=***** (%zu bytes)", tokenUrl.c_str(),
                   body.size());
    std::optional<TokenAnswer> exchanged =
        exchangeAuthorizationCode(transfer, tokenUrl, body, options.transfer, debug, log);
    if (!exchanged)
        return outcome;
    const TokenAnswer &answer = *exchanged;
    // Both values are checked before either is stored or handed out, so a refresh key that is too
    // long fails the call and leaves the kept one untouched.
    if (!fits(answer.accessToken, "access token", log) || !fits(answer.refreshToken, "refresh key", log))
        return outcome;

    const std::string profileUrl = "https://" + google.gmailHost + "/gmail/v1/users/me/profile";
    if (getWithBearer(transfer, profileUrl, answer.accessToken, options.transfer, log) == 200) {
        cJSON *profile = parseAnswer(transfer);
        const std::string address = CopyJsonMember(profile, "emailAddress", kProfileAddressLimit);
        // The address is already a string of its own, so the parsed tree can go before the
        // comparison.
        cJSON_Delete(profile);
        if (!address.empty()) {
            log.format("Found email address <%s>", address.c_str());
            // This has to precede the store write: otherwise the key of whichever user logged on
            // would be kept under `account`.
            if (!equalsNoCase(address, account)) {
                log.format("Logged on user does not match migration user <%s>", account.c_str());
                return outcome;
            }
        }
    }

    if (generate) {
        outcome.refreshKey = answer.refreshToken;
    } else if (!answer.refreshToken.empty()) {
        RefreshTokenStore store(registry);
        Status kept = store.write(account, answer.refreshToken, RefreshTokenForm::Scrambled);
        // A failed write is only a warning, because the access token in hand works without it.
        if (!kept.ok())
            log.format("QP Warning: %s", kept.message().c_str());
    }
    outcome.accessToken = answer.accessToken;
    outcome.result = 0;
    return outcome;
}

} // namespace qp::engine
