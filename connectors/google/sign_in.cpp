// Signing in and renewing the token.
#include "connectors/google/sign_in.h"

#include <vector>

#include "base/text_buffer.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/logon_failure.h"
#include "connectors/google/rest_transport.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_signin.h"
#include "qp/connector.h"

namespace qp::google {

namespace {

// A caller-sized text buffer of the engine's sign-in exports.
std::vector<char> signInBuffer(const std::string &text, std::size_t size) {
    std::vector<char> buffer(size, '\0');
    (void)copyToBuffer(buffer.data(), buffer.size(), text);
    return buffer;
}

int serviceAccountSignIn(GoogleState &state, const std::string &login) {
    const GoogleSwitches &s = state.switches;
    std::vector<char> account = signInBuffer(s.gServiceAccount, SignInNameBufferSize);
    std::vector<char> token = signInBuffer("", SignInBufferSize);
    const int result = com_GetServiceAccountToken(account.data(), s.gKeyFile.c_str(), login.c_str(),
                                                  state.logon.gWorkDir.c_str(), token.data());
    if (result != 0)
        return failLogon(LogonNoConnection, kServiceAccountError, result, "QP Error: invalid service account");
    state.logon.gToken = token.data();
    return 0;
}

int userSignIn(GoogleState &state) {
    LogonValues &l = state.logon;
    std::vector<char> account = signInBuffer(l.gUser, SignInBufferSize);
    std::vector<char> token = signInBuffer("", SignInBufferSize);
    std::vector<char> refreshKey = signInBuffer(l.gRefreshKey, SignInBufferSize);
    const int result = com_GoogleAuthenticate(account.data(), token.data(), refreshKey.data());
    if (state.switches.gDebug)
        com_Log("debug: return from com_GoogleAuthenticate: %d", result);
    // A "GENERATE" request comes back holding the new refresh key, which
    // the renewals of this logon use.
    if (result == 0 && refreshKey[0] != '\0' && l.gRefreshKey != refreshKey.data())
        l.gRefreshKey = refreshKey.data();
    if (result != 0 || token[0] == '\0') {
        // Without a token every later request would fail, one by one.
        com_Log("QP Error: the Google sign-in of %s failed (result %d); no access token", l.gUser.c_str(), result);
        return LogonNoConnection;
    }
    l.gToken = token.data();
    return 0;
}

// Two-legged OAuth 1.0: no token, every request signed for the account;
// the signed user information request shows that the consumer is taken.
int twoLeggedSignIn(GoogleState &state) {
    state.logon.gTwoLegged = true;
    if (googleApiKey().empty()) {
        // Google takes no signed request without the project's API key.
        com_Log("QP Error: two-legged OAuth needs the Google API key of the installation (GoogleApiKey setting)");
        return LogonNoConnection;
    }
    (void)DoGet(state, googleUrl(GoogleHost::Apis, "oauth2/v1/userinfo"));
    const int status = state.transport.gResponse;
    if (status != 200)
        return failLogon(LogonNoConnection, kTwoLeggedError, status, "Failed Two-Legged OAuth", false);
    return 0;
}

} // namespace

std::int64_t nowUnixSeconds() { return platform::unixSecondsFromTicks(platform::clock().nowTicks()); }

int Authenticate(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    const std::string login = s.gVault ? s.gVaultLogin : state.logon.gUser;
    if (s.gUseServiceAccount)
        return serviceAccountSignIn(state, login);
    if (!s.gConsumerKey.empty() && !s.gConsumerSecret.empty())
        return twoLeggedSignIn(state);
    return userSignIn(state);
}

bool renewTokenIfDue(GoogleState &state, const char *tag) {
    if (nowUnixSeconds() <= state.logon.gNextRenewal)
        return false;
    renewTokenNow(state, tag);
    return true;
}

void renewTokenNow(GoogleState &state, const char *tag) {
    com_Log("Reauthenticating (%s)...", tag);
    (void)Authenticate(state);
    state.logon.gNextRenewal = nowUnixSeconds() + state.logon.gRenewInterval;
}

} // namespace qp::google
