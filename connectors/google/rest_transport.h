// The connector's HTTPS transport: every request of a logon goes over its
// one libcurl handle through four operations that share one response
// status (gResponse, 0 when no answer arrived) and one response page of
// 6,000,000 bytes. Callers judge a request by gResponse and read the
// answer from the page or the response file afterwards.
//
// Busy answers are asked again up to five times, after waits of about 1,
// 2, 4, 8 and 16 seconds (plus up to 998 ms) on platform::clock(): 429,
// a 403 whose reason is "rateLimitExceeded" or "userRateLimitExceeded",
// and server errors (DoGet: 500, 502, 503, 504; DoPostFile and DoRequest:
// every 5xx). A transfer that fails at the transport level is tried again
// at once. Every request logs "debug: ggl: <method> url=%s, response=%d".
//
// TLS always checks the server's certificate and host name, against the
// CA file the QP_CA_FILE setting names when there is one. The access
// token travels only in an "Authorization: Bearer" header, never in a URL,
// and no token, proxy password or cookie reaches the log: the /CURLDEBUG
// trace shows "*****" in their place. A logon that signs with OAuth 1.0
// (gTwoLegged) sends no token at all: every attempt of every operation
// carries its own signature (oauth_signing.h) and the URL it signed.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/google/google_state.h"

namespace qp::google {

// The user agent of every request.
inline constexpr const char *kUserAgent = "dravoni-agent/1.0";
// The longest URL DoGet takes, and DoRequest and DoGetToFile.
inline constexpr std::size_t kGetUrlLimit = 2047;
inline constexpr std::size_t kRequestUrlLimit = 1023;
// The boundary of the multipart bodies the connector uploads.
inline constexpr const char *kUploadBoundary = "jacczqiu_lte369";

// What the logon sets up: libcurl's global state, the one easy handle with
// its permanent options (the debug function, verbose output, the cookie
// engine, redirects) and the page. False when libcurl cannot make a
// handle (nothing is kept then).
bool openTransport(GoogleState &state);
// What the logoff releases: the extra header list, the page and the handle.
void closeTransport(GoogleState &state);

// The answer in the page, up to its terminating NUL.
std::string_view pageText(const GoogleState &state);

// GET into the page (NUL-terminated), with gHeaders and the bearer token.
// Returns 0 when the last attempt completed at the transport level
// (whatever its status), 1 when it failed (gResponse 0, the page empty).
// An answer larger than the page fails at once with one "QP Warning:"
// line; so does a URL longer than kGetUrlLimit, which is not requested.
int DoGet(GoogleState &state, const std::string &url);

// Sends the GET of `url` now, on a connection of its own, while the
// caller goes on (a reader asks for its next page before it converts the
// page it holds). The next DoGet takes it as its first attempt when it is
// for the same URL: its line is logged then, and an answer to ask again
// is asked again, after its wait, as usual (a refusal under a token
// renewed since is not taken: DoGet asks anew). A DoGet of another URL
// drops it. Nothing is sent ahead
// under /CURLDEBUG (its trace follows one transfer at a time), while the
// answers go to a response file, or for a URL DoGet would refuse. One GET
// at a time: a second one, DropGetAhead and closeTransport drop the first
// (stopping it when it is still in flight).
void SendGetAhead(GoogleState &state, const std::string &url);
void DropGetAhead(GoogleState &state);

// One GET of the body into the file at `path` (created or truncated),
// with the bearer token alone: 1 when it completed with status 200, else
// 0. A file that cannot be created is not requested; a transfer that
// fails leaves the file empty.
int DoGetToFile(GoogleState &state, const std::string &url, const std::string &path);

// POST of the file at `bodyPath` (type 1: a Gmail or Groups upload, type
// 2: a Drive multipart upload, 3: a Gmail batch of kBatchBoundary, other
// types: no extra headers; after type 3 none are left), the answer
// into the file at `responsePath`, emptied before each attempt. Replaces
// gHeaders with the upload's headers; after type 2 they become the JSON
// content type alone. Returns 1 when the last attempt completed at the
// transport level, else 0 (also when a file cannot be opened); the
// response file then holds nothing. While the body is sent, the runner's
// StatusCallback hears "keepalive" every 30 seconds. With
// `resendAfterTransportFailure` false a transfer that fails at the
// transport level is not sent again: the server may have stored what it
// took before the connection broke, which the caller then looks up.
int DoPostFile(GoogleState &state, const std::string &url, const std::string &bodyPath, const std::string &responsePath,
               int type, bool resendAfterTransportFailure = true);

// A request with a JSON body: POST when `method` is empty, else "PATCH",
// "PUT" or "DELETE". The body is set aside first (it may be the page),
// so that every attempt sends the same bytes; the answer lands in the
// page. A 400 is never repeated. Results as DoGet. With
// `resendAfterTransportFailure` false a transfer that fails at the
// transport level is not sent again (the server may have acted on it), by
// this function or by libcurl, which would otherwise resend the body on a
// fresh connection when a kept-alive one dies before the answer.
int DoRequest(GoogleState &state, const std::string &url, std::string_view body, const std::string &method,
              bool resendAfterTransportFailure = true);

// The libcurl callbacks, for the handle's options and for tests. `state`
// is the GoogleState.
std::size_t PageWriteCallback(char *data, std::size_t size, std::size_t count, void *state);
std::size_t IgnoreHeaderData(char *data, std::size_t size, std::size_t count, void *state);
std::size_t UploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *state);
int CurlDebugCallback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *state);

} // namespace qp::google
