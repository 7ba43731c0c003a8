// The Microsoft browser sign-in.
#include "engine/signin/microsoft_sign_in.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/ascii.h"
#include "engine/loader/system_table.h"
#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"
#include "engine/signin/browser_sign_in.h"
#include "engine/signin/microsoft_scopes.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "qp/com_signin.h"

namespace qp::engine {

namespace {

// Runs the browser sign-in in two token requests. The authorization code fetched through the relay
// buys the first access and refresh token; unless the IMAP option ends the flow there, that
// refresh token then buys a Graph token, with which the signed-in user is looked up and compared
// with the requested address. All requests share one TransferState, so each answer has to be read
// before the next request. Failures end the flow early with their own result number, and outputs
// written before that point stay in the outcome.
constexpr const char *kRefusedLine = "QP Error: authorization was refused or no authorization code found";

// The expiry a token answer gives, as the first token's log line shows it.
int loggedExpiry(const std::optional<long long> &expiresIn) {
    // A missing lifetime counts as 0. Above 300 the value is shortened, so 3600 is logged as 3300,
    // while 300 stays 300.
    long long seconds = expiresIn.value_or(0);
    if (seconds > 300)
        seconds -= 300;
    // The server's number may not fit an int, so it is clamped before the narrowing cast.
    return static_cast<int>(std::clamp<long long>(seconds, INT_MIN, INT_MAX));
}

bool tooLong(const std::string &value, std::size_t bufferSize, const char *what, ServiceLog &log) {
    // The size must stay below the buffer's, because a C string needs one byte for its terminating
    // null; that is why the message gives bufferSize - 1 as the capacity.
    if (value.size() < bufferSize)
        return false;
    log.format("QP Error: the %s is %zu bytes long; its buffer holds %zu", what, value.size(), bufferSize - 1);
    return true;
}

struct UserData {
    std::string principalName;
    std::string mail;
};

// Who signed in: the user by address (Graph beta), else by mail (v1.0).
UserData readUserData(TransferState &transfer, const std::string &graphHost, const std::string &address,
                      const std::string &graphToken, const TransferOptions &options, ServiceLog &log) {
    // Both names start empty and stay so when neither lookup succeeds, which the caller treats as
    // no match.
    UserData user;
    log.format("Attempting to retrieve user data for %s", address.c_str());
    // The address is one path segment of this URL, so it is escaped to keep its characters from
    // being read as URL syntax.
    int status = getWithBearer(transfer, "https://" + graphHost + "/beta/users/" + percentEscape(address), graphToken,
                               options, log);
    // Here mail stays empty: the user was found by the address itself, and the principal name is
    // enough for the comparison.
    if (status == 200) {
        cJSON *answer = parseAnswer(transfer);
        user.principalName = CopyJsonMember(answer, "userPrincipalName", 250);
        cJSON_Delete(answer);
        return user;
    }
    // An address that is only a mail address, not a principal name, is not found by the first
    // request; the filter searches the mail property instead.
    log.line("Attempting to get UPN Name");
    status = getWithBearer(
        transfer, "https://" + graphHost + "/v1.0/users?$filter=mail%20eq%20'" + filterLiteral(address) + "'&$select=*",
        graphToken, options, log);
    if (status >= 299 || status == 0) {
        log.format("Unable to retrieve user data, code is %d", status);
        return user;
    }
    cJSON *answer = parseAnswer(transfer);
    // The filter answers with an array even for one user. An empty array gives a null item here,
    // not an error.
    const cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItem(answer, "value"), 0);
    user.principalName = CopyJsonMember(first, "userPrincipalName", 250);
    user.mail = CopyJsonMember(first, "mail", 250);
    // The item belongs to the parsed answer, so its members are copied out before the tree is
    // freed.
    cJSON_Delete(answer);
    return user;
}

} // namespace

EwsSignInOutcome EWSAuthenticate(const std::string &givenAddress, const std::string &optionWords,
                                 const MicrosoftSignInOptions &options, const platform::Settings &settings,
                                 TransferState &transfer, ServiceLog &log) {
    EwsSignInOutcome outcome;
    SignInProcessFlags &flags = signInProcessFlags();
    const TransferOptions &transferOptions = options.transfer;
    const bool curlDebug = transferOptions.curlDebug;

    std::string address = givenAddress;
    const bool consumer = isConsumerMicrosoftAddress(address);
    log.format(consumer ? "Starting Microsoft authentication for consumer account %s"
                        : "Starting Microsoft authentication for tenant account %s",
               address.c_str());

    // The flags are reached by reference, so a word given in one call also holds for later users
    // of the same flags; nothing here sets them back.
    if (findNoCase(optionWords, "D318") != std::string::npos)
        flags.InteractiveSignIn = false;
    if (findNoCase(optionWords, "DEBUG") != std::string::npos)
        flags.debugLines = true;
    const bool imap = findNoCase(optionWords, "IMAP") != std::string::npos;
    if (imap)
        log.line("Adding IMAP scope to auth request");

    bool graph = false;
    if (std::size_t cut = findNoCase(address, "/graph"); cut != std::string::npos) {
        address.erase(cut);
        graph = true;
    }
    // The first scope set goes into the browser request and the code exchange, the second only
    // into the later Graph request.
    const MicrosoftScopes scopes = browserSignInScopes(consumer, imap, graph, options.d339);
    const MicrosoftApplication application = microsoftApplication(settings);
    const SignInRelay relay = signInRelay(settings);
    const MicrosoftCloud cloud = microsoftCloud(settings, "worldwide");
    const std::string tenant = consumer ? "consumers" : "common";
    const std::string &secret = consumer ? application.consumerSecret : application.workSecret;
    const bool interactive = flags.InteractiveSignIn;
    const std::string redirectUri =
        interactive ? relay.redirectUrl : "https://" + cloud.identityHost + "/" + tenant + "/oauth2/nativeclient";

    // This test comes before any state, transfer context or browser is set up, so a console job
    // leaves nothing to undo.
    if (options.consoleJob) {
        log.line("QP Error: cannot do authentication from QPC migration");
        outcome.result = 2;
        return outcome;
    }
    Result<std::uint32_t> state = newSignInState();
    Result<PkcePair> pkce = newPkcePair();
    if (!state.ok() || !pkce.ok()) {
        log.format("QP Error: %s", (!state.ok() ? state.message() : pkce.message()).c_str());
        outcome.result = 1;
        return outcome;
    }
    if (!startSignInContext(transfer, transferOptions, log)) {
        log.line("QP Warning: Error in curl init");
        outcome.result = 1;
        return outcome;
    }
    // Created only once the context has started, so the returns above have none to close and those
    // below need no cleanup of their own.
    ClosingTransferContext context(transfer);

    const std::string escapedRedirect = percentEscape(redirectUri);
    const std::string escapedSecret = percentEscape(secret);
    const std::string escapedFirst = percentEscape(scopes.first);
    const std::string escapedSecond = percentEscape(scopes.second);
    // The state also names the relay file that holds the code, so the same number is passed to
    // signInWithBrowser. The challenge commits to the verifier, which is sent only with the token
    // request.
    const std::string url =
        "https://" + cloud.identityHost + "/" + tenant + "/oauth2/v2.0/authorize?client_id=" + application.clientId +
        "&redirect_uri=" + escapedRedirect + "&response_type=code&prompt=login&state=" + std::to_string(state.value()) +
        "&code_challenge=" + pkce->challenge + "&code_challenge_method=S256&scope=" + escapedFirst;
    log.format("URL for system browser=%s", url.c_str());

    std::string code;
    if (interactive) {
        BrowserSignIn request{url, "Was your authentication to Microsoft M365 successful?", "Authentication Result",
                              "QP Info: User did not supply authorization code",
                              "User states that authentication was successful"};
        RelayFetchOptions fetch{options.tempFolder, 8000, curlDebug, true};
        BrowserResult browser = signInWithBrowser(request, state.value(), relay, fetch, transfer, transferOptions, log);
        if (browser.outcome != BrowserOutcome::Code) {
            outcome.result = 4;
            return outcome;
        }
        code = std::move(browser.code);
    }
    // A successful browser step can still bring an empty code, since an empty relay file gives
    // one.
    if (code.empty()) {
        log.line("QP Info: no authorization code was entered");
        outcome.result = 5;
        return outcome;
    }
    // The prefix covers "cancel", "Cancelled" and "canceled" alike.
    if (startsWithNoCase(code, "cance")) {
        log.line(kRefusedLine);
        outcome.result = 6;
        return outcome;
    }
    if (curlDebug)
        log.format("debug: Auth code returned from login: ***** (%zu bytes)", code.size());
    log.format("Length of AuthCode: %d", static_cast<int>(code.size()));

    const std::string tokenUrl = "https://" + cloud.identityHost + "/" + tenant + "/oauth2/v2.0/token";
    // The redirect address must equal the one in the browser request, or the identity platform
    // refuses the code; both therefore use the same escaped string.
    std::string body = "grant_type=authorization_code&client_id=" + application.clientId + "&code=" + code +
                       "&redirect_uri=" + escapedRedirect + "&scope=" + escapedFirst +
                       "&code_verifier=" + pkce->verifier;
    if (interactive)
        body += "&client_secret=" + escapedSecret;
    log.format("Requesting token with URL=%s", tokenUrl.c_str());
    if (curlDebug)
        log.format("   CmdLine=***** (%zu bytes)", body.size());
    (void)PostWithRetries(transfer, tokenUrl, body, transferOptions, log);
    log.format("Return from token request: %d", transfer.lastHttpStatus);
    if (curlDebug)
        log.format("debug: return data from request: %zu bytes", transfer.responseBuffer.size());

    TokenAnswer first = readTokenAnswer(transfer);
    log.format("Token expires in %d seconds", loggedExpiry(first.expiresIn));
    // The post's return value is ignored, so a failed request shows up here as a missing access
    // token.
    if (first.accessToken.empty()) {
        log.line(kRefusedLine);
        outcome.result = 7;
        return outcome;
    }
    // Both sizes are checked before the outcome is filled, so result 7 hands back no token at all.
    if (tooLong(first.accessToken, SignInBufferSize, "access token", log) ||
        tooLong(first.refreshToken, SignInRefreshBufferSize, "refresh token", log)) {
        outcome.result = 7;
        return outcome;
    }
    outcome.accessToken = first.accessToken;
    outcome.refreshToken = first.refreshToken;
    if (!first.refreshToken.empty())
        log.line("Found refresh token");
    // IMAP needs no Graph token; the outcome's address stays unset, so the caller keeps its own.
    if (imap) {
        outcome.result = 0;
        return outcome;
    }

    if (curlDebug)
        log.format("debug: RefreshToken in libqpcom.so: ***** (%zu bytes)", first.refreshToken.size());
    std::remove((options.workFolder + "graphcode.tmp").c_str());
    // A refresh token can be exchanged for a token of another resource, so Graph access needs no
    // second browser sign-in. The refresh token handed to the caller remains the first one.
    std::string graphBody = "grant_type=refresh_token&client_id=" + application.clientId +
                            "&refresh_token=" + first.refreshToken + "&redirect_uri=" + escapedRedirect +
                            "&scope=" + escapedSecond;
    if (interactive)
        graphBody += "&client_secret=" + escapedSecret;
    if (curlDebug)
        log.format("debug: libqpcom.so Graph token request: ***** (%zu bytes)", graphBody.size());
    (void)PostWithRetries(transfer, tokenUrl, graphBody, transferOptions, log);
    log.format("Return from attempt to get Graph token: %d", transfer.lastHttpStatus);

    TokenAnswer second = readTokenAnswer(transfer);
    // The tokens already obtained stay valid without Graph, so the result is 0 with the address as
    // given, less any "/graph".
    if (second.status != 200) {
        if (curlDebug)
            log.format("debug: graphcode results: %zu bytes", transfer.responseBuffer.size());
        log.format("QP Error: unable to get Graph token, http error=%d, error text=%s", second.status,
                   second.errorDescription.c_str());
        outcome.address = address;
        outcome.result = 0;
        return outcome;
    }
    UserData user;
    if (second.accessToken.empty()) {
        log.line("No access token found");
    } else {
        user = readUserData(transfer, cloud.graphHost, address, second.accessToken, transferOptions, log);
        log.format("Principal name: %s, mail address: %s", user.principalName.c_str(), user.mail.c_str());
    }
    // The tests for empty names keep a failed lookup from matching an empty address.
    const bool isPrincipal = !user.principalName.empty() && equalsNoCase(address, user.principalName);
    const bool isMail = !user.mail.empty() && equalsNoCase(address, user.mail);
    if (isPrincipal || isMail) {
        outcome.address = user.principalName.empty() ? address : user.principalName;
        log.line("QP Info: successful authentication to EWS");
        outcome.result = 0;
        return outcome;
    }
    log.format("QP Error: Logged on user (%s or %s) does not match migrating user (%s)", user.principalName.c_str(),
               user.mail.c_str(), address.c_str());
    outcome.result = 8;
    return outcome;
}

} // namespace qp::engine
