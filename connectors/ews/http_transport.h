// The connector's HTTPS transport: every request of a loaded copy (the SOAP
// posts of Exchange Web Services, the REST calls of Microsoft Graph, the
// token requests of the sign-in) goes over its one libcurl handle through
// six operations that share one response status and one page buffer.
// Callers judge every transfer by gHTTPResponse (0 when no status line
// arrived) and read the answer from the response file or the page buffer
// afterwards.
//
// TLS always checks the server's certificate and host name, against the
// CA file the QP_CA_FILE setting names when there is one. Waits between
// attempts go through platform::clock(), so tests run them on a manual
// clock. No password, token or secret reaches the log: header lines, the
// SOAP header list and hex dumps show "*****" in their place.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The user agent of every request.
inline constexpr const char *kUserAgent = "dravoni-agent/1.0";
// Most bytes of a response file read back into the page buffer as JSON.
inline constexpr std::size_t kJsonReadLimit = 250'000;
// The longest URL a GET takes.
inline constexpr std::size_t kGetUrlLimit = 2047;

// What the logon sets up: libcurl's global state, the one easy handle with
// the debug function and verbose output, and the page buffer. False when
// libcurl cannot make a handle (nothing is kept then).
bool openTransport(EwsState &state);
// What the logoff releases: the SOAP header list, the page buffer and the
// handle.
void closeTransport(EwsState &state);

// GET with throttling: 429 and 5xx answers are tried again after a growing
// wait, other libcurl failures at once, up to MaxHTTPRetries attempts. The
// answer goes to `responseFile` (emptied before each attempt) or, when it
// is "", to the page buffer (NUL-terminated). With `checkTnef`, a 500 on a
// message's "/$value" is looked into: a message whose JSON names
// "application/ms-tnef" ends the call with 500 at once. An answer larger
// than the page buffer is refused with a "QP Warning:" line and status 0.
// A response file that cannot be created leaves status 0. Returns 0 when
// the last attempt completed at transport level, 1 when libcurl failed.
int DoGetGraph(EwsState &state, const std::string &url, const std::string &responseFile, bool checkTnef);
// GET of a URL that carries its own credential (a SharePoint file's
// download URL), as DoGetGraph without the TNEF check and without the
// Authorization header: the Graph token never goes to another host.
int DoGetDownload(EwsState &state, const std::string &url, const std::string &responseFile);

// POST of a SOAP envelope or a token request held in memory, with the SOAP
// header list and the logon's credentials. The POST and PUT operations try
// a transport failure again SleepSeconds apart, up to MaxHTTPRetries
// attempts, with the response file emptied before each; HTTP error
// statuses are not tried again here. They return 1 when the last attempt
// succeeded at transport level, else 0 (also when a file cannot be opened).
int DoPost(EwsState &state, const std::string &url, std::string_view body, const std::string &responseFile);
// POST of a SOAP envelope file to the EWS endpoint (gEwsUrl); `subject`
// names the item in the retry line.
int DoPostFile(EwsState &state, const std::string &requestFile, const std::string &responseFile,
               const std::string &subject);
// POST of a JSON text to Graph, or a custom method ("PATCH", "DELETE")
// when `method` is not empty.
int DoPostGraph(EwsState &state, const std::string &url, std::string_view json, const std::string &responseFile,
                const std::string &method);
// POST of a JSON body file to Graph.
int DoPostFileGraph(EwsState &state, const std::string &url, const std::string &bodyFile,
                    const std::string &responseFile);
// PUT of one segment of an upload session: the first `segmentLength` bytes
// of the page buffer, as bytes start to start + segmentLength - 1 of
// `totalSize`.
int DoPutGraph(EwsState &state, const std::string &url, const std::string &responseFile, std::size_t start,
               std::size_t segmentLength, std::size_t totalSize);

// The libcurl callbacks, for the handle's options and for tests. `state`
// is the EwsState.
std::size_t DiscardHeaders(char *data, std::size_t size, std::size_t count, void *state);
int SeekRequestFile(void *state, curl_off_t offset, int origin);
std::size_t ReadRequestFile(char *buffer, std::size_t size, std::size_t count, void *state);
std::size_t ReadPageData(char *buffer, std::size_t size, std::size_t count, void *state);
std::size_t WritePageData(char *data, std::size_t size, std::size_t count, void *state);
// Writes the block into the response file in the stored line layout
// (xml_response.h); with no response file open it takes and drops it.
std::size_t WriteXmlResponse(char *data, std::size_t size, std::size_t count, void *state);
int CurlDebugCallback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *state);

// Calls the logon's StatusCallback with "keepalive" when gNextKeepAlive
// has passed, and sets the next one 30 seconds on.
void keepAliveTick(EwsState &state);

} // namespace qp::ews
