// The transfers' debug trace: libcurl hands every header, data block and
// informational text to TransferDebugCallback, which takes the HTTP status
// from incoming status lines and, under /CURLDEBUG, writes the text to the
// job log with every secret replaced: the values of Authorization,
// Proxy-Authorization and Cookie headers, of the "client_secret", "code",
// "refresh_token", "access_token", "assertion", "password",
// "code_verifier" and "tempauth" fields of forms, queries and JSON texts,
// and an FTP "PASS " line whole (base/secret_text.h).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret_text.h"

namespace qp::engine {

// Most characters of one traced block that are logged.
inline constexpr std::size_t kTraceTextLimit = 2048;

// The one redaction of secrets (base/secret_text.h).
using qp::redactSecrets;

// libcurl's debug callback (CURLOPT_DEBUGFUNCTION); `state` is the
// TransferState whose trace member says where to log. Always returns 0.
extern "C" int TransferDebugCallback(CURL *handle, curl_infotype infoType, char *data, std::size_t size, void *state);

} // namespace qp::engine
