// The connector's one HTTP operation, ZohoGet, on the one libcurl handle
// of the logon. Callers judge a request by the status of its last attempt
// (transport.httpStatus: 200 success, anything else failure, 0 when no
// answer arrived) and read the body from the answer buffer or the file.
//
// Up to five attempts: 429 and 500 are asked again after (random % 999) +
// k x 1000 ms on platform::clock(), k being 1, 2, 4, ...; a transfer that
// fails at the transport level is tried again at once. An answer is held
// in memory up to kResponseCeiling: a longer one fails its request with a
// "QP Error:" (status 0), never cut.
//
// TLS checks the server's certificate and host name (against the CA file
// the QP_CA_FILE setting names, when it names one). The access token
// travels only in the Authorization header, and the /CURLDEBUG trace shows
// "*****" in its place.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

inline constexpr const char *kUserAgent = "dravoni-agent/1.0";
inline constexpr int kAttempts = 5;

// Starts libcurl and the one handle, with the debug function installed,
// and readies the buffers. False when libcurl cannot make a handle.
bool openTransport(ZohoState &state);
// Frees the handle and the buffers.
void closeTransport(ZohoState &state);

// One GET of `url`: the body into the answer buffer (`outputPath` empty)
// or into the file at `outputPath` (created anew; after a failed last
// attempt it is left empty). Returns 0 when the last attempt completed at
// the transport level, 1 when it failed (status 0) or the file could not
// be made (no request then).
int ZohoGet(ZohoState &state, const std::string &url, const std::string &outputPath = "");

// The libcurl callbacks, for the handle and for tests.
std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *state);
std::size_t DiscardHeaderData(char *data, std::size_t size, std::size_t count, void *state);
int CurlDebugCallback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *state);

// A URL path segment taken from an answer (an id), percent-escaped so that
// it stays one segment whatever it holds.
std::string pathSegment(std::string_view text);

} // namespace qp::zoho
