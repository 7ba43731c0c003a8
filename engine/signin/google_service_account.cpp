// Service-account tokens from Google.
#include "engine/signin/google_service_account.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "engine/services/base64.h"
#include "engine/services/escapes.h"
#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"
#include "engine/signin/google_service_key.h"
#include "engine/signin/google_settings.h"
#include "engine/signin/signin_http.h"
#include "qp/com_signin.h"

namespace qp::engine {

namespace {

constexpr std::size_t kLongestKeyPath = 256;
constexpr std::size_t kJsonKeyFileLimit = 6000;
constexpr std::size_t kPrivateKeyLimit = 4000;
constexpr std::size_t kClientEmailLimit = 500;
constexpr std::size_t kPemTextLimit = 8095;
// A PKCS#12 key file is a few kilobytes; anything far larger is not one.
constexpr std::size_t kPkcs12FileLimit = 1 << 20;
constexpr const char *kPemBeginMarker = "-----BEGIN PRIVATE KEY-----";
constexpr const char *kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The key to sign with, as read from a file or the argument.
struct KeyMaterial {
    bool json = false;
    std::string pem;
    std::string der;
};

// Reads at most `limit` bytes of an open file; `whole` is false when more
// were there.
std::string readUpTo(std::FILE *file, std::size_t limit, bool &whole) {
    std::string data;
    char chunk[4096];
    std::size_t got;
    while (data.size() <= limit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.append(chunk, got);
    whole = data.size() <= limit;
    if (!whole)
        data.resize(limit);
    return data;
}

// A key file: JSON when its name holds ".js", else PKCS#12. 0, or the
// failure result 1 (logged).
int readKeyFile(const std::string &path, std::string &serviceAccount, KeyMaterial &material, ServiceLog &log) {
    FileHandle file = openFile(path, "rb");
    if (!file) {
        log.format("QP Error: cannot open private key %s", path.c_str());
        return 1;
    }
    bool whole = true;
    if (findNoCase(path, ".js") == std::string::npos) {
        material.der = readUpTo(file.get(), kPkcs12FileLimit, whole);
        return 0;
    }
    material.json = true;
    const std::string text = readUpTo(file.get(), kJsonKeyFileLimit, whole);
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        log.line("QP Error: cannot parse json key file");
        return 1;
    }
    material.pem = CopyJsonMember(root, "private_key", kPrivateKeyLimit);
    std::string email = CopyJsonMember(root, "client_email", kClientEmailLimit);
    cJSON_Delete(root);
    if (!email.empty()) {
        serviceAccount = email;
        log.format("Switching to service account email %s", serviceAccount.c_str());
    }
    return 0;
}

// The PEM text of JSON key text from its begin marker to the next double
// quote. A JSON text writes each line end as "\n"; a text that went through
// one more quoting writes "\\n": either becomes a line feed.
std::string pemFromKeyText(std::string_view text, std::size_t marker) {
    std::string pem;
    for (std::size_t at = marker; at < text.size() && text[at] != '"' && pem.size() < kPemTextLimit; ++at) {
        if (text[at] != '\\') {
            pem.push_back(text[at]);
            continue;
        }
        std::size_t escape = at + 1;
        if (escape < text.size() && text[escape] == '\\')
            ++escape;
        if (escape < text.size() && text[escape] == 'n') {
            pem.push_back('\n');
            at = escape;
        }
    }
    return pem;
}

// The quoted value after the first `"client_email":` of a JSON text.
std::optional<std::string> quotedClientEmail(std::string_view text) {
    const std::string_view key = "client_email\":";
    std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += key.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    std::size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string value(text.substr(at + 1, end - at - 1));
    if (value.empty() || value.size() > kClientEmailLimit)
        return std::nullopt;
    return value;
}

} // namespace

ServiceKeyText readServiceKeyText(std::string_view text, std::string_view serviceAccount,
                                  std::string_view defaultAccount) {
    ServiceKeyText key;
    std::size_t marker = text.find(kPemBeginMarker);
    if (marker == std::string_view::npos) {
        key.der = decodeBase64Text(text);
        return key;
    }
    key.json = true;
    key.pem = pemFromKeyText(text, marker);
    const bool jsonText = !text.empty() && (text.front() == '{' || text.front() == '\'');
    if (jsonText && serviceAccount.substr(0, 5) == defaultAccount.substr(0, 5))
        key.clientEmail = quotedClientEmail(text);
    return key;
}

GoogleServiceAccountOutcome GetServiceAccountToken(const GoogleServiceAccountRequest &request,
                                                   const GoogleServiceAccountOptions &options, std::string &letters,
                                                   const std::string &resetCopy, const platform::Settings &settings,
                                                   TransferState &transfer, ServiceLog &log) {
    GoogleServiceAccountOutcome outcome;
    const GoogleSettings google = googleSettings(settings);
    const TransferOptions &transferOptions = options.transfer;
    std::optional<std::string> sharedDrive;
    if (startsWithNoCase(request.token, "shared;"))
        sharedDrive = request.token.substr(7);
    if (transferOptions.debug)
        log.format("debug: GetServiceAccountToken, ServiceAccount=%s, PrivateKey=%s, User=%s",
                   request.serviceAccount.c_str(), request.key.size() > 255 ? "<Key data hidden>" : request.key.c_str(),
                   request.user.c_str());

    std::string serviceAccount = request.serviceAccount;
    KeyMaterial material;
    std::string keyPath = request.key;
    if (keyPath.empty()) {
        // No key is built in: the installation names its own.
        keyPath = google.serviceAccountKeyFile;
        if (keyPath.empty()) {
            log.line("QP Error: no service-account key given and none configured (GoogleServiceAccountKeyFile)");
            outcome.result = 1;
            return outcome;
        }
    }
    if (keyPath.size() <= kLongestKeyPath) {
        if (keyPath.front() != '/')
            keyPath = options.systemDir + keyPath;
        if ((outcome.result = readKeyFile(keyPath, serviceAccount, material, log)) != 0)
            return outcome;
    } else {
        ServiceKeyText text = readServiceKeyText(keyPath, serviceAccount, google.serviceAccount);
        material.json = text.json;
        material.pem = std::move(text.pem);
        material.der = std::move(text.der);
        if (text.clientEmail) {
            serviceAccount = *text.clientEmail;
            log.format("Switching to service account email %s", serviceAccount.c_str());
        }
    }
    if (serviceAccount != request.serviceAccount) {
        if (serviceAccount.size() >= SignInNameBufferSize) {
            log.format("QP Error: the key's service account is longer than %d characters", SignInNameBufferSize - 1);
            outcome.result = 1;
            return outcome;
        }
        outcome.serviceAccount = serviceAccount;
    }
    log.line(material.json ? "Using JSON private key" : "Using P12 private key");

    prepareServiceAccountLetters(letters, resetCopy, options.scopes);
    const std::string scope = googleScopeText(letters, options.scopes.vaultMode);
    if (transferOptions.curlDebug)
        log.format("debug: requested scope=%s|", scope.c_str());
    KeyLoadOutcome loaded = material.json ? loadPemPrivateKey(material.pem, log)
                                          : loadPkcs12PrivateKey(material.der, options.keyPassword, log);
    if (loaded.result != 0) {
        outcome.result = loaded.result;
        return outcome;
    }
    const ServiceAccountClaims claims{google.tokenUrl(), options.now, serviceAccount, scope, request.user};
    const std::string signingInput = serviceAccountSigningInput(claims);
    std::optional<std::string> signature = signRs256(loaded.key, signingInput, log);
    if (!signature) {
        outcome.result = 4;
        return outcome;
    }
    const std::string jwt = signedJwt(signingInput, *signature);

    if (!startSignInContext(transfer, transferOptions, log)) {
        log.line("QP Error: Error in curl init");
        outcome.result = 4;
        return outcome;
    }
    ClosingTransferContext context(transfer);
    const std::string body = "grant_type=" + percentEncodeForOAuth(kJwtBearerGrant) + "&assertion=" + jwt;
    (void)PostWithRetries(transfer, claims.audience, body, transferOptions, log);
    if (transfer.lastHttpStatus != 200) {
        log.format("QP Error: unable to obtain service account token, error=%d", transfer.lastHttpStatus);
        outcome.result = 6;
        return outcome;
    }
    TokenAnswer answer = readTokenAnswer(transfer);
    if (answer.json)
        log.format("Google token expires in %d seconds", static_cast<int>(answer.expiresIn.value_or(0)));
    if (answer.accessToken.empty()) {
        log.line("QP Error: invalid service account token");
        outcome.result = 7;
        return outcome;
    }
    if (answer.accessToken.size() >= SignInBufferSize) {
        log.format("QP Error: the access token is %zu bytes long; its buffer holds %d", answer.accessToken.size(),
                   SignInBufferSize - 1);
        outcome.result = 7;
        return outcome;
    }
    outcome.token = answer.accessToken;

    if (sharedDrive) {
        const std::string url = "https://" + google.driveHost + "/drive/v3/drives/" + percentEscape(*sharedDrive);
        if (getWithBearer(transfer, url, outcome.token, transferOptions, log) == 200) {
            cJSON *drive = parseAnswer(transfer);
            log.format("Found shared drive '%s'", CopyJsonMember(drive, "name", 250).c_str());
            cJSON_Delete(drive);
        } else {
            log.line("QP Error: invalid shared drive");
            outcome.result = 8;
            return outcome;
        }
    }
    outcome.result = 0;
    return outcome;
}

} // namespace qp::engine
