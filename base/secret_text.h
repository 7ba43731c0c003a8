// Secrets kept out of every log, report and error text: a text as it may
// be shown, with the values of Authorization, Proxy-Authorization and
// Cookie headers, of the "client_secret", "code", "refresh_token",
// "access_token", "id_token", "assertion", "password", "code_verifier" and
// "tempauth" (an upload session's URL) fields of forms, queries,
// "name=value;" settings and JSON texts (where "code" is an error's code
// and stays), and an FTP "PASS " line replaced.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// What stands in for a secret.
inline constexpr std::string_view kSecretMask = "*****";

// `text` with every secret it holds replaced by "*****" (a line beginning
// "PASS ", any case, becomes "<password redacted>"). Line ends are kept.
std::string redactSecrets(std::string_view text);

} // namespace qp
