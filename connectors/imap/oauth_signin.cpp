// The token logons: Microsoft 365, Google's XOAUTH2 and the legacy XOAUTH.
#include "connectors/imap/oauth_signin.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "connectors/imap/auth_support.h"
#include "connectors/imap/imap_hosts.h"
#include "connectors/imap/transport.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_registry.h"
#include "qp/com_signin.h"

namespace qp::imap {

namespace {

// The Microsoft token counts as expired this long before its end.
constexpr std::int64_t kExpiryMargin = 120;
// Where the Microsoft refresh keys of IMAP users are kept, one value per
// user address.
constexpr const char *kRefreshKeyStore = "Software\\Quorvane Corp.";

std::int64_t nowSeconds() { return platform::unixSecondsFromTicks(platform::clock().nowTicks()); }

// RFC 3986 percent-escaping through the engine.
std::string escaped(const std::string &text) {
    std::vector<char> buffer(text.size() * 3 + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    (void)com_OAuth_Escape(buffer.data());
    return buffer.data();
}

// A caller-sized buffer of the sign-in exports holding `text`.
std::vector<char> signInBuffer(const std::string &text, std::size_t size) {
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

// Whether `word` stands at `offset` of the line.
bool wordAt(const std::string &line, std::size_t offset, std::string_view word) {
    return line.size() >= offset + word.size() && line.compare(offset, word.size(), word) == 0;
}

// "A002 AUTHENTICATE <mechanism> <SASL text>", the SASL text masked in the
// TCP dump.
int sendAuthenticate(ImapState &state, const char *mechanism, const std::string &sasl) {
    const std::string head = std::string("A002 AUTHENTICATE ") + mechanism + " ";
    return SendCommand(state, head + sasl, {SecretSpan{head.size(), sasl.size()}});
}

// Steps 2 and 3 of the Google exchanges: AUTHENTICATE XOAUTH2 with the
// token, then the answer up to the tagged line. A "+" line is the server's
// failure report, answered with an empty line so that it sends its tagged
// answer. True only on "A002 OK".
bool googleXOAuth2(ImapState &state, const std::string &user, const std::string &token) {
    std::string &line = state.transport.gResponse;
    if (sendAuthenticate(state, "XOAUTH2", BuildXOAuth2Response(user, token)) < 0)
        return false;
    while (ReadResponseLine(state, line) == 0) {
        if (startsWithNoCase(line, "A002"))
            return startsWithNoCase(line, "A002 OK");
        if (line.rfind('+', 0) == 0) {
            if (state.settings.gDebug) {
                std::vector<char> report = signInBuffer(line.size() > 2 ? line.substr(2) : "", 0);
                (void)com_Decode_MimeLine(report.data());
                com_Log("debug: auth failure=%s", report.data());
            }
            if (SendCommand(state, "") < 0)
                return false;
        }
    }
    return false;
}

// The lifetime rule of the token requests without a browser: /TOKEXP
// replaces what the sign-in reported.
int tokenLifetime(const ImapSettings &s, std::int32_t reported) {
    const int lifetime = s.gTokenLifetime != 0 ? s.gTokenLifetime : reported;
    com_Log("Authentication token expires in %d seconds", lifetime);
    return lifetime;
}

} // namespace

std::string BuildXOAuth2Response(const std::string &user, const std::string &token) {
    std::string text = "user=" + user;
    text += '\x01';
    text += "auth=Bearer " + token;
    text += "\x01\x01";
    return base64Of(text);
}

std::string xoauthRequestText(const XOAuthRequestInput &input) {
    const std::size_t bar = input.consumer.find('|');
    const std::string consumerKey = input.consumer.substr(0, bar);
    const std::string consumerSecret = bar == std::string::npos ? "" : input.consumer.substr(bar + 1);
    const std::string signingKey = escaped(consumerSecret) + "&";
    const std::string timestamp = std::to_string(input.timestamp);
    const std::string requestor = escaped(input.user);
    const std::string mailbox = input.mailHost + "/mail/b/" + input.user + "/imap/";
    const std::string parameters = "oauth_consumer_key=" + consumerKey + "&oauth_nonce=" + input.nonce +
                                   "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + timestamp +
                                   "&oauth_version=1.0&xoauth_requestor_id=" + requestor;
    const std::string base = "GET&" + escaped("https://" + mailbox) + "&" + escaped(parameters);

    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t digestLength = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, signingKey.data(), signingKey.size(),
                   reinterpret_cast<const unsigned char *>(base.data()), base.size(), digest, sizeof digest,
                   &digestLength)) {
        com_Log("QP Error: the XOAUTH request could not be signed");
        return {};
    }
    const std::string signature = escaped(base64Of(std::string(reinterpret_cast<char *>(digest), digestLength)));

    const std::string request =
        "GET https://" + mailbox + "?xoauth_requestor_id=" + requestor + " oauth_consumer_key=\"" + consumerKey +
        "\",oauth_nonce=\"" + input.nonce + "\",oauth_signature=\"" + signature +
        "\",oauth_signature_method=\"HMAC-SHA1\",oauth_timestamp=\"" + timestamp + "\",oauth_version=\"1.0\"\n";
    return base64Of(request);
}

std::string xoauthNonce() {
    unsigned char random[15] = {};
    if (RAND_bytes(random, sizeof random) != 1)
        com_Log("QP Warning: the random generator failed; the XOAUTH nonce is not random");
    std::string nonce;
    for (unsigned char value : random) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", value % 255);
        nonce += pair;
    }
    return nonce;
}

std::string BuildXOAuthRequest(const ImapState &state, const std::string &user) {
    XOAuthRequestInput input;
    input.user = user;
    input.consumer = state.settings.gXOAuth;
    input.mailHost = googleMailHost();
    input.timestamp = static_cast<std::uint64_t>(nowSeconds());
    input.nonce = xoauthNonce();
    return xoauthRequestText(input);
}

int LogonMicrosoft365(ImapState &state, const std::string &user) {
    ImapSettings &s = state.settings;
    com_Log("Attempting OAuth for user %s with Microsoft 365", user.c_str());
    int lifetime = 0;
    std::vector<char> sasl(SignInBufferSize, '\0');
    std::int32_t reported = 0;
    std::string refreshKey;
    bool haveToken = false;
    if (!s.gTenant.empty()) {
        if (com_EWSAuthServiceAcct(user.c_str(), s.gTenant.c_str(), s.gAppId.c_str(), s.gAppSecret.c_str(), sasl.data(),
                                   &reported, "") != 1) {
            com_Log("QP Error: cannot get Microsoft auth code");
            return 0;
        }
        lifetime = tokenLifetime(s, reported);
        haveToken = true;
    } else if (!state.logon.gPasswordRefreshKey.empty()) {
        com_Log("Using refresh key supplied by password");
        refreshKey = state.logon.gPasswordRefreshKey;
    } else {
        com_Log("Looking in registry for refresh token for %s", user.c_str());
        std::vector<char> stored(QP_REGISTRY_BUFFER, '\0');
        if (com_GetRegValue(HKEY_CURRENT_USER, kRefreshKeyStore, user.c_str(), stored.data()) == 1)
            refreshKey = stored.data();
    }
    if (!haveToken && !refreshKey.empty()) {
        if (com_EWSAuthServiceAcct(user.c_str(), "", s.gAppId.c_str(), s.gAppSecret.c_str(), sasl.data(), &reported,
                                   refreshKey.c_str()) != 1) {
            com_Log("QP Error: cannot retrieve auth token from refresh key");
            return 0;
        }
        lifetime = tokenLifetime(s, reported);
        haveToken = true;
    }
    std::string saslText = sasl.data();
    if (!haveToken) {
        // The browser sign-in: its token expires at once by the rule below,
        // so the next item renews it through the refresh key stored here.
        std::vector<char> address = signInBuffer(user, SignInNameBufferSize);
        std::vector<char> options = signInBuffer("IMAP", SignInRefreshBufferSize);
        std::vector<char> token(SignInBufferSize, '\0');
        if (int result = com_EWSAuthenticate(address.data(), options.data(), token.data()); result != 0) {
            com_Log("Unable to authenticate with Microsoft IMAP, error=%d", result);
            return 0;
        }
        if (options[0] != '\0')
            (void)com_SetRegValue(HKEY_CURRENT_USER, kRefreshKeyStore, user.c_str(), options.data());
        saslText = BuildXOAuth2Response(user, token.data());
    }

    // The answer is its tagged line: a server may send untagged lines
    // first (Dovecot sends its new capabilities), and a "+" failure report
    // is answered by an empty line so that the tagged answer follows.
    std::string &line = state.transport.gResponse;
    line.clear();
    bool sent = sendAuthenticate(state, "XOAUTH2", saslText) >= 0;
    while (sent && ReadResponseLine(state, line) == 0 && (line.rfind('*', 0) == 0 || line.rfind('+', 0) == 0)) {
        if (line.rfind('+', 0) == 0)
            sent = SendCommand(state, "") >= 0;
        line.clear();
    }
    if (findNoCase(line, "A002 OK") == std::string::npos || line.find("Error=") != std::string::npos) {
        com_Log("QP Error: unable to perform IMAP Logon, response=%s", line.c_str());
        return 0;
    }
    s.gTokenExpiry = nowSeconds() + lifetime - kExpiryMargin;
    return 1;
}

int GoogleUserExchange(ImapState &state, const std::string &user) {
    std::vector<char> account = signInBuffer(user, SignInNameBufferSize);
    std::vector<char> token(SignInBufferSize, '\0');
    std::vector<char> refreshKey = signInBuffer(state.settings.gGoogleRefreshKey, SignInBufferSize);
    if (com_GoogleAuthenticate(account.data(), token.data(), refreshKey.data()) != 0 || token[0] == '\0')
        return failed(LogonBadUser, 316, "QP Error: unable to generate access token");
    if (!googleXOAuth2(state, account.data(), token.data()))
        return failed(LogonBadUser, 317, "QP Error: unable to authenticate with Google (single user)");
    return kLoggedOn;
}

int GoogleServiceAccountExchange(ImapState &state, const std::string &user) {
    const ImapSettings &s = state.settings;
    std::vector<char> account = signInBuffer(s.gServiceAccount, SignInNameBufferSize);
    std::vector<char> token(SignInBufferSize, '\0');
    if (com_GetServiceAccountToken(account.data(), s.gKeyFile.c_str(), user.c_str(), s.gWorkDir.c_str(),
                                   token.data()) != 0)
        return failed(LogonBadUser, 318, "QP Error: invalid service account");
    if (!googleXOAuth2(state, user, token.data()))
        return failed(LogonBadUser, 319, "QP Error: unable to authenticate with Google (service acct)");
    return kLoggedOn;
}

int LegacyXOAuthExchange(ImapState &state, const std::string &user) {
    std::string &line = state.transport.gResponse;
    line.clear();
    const std::string request = BuildXOAuthRequest(state, user);
    if (request.empty() || sendAuthenticate(state, "XOAUTH", request) < 0 || ReadResponseLine(state, line) != 0)
        line.clear();
    if (line.empty() || wordAt(line, 5, "NO"))
        return failed(LogonBadUser, 314, "QP Error: XOAUTH failed");
    // A server that answers with the tagged OK alone has logged the user on:
    // waiting for a further line would only end in a time-out.
    if (startsWithNoCase(line, "A002 OK"))
        return kLoggedOn;
    if (ReadResponseLine(state, line) != 0 || !wordAt(line, 5, "OK"))
        return failed(LogonBadUser, 315, "QP Error: XOAUTH failed (2)");
    return kLoggedOn;
}

} // namespace qp::imap
