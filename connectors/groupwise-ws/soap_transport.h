// The connector's SOAP transport: every exchange with a GroupWise Web
// Services server is one request through GwsSoapRequest, on the one libcurl
// handle the logon opens (one TLS connection for the whole job). The answer
// goes to a response file in the line layout every reader of the connector
// relies on (one tag or text run per line, kept across received blocks);
// callers judge it by gHTTPResponse and LastStatusCode afterwards.
//
// TLS always checks the server's certificate and host name, against the CA
// file the QP_CA_FILE setting names when there is one. Waits go through
// platform::clock(), so tests run them on a manual clock. The envelope the
// log shows under /CURLDEBUG keeps no password, key or session.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/groupwise-ws/gws_state.h"

namespace qp::gws {

// The user agent of every request.
inline constexpr const char *kUserAgent = "dravoni-agent/1.0";

// What the logon sets up: libcurl's global state and the one easy handle
// with the debug function and verbose output; `statusCallback` is the
// runner's, for keep-alive calls. False when libcurl cannot make a handle.
bool openTransport(GwsState &state, StatusCallback statusCallback);
// What the logoff releases: the handle. Requests after it are not made.
void closeTransport(GwsState &state);

// One request: `body` (the method element and a line feed) in the envelope
// with the session header, posted with SOAPAction `action`; the answer in
// `responsePath`. A 503 is asked again once after 1 s, a fault "The server
// cannot service..." twice after 1 s and 2 s; a failed answer is copied to
// "posterror.xml" in the log folder. Sets gHTTPResponse and LastStatusCode.
// Returns 1 when the transfer completed with status 200, else 0.
int GwsSoapRequest(GwsState &state, std::string_view body, const std::string &action, const std::string &responsePath);

// One POST of `envelope` with the request's header list, tried a second time
// after 1 s when the transport fails; the response file is emptied before
// each attempt, and left empty (with status 0) when both failed. Returns 1
// when the last attempt completed, 0 otherwise (also when the response file
// cannot be created; then nothing is sent).
int DoPost(GwsState &state, std::string_view envelope, const std::string &responsePath);

// The libcurl callbacks, for the handle's options and for tests; `state`
// is the GwsState.
std::size_t WriteResponseLines(char *data, std::size_t size, std::size_t count, void *state);
std::size_t DiscardHeaders(char *data, std::size_t size, std::size_t count, void *state);
int CurlDebugCallback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *state);

// Calls the runner's StatusCallback with "keepalive" when NextKeepAlive has
// passed, and sets the next one 30 seconds on.
void keepAliveTick(GwsState &state);

} // namespace qp::gws
