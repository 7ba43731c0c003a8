// Modern authentication of one logon: the Microsoft sign-in, its renewal
// and the SOAP header list around the EWS token.
#include "connectors/ews/sign_in_microsoft.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/ews/ews_hosts.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/refresh_token_store.h"
#include "connectors/ews/sign_in_settings.h"
#include "connectors/ews/signed_in_user.h"
#include "connectors/ews/soap_headers.h"
#include "connectors/ews/token_answer.h"
#include "connectors/ews/token_lifetime.h"
#include "connectors/ews/token_renewal.h"
#include "connectors/ews/token_requests.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "qp/com_log.h"
#include "qp/com_signin.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// Most characters kept of the user look-up's names (app-only) and of
// "/beta/me"'s (delegated).
constexpr std::size_t kLookupNameLimit = 250;
// Applied by signInToGraph to both the display name and the principal name.
constexpr std::size_t kSignedInNameLimit = 500;

// The installation's worldwide hosts, for a logon that chose no cloud.
std::string loginHostOf(const LogonValues &l) {
    // A host chosen by the logon wins over the setting, and the public host is the last resort.
    return !l.gLoginHost.empty() ? l.gLoginHost
                                 : platform::settings().get("MicrosoftIdentityHost", "login.microsoftonline.com");
}
std::string graphHostOf(const LogonValues &l) {
    return !l.gGraphHost.empty() ? l.gGraphHost : platform::settings().get("MicrosoftGraphHost", "graph.microsoft.com");
}
// Without a scope of its own the logon asks for the worldwide EWS host followed by "/.default",
// the form that requests the permissions already granted to the application.
std::string ewsScopeOf(const LogonValues &l) {
    return !l.gEwsScope.empty() ? l.gEwsScope : "https://" + worldwideEwsHost() + "/.default";
}

// A consumer account forces Graph mode even when gUseGraph is off, so callers test this function
// and not the setting alone.
bool graphMode(const EwsState &state) { return state.settings.gUseGraph || state.logon.gConsumerAccount; }

std::string clientIdOf(const EwsSettings &s) { return s.gClientId.empty() ? microsoftClientId() : s.gClientId; }

// The application's secret of app-only access: the one given with the
// tenant, else the built-in application's.
std::string appOnlySecretOf(const EwsSettings &s) {
    // The false asks for the secret of a non-consumer account; refreshRequestOf passes
    // gConsumerAccount in the same place.
    return s.gClientSecret.empty() ? delegatedClientSecret(false) : s.gClientSecret;
}

// Detaches the list from the curl handle before freeing it, because libcurl keeps the caller's
// pointer and makes no copy. Resetting the pointer makes a second call harmless, as
// curl_slist_free_all accepts null.
void freeSoapHeaders(TransportState &t) {
    if (t.gCurl)
        curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(t.gSoapHeaders);
    t.gSoapHeaders = nullptr;
}

// A token request: its status alone says how it went (0 when no answer
// came), never one left by an earlier request.
void postTokenRequest(EwsState &state, const std::string &url, const std::string &body, const std::string &answerFile) {
    state.transport.gHTTPResponse = 0;
    (void)DoPost(state, url, body, answerFile);
}

// Whether the token answer's response file can be opened.
bool fileOpens(const std::string &path) {
    // Opened only as a test and closed at once, so that signInAppOnly can report an unreadable
    // file (2) apart from an unusable answer (5).
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// The page buffer's text after a GET.
std::string pageText(const EwsState &state) {
    const TransportState &t = state.transport;
    if (t.gPageData.empty())
        return {};
    // The length is held to the buffer's size: a pageLength of 600 with a buffer of 500 gives 500
    // characters.
    return std::string(t.gPageData.data(), std::min(t.pageLength, t.gPageData.size()));
}

// Takes the principal name that a sign-in or look-up found as the name
// Graph and the anchor header use (in Graph mode also the mailbox).
void takePrincipalName(EwsState &state, const std::string &principal) {
    // gUPN goes into the SOAP header values, so a list built before this call does not carry the
    // new name. In Graph mode gEWSUser is overwritten as well; code that needs the mailbox as
    // first given must copy it beforehand.
    LogonValues &l = state.logon;
    l.gGraphUser = principal;
    state.settings.gUPN = principal;
    if (graphMode(state))
        l.gEWSUser = principal;
}

// ---- App-only access ----

constexpr int kAppOnlyAttempts = 4;
// Slept between attempts but not after the last, so four refusals add 9 seconds of waiting.
constexpr std::uint32_t kAppOnlyRetryMilliseconds = 3000;

// Called by signInMicrosoft for the first attempt and by signInAppOnly for the repeated ones.
void logSignInStart(const EwsState &state) {
    com_Log("Getting authorization code from Microsoft");
    com_Log("OAuth tenant=%s, clientId=%s", state.settings.gTenant.c_str(), clientIdOf(state.settings).c_str());
}

// Asks Graph for the mailbox's user with the token just obtained. A failure is logged and changes
// neither the names nor the outcome of the sign-in.
void lookUpAppOnlyUser(EwsState &state, const std::string &graphHost) {
    LogonValues &l = state.logon;
    com_Log("Attempting to retrieve user data (via service account)");
    (void)DoGetGraph(state, userLookupUrl(graphHost, l.gEWSUser), "", false);
    const int status = state.transport.gHTTPResponse;
    // A page is parsed only after a 200; another status takes the same failure path as a page that
    // cannot be parsed.
    Result<SignedInUser> user =
        status == 200 ? parseUserLookup(pageText(state)) : Result<SignedInUser>::failure("no user data");
    if (!user) {
        com_Log("Unable to retrieve user data, error %d", status);
        return;
    }
    l.gSignedInUser = cutUtf8(user->principalName, kLookupNameLimit);
    l.gSignedInName = cutUtf8(user->displayName, kLookupNameLimit);
    com_Log("Logged on as user %s (%s)", l.gSignedInName.c_str(), l.gSignedInUser.c_str());
    // An empty principal name must not replace the names already in use.
    if (!l.gSignedInUser.empty())
        takePrincipalName(state, l.gSignedInUser);
}

// Gets the EWS token with the application's secret, then tries for a Graph token and the user's
// names. Returns 0 once the EWS token is taken, 1 after the last refused attempt, 2 when the
// answer file cannot be opened and 5 when it yields no token.
int signInAppOnly(EwsState &state) {
    const EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    TransportState &t = state.transport;
    const std::string url = tokenEndpointUrl(loginHostOf(l), s.gTenant);
    const std::string clientId = clientIdOf(s);
    const std::string secret = appOnlySecretOf(s);
    const std::string answerFile = l.gWorkDir + "code.tmp";
    const std::string body = appOnlyTokenRequestBody(clientId, ewsScopeOf(l), secret);
    // The loop has no condition of its own: it ends by the break on 200 or by the return after
    // attempt 4.
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1)
            logSignInStart(state);
        postTokenRequest(state, url, body, answerFile);
        const int status = t.gHTTPResponse;
        com_Log("Return from admin token request: %d", status);
        freeSoapHeaders(t);
        if (status == 200)
            break;
        // The refused answer is copied out because code.tmp is overwritten by later requests and
        // removed at the end of signInMicrosoft.
        const std::string errorFile = authErrorFileName(l.gLogDir, l.gEWSUser);
        if (com_fcopy(answerFile.c_str(), errorFile.c_str()) >= 0)
            com_Log("QP Info: further authentication error information can be found in %s", errorFile.c_str());
        if (attempt >= kAppOnlyAttempts) {
            logRefusedTokenRequest("CmdLine", url, body);
            // Cleared so that the header list signInMicrosoft builds after a failure has no old
            // token to carry.
            l.gEwsToken.clear();
            return 1;
        }
        com_Log("QP Info: error %d on authentication, retrying", status);
        platform::clock().sleepMilliseconds(kAppOnlyRetryMilliseconds);
    }

    if (!fileOpens(answerFile)) {
        com_Log("QP Error: unable to open %s", answerFile.c_str());
        l.gEwsToken.clear();
        return 2;
    }
    const std::optional<TokenAnswer> answer =
        takeTokenAnswer(l.gEWSUser, readTokenAnswerFile(answerFile), l.gEwsToken, nullptr);
    if (!answer)
        return 5;
    com_Log("Original token expires: %lld", answer->expiresIn.value_or(0));
    // Set before scheduleTokenRenewal below, which works on this same record.
    l.tokenRenewal.lifetimeSeconds = tokenLifetimeSeconds(answer->expiresIn, s.gTokenLifetime);
    com_Log("Tenant token expires in %d seconds", l.tokenRenewal.lifetimeSeconds);

    const std::string graphHost = graphHostOf(l);
    const std::string graphAnswerFile = l.gWorkDir + "graphcode.tmp";
    // The same client and secret are used again with Graph's scope; a separate answer file keeps
    // the two tokens apart.
    postTokenRequest(state, url, appOnlyTokenRequestBody(clientId, graphDefaultScope(graphHost), secret),
                     graphAnswerFile);
    const int graphStatus = t.gHTTPResponse;
    com_Log("Return from admin graph token request: %d", graphStatus);
    buildSoapHeaders(state);
    scheduleTokenRenewal(l.tokenRenewal, tokenClockSeconds());
    // From here on a failure still returns 0: the EWS token is in place, and only the Graph token
    // and the user's names are missing.
    if (graphStatus != 200)
        return 0;
    if (!takeTokenAnswer(l.gEWSUser, readTokenAnswerFile(graphAnswerFile), l.gGraphToken, nullptr))
        return 0;
    lookUpAppOnlyUser(state, graphHost);
    return 0;
}

// ---- Delegated access ----

RefreshTokenRequest refreshRequestOf(const EwsState &state, const std::string &scopeList) {
    // Reads gRefreshToken at the time of the call, so the Graph request uses whatever token the
    // EWS refresh or the browser sign-in left there.
    RefreshTokenRequest request;
    request.clientId = clientIdOf(state.settings);
    request.refreshToken = state.logon.gRefreshToken;
    request.redirectUri = signInRedirectUrl();
    request.scopeList = scopeList;
    request.clientSecret = delegatedClientSecret(state.logon.gConsumerAccount);
    return request;
}

// Refused leads to the browser sign-in, while Unusable, a 200 without a usable token, ends the
// logon with 5.
enum class RefreshOutcome { Signed, Refused, Unusable };

// The refresh-token request for the EWS token (the Graph one in Graph mode).
RefreshOutcome refreshEwsToken(EwsState &state, const std::string &url) {
    const EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    com_Log("Found existing refresh token for user %s", l.gEWSUser.c_str());
    if (graphMode(state))
        com_Log("Using Graph API");
    // In Graph mode the token kept in gEwsToken is therefore one with Graph scopes.
    const std::string scopes =
        graphMode(state) ? graphScopeList(true, !s.gGroupId.empty()) : ewsScopeList(!s.gGroupId.empty());
    const std::string body = refreshTokenRequestBody(refreshRequestOf(state, scopes));
    const std::string answerFile = l.gWorkDir + "code.tmp";
    postTokenRequest(state, url, body, answerFile);
    const int status = state.transport.gHTTPResponse;
    if (status != 200) {
        const std::string errorFile = l.gLogDir + "auth_error.txt";
        (void)com_fcopy(answerFile.c_str(), errorFile.c_str());
        com_Log("QP Warning: unable to retrieve authentication token, gHTTPResponse=%d, error file=%s", status,
                errorFile.c_str());
        logRefusedTokenRequest("Cmdline", url, body);
        return RefreshOutcome::Refused;
    }
    com_Log("Successfully retrieved authentication token");
    // The address of gRefreshToken is passed so that a new refresh token in the answer can take
    // the old one's place; signInToGraph passes null there.
    const std::optional<TokenAnswer> answer =
        takeTokenAnswer(l.gEWSUser, readTokenAnswerFile(answerFile), l.gEwsToken, &l.gRefreshToken);
    if (!answer) {
        com_Log("QP Error: authorization was refused or no authorization code found");
        return RefreshOutcome::Unusable;
    }
    l.tokenRenewal.lifetimeSeconds = tokenLifetimeSeconds(answer->expiresIn, s.gTokenLifetime);
    com_Log("Token expires in %d seconds", l.tokenRenewal.lifetimeSeconds);
    return RefreshOutcome::Signed;
}

// A caller-sized buffer of the sign-in exports holding `text`.
std::vector<char> signInBuffer(const std::string &text, std::size_t size) {
    // Grows beyond the asked size when the text needs it: 12 characters with a size of 10 give 13
    // bytes, so text and terminator both fit.
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

// The browser sign-in of the engine. Its option words are the connector's
// own (never a refused refresh token, whose text could hold one).
bool signInInteractively(EwsState &state) {
    // The buffers work in both directions. The account goes in as the mailbox, with "/graph" added
    // in Graph mode, and comes back as the principal name; the options go in as "DEBUG" or empty
    // and come back as the refresh token.
    LogonValues &l = state.logon;
    std::vector<char> account = signInBuffer(l.gEWSUser + (graphMode(state) ? "/graph" : ""), SignInNameBufferSize);
    std::vector<char> options = signInBuffer(state.settings.debug ? "DEBUG" : "", SignInRefreshBufferSize);
    std::vector<char> token(SignInBufferSize, '\0');
    // Emptied first, so a failed browser sign-in leaves no earlier token behind.
    l.gEwsToken.clear();
    const int result = com_EWSAuthenticate(account.data(), options.data(), token.data());
    if (result != 0) {
        com_Log("Unable to do single user authentication with Microsoft, return code %d", result);
        return false;
    }
    // Guarantees a terminator in each buffer before it is read as a C string.
    options.back() = token.back() = account.back() = '\0';
    l.gRefreshToken = options.data();
    l.gEwsToken = token.data();
    takePrincipalName(state, account.data());
    com_Log("Using UPN Name %s", state.settings.gUPN.c_str());
    return true;
}

// The Graph token, the signed-in user and the mailbox's zone.
void signInToGraph(EwsState &state, const std::string &url) {
    // Returns nothing because the sign-in stands without it: each failure is logged, and the
    // values it would have set stay as they were.
    const EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    const std::string answerFile = l.gWorkDir + "graphcode.tmp";
    (void)std::remove(answerFile.c_str());
    com_Log("Attempting to get refresh token for Graph");
    // Must run after the EWS token step, which supplies the refresh token sent here.
    const std::string body =
        refreshTokenRequestBody(refreshRequestOf(state, graphScopeList(graphMode(state), !s.gGroupId.empty())));
    if (s.curlDebug)
        logTokenRequestDebug(url, body);
    postTokenRequest(state, url, body, answerFile);
    const int status = state.transport.gHTTPResponse;
    if (status != 200) {
        com_Log("QP Info: unable to get Graph token, response: %d", status);
        return;
    }
    com_Log("Successfully retrieved Graph token");
    if (!takeTokenAnswer(l.gEWSUser, readTokenAnswerFile(answerFile), l.gGraphToken, nullptr))
        return;

    const std::string graphHost = graphHostOf(l);
    com_Log("Attempting to retrieve user data");
    (void)DoGetGraph(state, "https://" + graphHost + "/beta/me", "", false);
    const int meStatus = state.transport.gHTTPResponse;
    Result<SignedInUser> user =
        meStatus == 200 ? parseSignedInUser(pageText(state)) : Result<SignedInUser>::failure("no user data");
    if (user) {
        l.gSignedInName = cutUtf8(user->displayName, kSignedInNameLimit);
        l.gSignedInUser = cutUtf8(user->principalName, kSignedInNameLimit);
        com_Log("Logged on as user %s (%s)", l.gSignedInName.c_str(), l.gSignedInUser.c_str());
    } else {
        // Up to 250 characters of the server's answer go to the log as the reason.
        const std::string answer = cutUtf8(pageText(state), kLookupNameLimit);
        com_Log("Unable to retrieve user data, http response=%d, error=%s", meStatus, answer.c_str());
    }

    com_Log("Attempting to retrieve time zone");
    (void)DoGetGraph(state, "https://" + graphHost + "/beta/me/mailboxSettings/timeZone", "", false);
    // Without a 200 the offset keeps its former value.
    if (state.transport.gHTTPResponse == 200) {
        l.gMailboxGmtOffset = mailboxGmtOffset(pageText(state));
        com_Log("Mailbox offset from GMT is %d minutes", l.gMailboxGmtOffset);
    }
}

// Tries the refresh token in hand, then the stored one, then the browser. Returns 0 when signed
// in, 4 when there is nothing to sign in with or the browser sign-in fails, and 5 when the refresh
// answer is unusable.
int signInDelegated(EwsState &state) {
    const EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    // The store's value is named by the mailbox as the logon gave it, which
    // the browser sign-in may rename in Graph mode.
    const std::string storeAccount = l.gEWSUser;
    // A renewal during the run normally finds the token already in memory and does not go back to
    // the store.
    if (l.gRefreshToken.empty()) {
        if (!s.gInteractive) {
            com_Log("QP Error: no service account or refresh token supplied");
            return 4;
        }
        com_Log("Looking in registry for refresh token for %s", l.gEWSUser.c_str());
        // Empty when nothing is stored; the refresh request is then skipped and the browser
        // sign-in follows.
        l.gRefreshToken = storedRefreshToken(storeAccount);
    }
    (void)std::remove((l.gWorkDir + "code.tmp").c_str());
    const std::string url = tokenEndpointUrl(loginHostOf(l), delegatedTenantPath(l.gConsumerAccount));
    // Starting as Refused lets a logon without a refresh token take the same path as one whose
    // token was turned down.
    RefreshOutcome outcome = RefreshOutcome::Refused;
    if (!l.gRefreshToken.empty()) {
        outcome = refreshEwsToken(state, url);
        if (outcome == RefreshOutcome::Unusable)
            return 5;
    }
    if (outcome != RefreshOutcome::Signed && !signInInteractively(state))
        return 4;
    signInToGraph(state, url);
    // Only interactive logons write to the store. The result is ignored, since a token that was
    // not saved does not undo this sign-in.
    if (s.gInteractive)
        (void)storeRefreshToken(storeAccount, l.gRefreshToken);
    scheduleTokenRenewal(l.tokenRenewal, tokenClockSeconds());
    // Built last, when gEwsToken and gUPN have their final values.
    buildSoapHeaders(state);
    return 0;
}

} // namespace

// Signs the logon in and returns 0, or the failure code of the path taken. A tenant in the
// settings selects app-only access; without one the access is delegated.
int signInMicrosoft(EwsState &state) {
    // The token requests go out without the SOAP header list: an old bearer
    // line or the SOAP content type has no place in them.
    freeSoapHeaders(state.transport);
    logSignInStart(state);
    const int result = state.settings.gTenant.empty() ? signInDelegated(state) : signInAppOnly(state);
    // The token answers are read: no token stays behind in the work folder.
    for (const char *answer : {"code.tmp", "graphcode.tmp"})
        (void)std::remove((state.logon.gWorkDir + answer).c_str());
    // A failed sign-in still leaves the SOAP header list (without a bearer
    // line), so later requests fail with the server's own answer.
    if (result != 0)
        buildSoapHeaders(state);
    return result;
}

// The lambda repeats the full sign-in when renewTokenIfExpired calls it. The old token is cleared
// first so that a failed renewal cannot go on sending it, and the sign-in's result is dropped
// here.
void refreshTokenIfExpired(EwsState &state) {
    (void)renewTokenIfExpired(state.logon.tokenRenewal, state.settings.gOAuth, [&state] {
        state.logon.gEwsToken.clear();
        freeSoapHeaders(state.transport);
        (void)signInMicrosoft(state);
    });
}

// Rebuilds the whole list from the current values, so it has to be called again after the token or
// a name changes. It does not attach the list to the curl handle.
void buildSoapHeaders(EwsState &state) {
    TransportState &t = state.transport;
    freeSoapHeaders(t);
    SoapHeaderValues values;
    values.upn = state.settings.gUPN;
    values.ewsUser = state.logon.gEWSUser;
    values.d198 = state.settings.d198;
    values.ewsToken = state.logon.gEwsToken;
    for (const std::string &line : soapHeaderLines(values)) {
        // curl_slist_append copies the text and returns null on failure with the old list intact.
        // The separate variable keeps that list reachable, so it can still be freed later.
        curl_slist *grown = curl_slist_append(t.gSoapHeaders, line.c_str());
        if (!grown) {
            com_Log("QP Error: out of memory for the SOAP header list");
            return;
        }
        t.gSoapHeaders = grown;
    }
}

} // namespace qp::ews
