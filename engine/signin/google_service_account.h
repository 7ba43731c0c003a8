// `com_GetServiceAccountToken` inside: a domain-wide token for a user from
// a Google service account, through a signed JWT (RS256) and a JSON or
// PKCS#12 key, and optionally the check that a shared drive exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/google_scopes.h"
#include "platform/settings.h"

namespace qp::engine {

struct GoogleServiceAccountOptions {
    TransferOptions transfer;
    GoogleScopeChoice scopes;
    std::string systemDir;   // `GlobalSystemDir`: relative key paths start here (ends in "/")
    std::string keyPassword; // /D334: the PKCS#12 password
    std::int64_t now = 0;    // seconds since 1970: the token's issue time
};

struct GoogleServiceAccountRequest {
    std::string serviceAccount;
    std::string key;   // a key file path (at most 256 characters), key text, or "" for the configured key
    std::string user;  // the token's subject
    std::string token; // "shared;<drive id>" asks for the shared-drive check
};

struct GoogleServiceAccountOutcome {
    int result = 0;
    std::optional<std::string> serviceAccount; // the key's "client_email" when it replaced the argument
    std::string token;                         // the access token ("" when none came)
};

// Results: 0 token obtained (and the shared drive found); 1 no key: the file
// is missing or unreadable, a JSON key cannot be parsed or loaded, or no key
// was given or configured; 2 the PKCS#12 key cannot be parsed; 3 no RSA
// key; 4 the signature failed or libcurl failed to start; 6 the token
// request failed; 7 the answer holds no token (or one too long for its
// buffer); 8 the shared drive is not found. `letters` is the job's scope
// letter set, `resetCopy` its /D297 value.
GoogleServiceAccountOutcome GetServiceAccountToken(const GoogleServiceAccountRequest &request,
                                                   const GoogleServiceAccountOptions &options, std::string &letters,
                                                   const std::string &resetCopy, const platform::Settings &settings,
                                                   TransferState &transfer, ServiceLog &log);

// What key text given in the argument itself holds.
struct ServiceKeyText {
    bool json = false; // PEM text of a JSON key; otherwise Base64 PKCS#12
    std::string pem;   // the PEM text, escapes turned into line feeds
    std::string der;   // the decoded PKCS#12 data
    std::optional<std::string> clientEmail;
};
// Reads key text: with the PEM begin marker it is JSON key text, the PEM
// running to the next double quote with each "\n" (or "\\n") escape a line
// feed; a text that begins with "{" or "'" also names its "client_email",
// taken when `serviceAccount` begins with the same five characters as
// `defaultAccount`. Without the marker it is Base64 PKCS#12 data.
ServiceKeyText readServiceKeyText(std::string_view text, std::string_view serviceAccount,
                                  std::string_view defaultAccount);

} // namespace qp::engine
