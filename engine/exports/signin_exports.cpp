// Engine exports of the Microsoft, Google, Zoho and Yahoo sign-ins, Google
// service-account tokens and the OneDrive lookups: thin shims over
// engine/signin, on the process's transfer context with the
// current job's options and log.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/service_options.h"
#include "engine/log/job_service_log.h"
#include "engine/signin/drive_lookup.h"
#include "engine/signin/google_service_account.h"
#include "engine/signin/google_sign_in.h"
#include "engine/signin/microsoft_service_account.h"
#include "engine/signin/microsoft_sign_in.h"
#include "engine/signin/signin_state.h"
#include "engine/signin/yahoo_sign_in.h"
#include "engine/signin/zoho_sign_in.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/registry_store.h"
#include "platform/settings.h"
#include "qp/com_signin.h"

using namespace qp::engine;

namespace {

// Turns C string arguments into request objects, runs one sign-in, token request or drive lookup
// per call, and copies what came back into the caller's buffers. Several arguments carry a request
// in and a result out, so their text is copied into strings before the buffer is emptied or
// rewritten. Optional outcome fields without a value leave the matching buffer alone, and null
// inputs count as empty text. The calls share the process transfer state and the process sign-in
// flags, so one call can influence the next.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

// What the Microsoft flows take from the job. /D318 turns interactive
// sign-ins off for the rest of the process, as the option word does.
MicrosoftSignInOptions signInOptions(EngineJob &job) {
    // The Google, Zoho and Yahoo exports also come through here for their transfer options, so a
    // call to any of them clears the flag too. Nothing in this function sets it back.
    if (!job.switches.systemBrowser)
        signInProcessFlags().InteractiveSignIn = false;
    MicrosoftSignInOptions options;
    // Taken whole from the job first; the step after it can only add debug lines, so a job that
    // asks for them keeps them even when the process flag is off.
    options.transfer = transferOptions(job);
    // The option word "DEBUG" of an earlier sign-in keeps the debug lines on.
    options.transfer.debug = options.transfer.debug || signInProcessFlags().debugLines;
    // Needs qpc set and qplt clear; with both set the result is false.
    options.consoleJob = job.switches.qpc && !job.switches.qplt;
    // Only whether d339 holds text is passed on, not the text itself.
    options.d339 = !job.switches.d339.empty();
    options.workFolder = job.globals.workDir;
    // Unlike workFolder above, which is passed as the job holds it, this path is given a trailing
    // slash.
    options.tempFolder = qp::platform::withTrailingSlash(qp::platform::folders().workFolder());
    return options;
}

GoogleScopeChoice googleScopeChoice(const EngineJob &job) {
    // vaultMode is a number, and any nonzero value becomes true. com_GoogleAuthenticate and
    // com_GetServiceAccountToken share this choice, so a change here affects both.
    return GoogleScopeChoice{job.switches.d287, job.switches.d256, job.globals.vaultMode != 0};
}

// Copies a value the core has already measured against the buffer.
void copyOut(char *buffer, std::size_t size, const std::string &value) {
    // Null means the caller did not want this value, which lets the exports pass buffers on
    // unchecked. size counts the terminator and must not exceed the buffer's real capacity.
    if (buffer)
        (void)qp::copyToBuffer(buffer, size, value);
}

} // namespace

QP_EXTERN_C int com_EWSAuthenticate(char *address, char *optionsAndRefreshToken, char *accessToken) {
    return runGuarded("com_EWSAuthenticate", 1, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // Copied before the first byte is cleared below; otherwise the sign-in would receive no
        // option words. The buffer then stays empty unless a refresh token comes back.
        const std::string optionWords = text(optionsAndRefreshToken);
        if (optionsAndRefreshToken)
            optionsAndRefreshToken[0] = '\0';
        // A sign-in leaves the job log in plain text.
        job.log.settings.html = false;
        // The address goes in as a copy, so rewriting the same buffer afterwards cannot disturb
        // the call.
        EwsSignInOutcome outcome = EWSAuthenticate(text(address), optionWords, signInOptions(job),
                                                   qp::platform::settings(), processTransferState(), log);
        if (outcome.accessToken)
            copyOut(accessToken, SignInBufferSize, *outcome.accessToken);
        if (outcome.refreshToken && optionsAndRefreshToken) {
            // Clears the whole fixed size, so nothing of a longer option text remains behind the
            // new token. The caller must therefore supply SignInRefreshBufferSize bytes even when
            // the token is short.
            std::memset(optionsAndRefreshToken, 0, SignInRefreshBufferSize);
            copyOut(optionsAndRefreshToken, SignInRefreshBufferSize, *outcome.refreshToken);
        }
        if (outcome.address)
            copyOut(address, SignInNameBufferSize, *outcome.address);
        return outcome.result;
    });
}

QP_EXTERN_C int com_EWSAuthServiceAcct(const char *address, const char *tenant, const char *clientId,
                                       const char *clientSecret, char *saslText, int32_t *expirySeconds,
                                       const char *refreshToken) {
    return runGuarded("com_EWSAuthServiceAcct", 0, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // Filled by position: the refresh token comes last here, although two output parameters
        // stand before it in the export's own list.
        ServiceAccountRequest request{text(address), text(tenant), text(clientId), text(clientSecret),
                                      text(refreshToken)};
        ServiceAccountOutcome outcome =
            EWSAuthServiceAcct(request, signInOptions(job), qp::platform::settings(), processTransferState(), log);
        // After any result other than 1, the SASL text and the expiry keep what the caller had in
        // them.
        if (outcome.result == 1) {
            copyOut(saslText, SignInBufferSize, outcome.saslText);
            if (expirySeconds)
                *expirySeconds = outcome.expirySeconds;
        }
        return outcome.result;
    });
}

// The drives argument goes into the lookup as text and is replaced by the answer when the result
// is 1. Which other buffers are written depends on whether a tenant was given.
QP_EXTERN_C int com_GetM365Drives(char *tenant, char *clientId, char *clientSecret, const char *refreshToken,
                                  const char *cloud, const char *user, char *drives, char *tokenAnswer) {
    return runGuarded("com_GetM365Drives", 0, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        DriveLookup lookup{text(tenant), text(clientId), text(clientSecret), text(refreshToken),
                           text(cloud),  text(user),     text(drives),       std::string()};
        DriveLookupOptions options{signInOptions(job), job.switches.rcDebug, qp::platform::folders().debugFolder()};
        // Decided before the call because the lookup itself fills in the tenant; testing for an
        // empty tenant afterwards would miss the refresh flow.
        const bool refreshFlow = lookup.tenant.empty();
        int result = GetM365Drives(lookup, options, qp::platform::settings(), processTransferState(), log);
        if (refreshFlow) {
            // The refresh flow names the built-in application in the
            // credential arguments, success or not.
            if (lookup.tenant.size() >= SignInNameBufferSize || lookup.clientId.size() >= SignInNameBufferSize ||
                lookup.clientSecret.size() >= SignInNameBufferSize) {
                // All three lengths are tested before any copy, so the caller never receives a
                // mixture of old and new credentials. A value may have at most
                // SignInNameBufferSize - 1 characters, which leaves one byte for the terminator.
                log.format("QP Error: com_GetM365Drives: a built-in credential is longer than %d bytes",
                           SignInNameBufferSize - 1);
                // Overrides the result of the lookup, so the drives are not copied out either,
                // even if the lookup itself answered 1.
                return 0;
            }
            // Reached only when no tenant was given; a caller that supplied one gets its
            // credential and token answer buffers back unchanged.
            copyOut(tenant, SignInNameBufferSize, lookup.tenant);
            copyOut(clientId, SignInNameBufferSize, lookup.clientId);
            copyOut(clientSecret, SignInNameBufferSize, lookup.clientSecret);
            if (!lookup.tokenAnswer.empty())
                copyOut(tokenAnswer, SignInBufferSize, lookup.tokenAnswer);
        }
        if (result == 1)
            copyOut(drives, SignInBufferSize, lookup.drives);
        return result;
    });
}

QP_EXTERN_C int com_GoogleAuthenticate(char *account, char *accessToken, char *refreshKey) {
    return runGuarded("com_GoogleAuthenticate", 4, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        const std::string givenAccount = text(account);
        // Taken before the buffer is emptied, so the request still reaches GoogleAuthenticate. The
        // search at position 0 is a prefix test: "GENERATE x" matches and "xGENERATE" does not.
        const std::string givenKey = text(refreshKey);
        // A request is no key: the argument makes way for the new one.
        if (refreshKey && givenKey.rfind("GENERATE", 0) == 0)
            refreshKey[0] = '\0';
        const MicrosoftSignInOptions shared = signInOptions(job);
        GoogleSignInOptions options;
        options.transfer = shared.transfer;
        options.consoleJob = shared.consoleJob;
        options.scopes = googleScopeChoice(job);
        options.tempFolder = shared.tempFolder;
        options.programFolder = qp::platform::withTrailingSlash(qp::platform::folders().programFolder());
        options.exeDir = job.globals.exeDir;
        GoogleJobState state{job.switches.googleScopes, job.switches.d241, job.switches.debug, job.switches.curlDebug,
                             job.globals.workDir};
        GoogleSignInOutcome outcome =
            GoogleAuthenticate(givenAccount, givenKey, options, state, qp::platform::settings(),
                               qp::platform::registry(), processTransferState(), log);
        // The account only ever gets shorter: it fits where it came from.
        if (account && outcome.account != givenAccount)
            copyOut(account, givenAccount.size() + 1, outcome.account);
        // Both tokens are written only if the outcome holds them, so an ordinary refresh key that
        // was not renewed stays in the caller's buffer.
        if (outcome.accessToken)
            copyOut(accessToken, SignInBufferSize, *outcome.accessToken);
        if (outcome.refreshKey)
            copyOut(refreshKey, SignInBufferSize, *outcome.refreshKey);
        return outcome.result;
    });
}

QP_EXTERN_C int com_GetServiceAccountToken(char *serviceAccount, const char *key, const char *user,
                                           const char * /*unused*/, char *token) {
    return runGuarded("com_GetServiceAccountToken", 4, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // The token argument is read as input here and emptied right after, so a failed request
        // cannot leave the input text looking like a token.
        GoogleServiceAccountRequest request{text(serviceAccount), text(key), text(user), text(token)};
        if (token)
            token[0] = '\0';
        GoogleServiceAccountOptions options;
        // Just the transfer part is used, but signInOptions still runs in full, including its
        // effect on the process flags.
        options.transfer = signInOptions(job).transfer;
        options.scopes = googleScopeChoice(job);
        options.systemDir = job.globals.systemDir;
        options.keyPassword = job.switches.keyFilePassword;
        // Google service-account assertions state their times in Unix seconds, hence the
        // conversion from clock ticks.
        options.now = qp::platform::unixSecondsFromTicks(qp::platform::clock().nowTicks());
        GoogleServiceAccountOutcome outcome =
            GetServiceAccountToken(request, options, job.switches.googleScopes, job.switches.googleScopesReset,
                                   qp::platform::settings(), processTransferState(), log);
        // Bounded by the fixed name buffer and not by the incoming text, so the caller must
        // provide SignInNameBufferSize bytes even for a short account.
        if (outcome.serviceAccount)
            copyOut(serviceAccount, SignInNameBufferSize, *outcome.serviceAccount);
        if (!outcome.token.empty())
            copyOut(token, SignInBufferSize, outcome.token);
        return outcome.result;
    });
}

QP_EXTERN_C int com_zohoAuthenticate(char *account, char *accessToken, const char *refreshKey, char *accountId) {
    return runGuarded("com_zohoAuthenticate", 4, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // Kept for the comparison after the sign-in, and its length is the one bound known for the
        // caller's buffer: a 20-character account allows at most 21 bytes to be written.
        const std::string givenAccount = text(account);
        const MicrosoftSignInOptions shared = signInOptions(job);
        ZohoSignInOptions options{shared.transfer, shared.consoleJob, shared.tempFolder};
        ZohoSignInOutcome outcome =
            ZohoAuthenticate(givenAccount, text(refreshKey), options, job.switches.d241, qp::platform::settings(),
                             qp::platform::registry(), processTransferState(), log);
        // The account only ever gets shorter: it fits where it came from.
        if (account && outcome.account != givenAccount)
            copyOut(account, givenAccount.size() + 1, outcome.account);
        if (outcome.accessToken)
            copyOut(accessToken, SignInBufferSize, *outcome.accessToken);
        // The account id has the smaller name-type limit, separate from the limit used for the
        // access token.
        if (outcome.accountId)
            copyOut(accountId, SignInNameBufferSize, *outcome.accountId);
        return outcome.result;
    });
}

// The outcome is reported through the result alone. The second and third arguments are ignored, so
// whatever a caller passes there has no effect.
QP_EXTERN_C int com_YahooAuthenticate(const char *address, const char * /*unused*/, const char * /*unusedToo*/) {
    return runGuarded("com_YahooAuthenticate", 1, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // A sign-in leaves the job log in plain text.
        job.log.settings.html = false;
        return YahooAuthenticate(text(address), signInOptions(job).transfer, qp::platform::settings(),
                                 processTransferState(), log);
    });
}
