// The WorkMail connector's EWS transport: the one libcurl handle of the
// logon and the two posts to the EWS endpoint, DoPost (the request held in
// memory) and DoPostFile (the request held in a file), with the libcurl
// callbacks they share with the signed service call. Every answer goes to
// a response file in the stored line layout (a tag or a text run per
// line, connectors/kit/xml_line_layout.h), which is emptied before each
// attempt, so a file never holds two attempts' bytes.
//
// TLS always checks the server's certificate and host name, against the
// CA file the QP_CA_FILE setting names when there is one. The /CURLDEBUG
// trace shows "*****" for Authorization and Cookie values.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

inline constexpr const char *kUserAgent = "dravoni-agent/1.0";
// Attempts of DoPost and DoPostFile.
inline constexpr int kPostAttempts = 5;

// What the logon sets up: libcurl's global state and the one EWS handle
// with the debug function, verbose output and the cookie engine. False
// when libcurl cannot make a handle.
bool openTransport(AmzState &state);
// What the logoff releases: the header list and the handle. Safe twice.
void closeTransport(AmzState &state);

// POST of `request` to gEwsUrl with gHeaders and the session's
// credentials: up to five attempts, at once, the first that completes
// ending them. Returns 1 when the last attempt completed, else 0 (also
// when the response file cannot be made).
int DoPost(AmzState &state, std::string_view request, const std::string &responseFile);

// POST of the file `requestFile` to gEwsUrl: up to five attempts; after a
// failed one the file is read again from its start and "QP Info: retrying
// Post (error=%d, subject=%s)" logged, unless libcurl's receive error (56)
// ended it. Returns 1 when the last attempt completed, else 0.
int DoPostFile(AmzState &state, const std::string &requestFile, const std::string &responseFile,
               const std::string &subject);

// The options every transfer of the connector sets, EWS posts and the
// signed call alike: address, agent, limits, server checks, time-out, TLS
// options, cipher list and version, and the whole proxy setting.
void setTransferOptions(const AmzState &state, CURL *curl, const std::string &url);

// The libcurl callbacks; `state` is the AmzState.
std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *state);
std::size_t UploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *state);
int CurlDebugCallback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *state);

// The keep-alive step of the callbacks: when gNextKeepAlive has passed it
// moves 30 seconds on and, while a post runs, the logon's StatusCallback
// hears "keepalive".
void keepAliveStep(AmzState &state);

} // namespace qp::amz
