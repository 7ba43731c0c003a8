// The logon's authentication methods.
#include "connectors/imap/authentication.h"

#include <vector>

#include "base/ascii.h"
#include "connectors/imap/auth_support.h"
#include "connectors/imap/command_exchange.h"
#include "connectors/imap/oauth_signin.h"
#include "connectors/imap/transport.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

// A LOGIN failure: the extended error alone (the answer lines are logged).
int loginFailed(int result, int code) {
    (void)com_SetExtendedError(code, 0, "Invalid login response");
    return result;
}

// A whole line sent as a credential (a SASL response, a digest).
int sendSecretLine(ImapState &state, const std::string &line) {
    return SendCommand(state, line, {SecretSpan{0, line.size()}});
}

// Refuses a value no command may carry, naming what it is (never the
// value).
bool refusedValue(const char *what, const std::vector<CommandArgument> &arguments) {
    for (const CommandArgument &argument : arguments) {
        if (holdsLineBreakOrNul(argument.text)) {
            com_Log("QP Error: the %s given for the IMAP logon holds a line break or NUL; it was not sent", what);
            return true;
        }
    }
    return false;
}

// The login identity: the proxy user and password when one is set.
struct Identity {
    std::string user, password;
};
Identity loginIdentity(const ImapSettings &s, const AuthenticationInput &input) {
    if (!s.gProxyUser.empty())
        return {s.gProxyUser, s.gProxyPassword};
    return {input.user, input.password};
}

// X-MASTERAUTH with the master secret, then X-SETUSER for the user.
int masterAuthentication(ImapState &state, const std::string &user) {
    const Deadline deadline = deadlineFromNow(state);
    std::vector<std::string> passed;
    std::string challenge;
    if (SendCommand(state, "A002 X-MASTERAUTH") >= 0)
        challenge = readContinuation(state, "A002", deadline, passed);
    if (challenge.rfind('+', 0) != 0)
        return failed(LogonBadDatabase, 312, "QP Error: X-MASTERAUTH failed (2)");
    char digest[HashTextSize] = "";
    (void)com_GetHashString(
        (challenge.substr(challenge.size() > 2 ? 2 : challenge.size()) + state.settings.gMasterSecret).c_str(), digest);
    TaggedAnswer answer;
    if (sendSecretLine(state, digest) >= 0)
        answer = readTaggedAnswer(state, "A002", deadline);
    if (!answer.is("A002", "OK"))
        return failed(LogonBadDatabase, 310, "QP Error: X-MASTERAUTH failed (1)");

    const std::vector<CommandArgument> arguments = {{user, true}};
    if (refusedValue("user name", arguments))
        return failed(LogonBadDatabase, 311, "QP Error: X-SETUSER failed");
    answer = runCommand(state, "A003", commandLines("A003 X-SETUSER", arguments));
    if (!answer.is("A003", "OK"))
        return failed(LogonBadDatabase, 311, "QP Error: X-SETUSER failed");
    return kLoggedOn;
}

// AUTHENTICATE EXTERNAL for the user: true when logged on; a refusal
// falls back to the methods after it.
bool externalAuthentication(ImapState &state, const std::string &user) {
    static const char *const kFallback = "QP Info: AUTH EXTERNAL failed, using PLAIN";
    const Deadline deadline = deadlineFromNow(state);
    std::vector<std::string> passed;
    std::string reply;
    if (SendCommand(state, "A002 AUTHENTICATE EXTERNAL") >= 0)
        reply = readContinuation(state, "A002", deadline, passed);
    if (reply.rfind('+', 0) != 0) {
        com_Log("%s", kFallback);
        return false;
    }
    const std::string encoded = base64Of(user);
    if (state.settings.gDebug)
        com_Log("debug: encoded auth external: %s", encoded.c_str());
    TaggedAnswer answer;
    if (sendSecretLine(state, encoded) >= 0)
        answer = readTaggedAnswer(state, "A002", deadline);
    if (answer.is("A002", "OK"))
        return true;
    (void)failed(0, 313, kFallback);
    return false;
}

// SASL PLAIN on behalf of the user with the administrator's password.
enum class PlainOutcome { LoggedOn, Failed, NotOffered };
PlainOutcome plainAuthentication(ImapState &state, const std::string &user) {
    const ImapSettings &s = state.settings;
    std::string authline = user;
    authline += '\0';
    authline += s.gAdminUser;
    authline += '\0';
    authline += s.gAdminPassword;
    const std::string encoded = base64Of(authline);
    if (s.gDebug) {
        com_Log("debug: authline len=%d", static_cast<int>(authline.size()));
        com_Log("debug: encode_authplain=%d, len=%d", 1, static_cast<int>(encoded.size()));
    }
    const Deadline deadline = deadlineFromNow(state);
    std::vector<std::string> passed;
    std::string reply;
    if (SendCommand(state, "A002 AUTHENTICATE PLAIN") >= 0)
        reply = readContinuation(state, "A002", deadline, passed);
    com_Log("response to authenticate plain (1): %s", reply.c_str());
    if (reply.rfind('+', 0) != 0) {
        com_Log("QP Error: Invalid response to AUTH PLAIN");
        return PlainOutcome::NotOffered;
    }
    TaggedAnswer answer;
    if (sendSecretLine(state, encoded) >= 0)
        answer = readTaggedAnswer(state, "A002", deadline);
    com_Log("response to authenticate plain (2): %s", answer.tagged.c_str());
    if (answer.is("A002", "OK"))
        return PlainOutcome::LoggedOn;
    (void)failed(0, 320, "QP Error: AUTH PLAIN failed");
    return PlainOutcome::Failed;
}

// The GroupWise trusted application's token; the answers are not judged
// (LOGIN follows).
void trustedAppAuthentication(ImapState &state) {
    std::string &line = state.transport.gResponse;
    if (SendCommand(state, "A001 AUTHENTICATE XGWTRUSTEDAPP") >= 0)
        (void)ReadResponseLine(state, line);
    const std::string head = "XGWTRUSTEDAPP ";
    const std::string &token = state.logon.gTrustedAppToken;
    if (SendCommand(state, head + token, {SecretSpan{head.size(), token.size()}}) >= 0)
        (void)ReadResponseLine(state, line);
}

// The LOGIN command in the form the switches select (a later form replaces
// an earlier one).
std::vector<CommandArgument> loginArguments(const ImapSettings &s, const Identity &identity) {
    if (!s.gMasterUser.empty()) // its value carries the master password: as given
        return {{identity.user + s.gMasterUser, true, true}};
    if (s.gAuthExchange)
        return {{s.gAdminUser + "/" + identity.user, true}, {s.gAdminPassword, true}};
    if (identity.password.empty())
        return {{identity.user, true}};
    return {{identity.user, true}, {identity.password, true}};
}

// The code of a refused LOGIN: the first line read (in order) that holds
// one of the words, tested in this order.
int loginRefusal(const TaggedAnswer &answer, int &result) {
    struct Word {
        const char *word;
        int code, result;
    };
    static const Word kWords[] = {{"UNKNOWN", 321, 1},  {"BAD", 322, 1},     {"FAILED", 323, 1},
                                  {"PASSWORD", 324, 2}, {"INVALID", 325, 2}, {"ABCD NO", 326, 1}};
    std::vector<std::string> lines = answer.lines;
    lines.push_back(answer.tagged);
    for (const std::string &line : lines) {
        const std::string upper = upperAscii(line);
        for (const Word &word : kWords) {
            if (upper.find(word.word) != std::string::npos) {
                result = word.result;
                return word.code;
            }
        }
    }
    result = 1;
    return 327;
}

int login(ImapState &state, const Identity &identity) {
    const std::vector<CommandArgument> arguments = loginArguments(state.settings, identity);
    if (refusedValue("user name or password", arguments))
        return loginFailed(LogonBadUser, 327);
    TaggedAnswer answer = runCommand(state, "abcd", commandLines("abcd LOGIN", arguments));
    for (const std::string &line : answer.lines)
        com_Log("Logon result: %s", line.c_str());
    if (answer.complete())
        com_Log("Logon result: %s", answer.tagged.c_str());
    if (answer.is("abcd", "OK"))
        return kLoggedOn;
    if (!answer.complete())
        return loginFailed(LogonBadUser, 327);
    int result = 1;
    const int code = loginRefusal(answer, result);
    return loginFailed(result, code);
}

int proxyAuthentication(ImapState &state, const std::string &user) {
    const std::vector<CommandArgument> arguments = {{user, true}};
    TaggedAnswer answer;
    if (!refusedValue("user name", arguments))
        answer = runCommand(state, "abcd", commandLines("abcd PROXYAUTH", arguments));
    com_Log("proxyauth result: %s", answer.tagged.c_str());
    // Only a tagged OK acts as the user: anything else would leave the
    // session in the proxy account's own mailbox.
    if (!answer.is("abcd", "OK")) {
        com_Log("QP Error: PROXYAUTH command failed");
        return LogonNoConnection;
    }
    return kLoggedOn;
}

// The password methods: PLAIN on behalf of the user, the trusted
// application, LOGIN, then PROXYAUTH.
int passwordLogon(ImapState &state, const AuthenticationInput &input) {
    const ImapSettings &s = state.settings;
    if (s.gAuthPlain && input.password.empty()) {
        PlainOutcome plain = plainAuthentication(state, input.user);
        if (plain == PlainOutcome::LoggedOn)
            return kLoggedOn;
        if (plain == PlainOutcome::Failed)
            return LogonBadUser;
    }
    if (s.gTrustedApp)
        trustedAppAuthentication(state);
    if (int result = login(state, loginIdentity(s, input)); result != kLoggedOn)
        return result;
    if (!s.gProxyUser.empty())
        return proxyAuthentication(state, input.user);
    return kLoggedOn;
}

} // namespace

int authenticate(ImapState &state, const AuthenticationInput &input) {
    const ImapSettings &s = state.settings;
    const Identity identity = loginIdentity(s, input);
    if (!s.gMasterSecret.empty() && !s.gGmail)
        return masterAuthentication(state, identity.user);
    if (s.gAuthExternal && externalAuthentication(state, identity.user))
        return kLoggedOn;
    if (!s.gXOAuth.empty())
        return LegacyXOAuthExchange(state, input.user);
    if (input.tag == "GIMAP")
        return GoogleUserExchange(state, input.user);
    if (input.tag == "GIMAPSA")
        return GoogleServiceAccountExchange(state, input.user);
    return passwordLogon(state, input);
}

} // namespace qp::imap
