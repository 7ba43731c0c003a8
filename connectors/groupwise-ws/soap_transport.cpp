// The SOAP transport on the one libcurl handle.
#include "connectors/groupwise-ws/soap_transport.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_scan.h"
#include "connectors/groupwise-ws/soap_envelope.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/keep_alive.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Posts one SOAP request at a time over a kept libcurl handle and leaves the answer in a file.
// After openTransport, GwsSoapRequest builds envelope and headers and calls DoPost, which sets the
// options and runs the transfer. Meanwhile WriteResponseLines lays the received blocks out into
// the file, and CurlDebugCallback takes the HTTP status from libcurl's trace. They share
// state.transport, so requests must not overlap. DoPost repeats failed transfers; GwsSoapRequest
// repeats on what the server answered.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 50;
constexpr long kTransferTimeoutSeconds = 600;
constexpr std::size_t kDebugTextLimit = 1000;
constexpr std::size_t kLoggedBodyLimit = 1000;
// Counts all tries, so 2 means one repeat. GwsSoapRequest calls DoPost up to three times, which
// makes at most 6 transfers for one request.
constexpr int kPostAttempts = 2;
constexpr const char *kServerCannotService = "The server cannot service";

// The pointer must be to the whole GwsState, as set for WRITEDATA and DEBUGDATA; a pointer to its
// transport would compile too and be misread here.
GwsState &stateOf(void *pointer) { return *static_cast<GwsState *>(pointer); }

void closeResponseFile(TransportState &t) {
    if (t.responseFile)
        std::fclose(t.responseFile);
    t.responseFile = nullptr;
}

// A new, empty file in the place of `path`. The old file is removed rather
// than cut to nothing: ext4 (auto_da_alloc) writes a file that was cut and
// written again to the disk when it is closed, some milliseconds a request.
std::FILE *newEmptyFile(const std::string &path) {
    (void)std::remove(path.c_str());
    return std::fopen(path.c_str(), "wb");
}

// Opens the response file empty, for a new answer.
bool openResponseFile(TransportState &t, const std::string &path) {
    closeResponseFile(t);
    t.responseFile = newEmptyFile(path);
    // Layout state carried over from the last answer would otherwise affect the start of the new
    // one.
    t.layout.reset();
    return t.responseFile != nullptr;
}

void setAttemptOptions(GwsState &state, std::string_view envelope) {
    TransportState &t = state.transport;
    CURL *curl = t.curl;
    // Address, agent, no progress meter, connect time-out, redirects, no
    // signals, and the server's certificate and host name checked.
    connector::setTransferBasics(curl, t.SoapUrl, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects}, t.defaultCaFile);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteResponseLines);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSLENGINE_DEFAULT, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size is passed because a string_view need not end in a null. libcurl does not copy
    // POSTFIELDS, so the envelope must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DiscardHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_ALLOW_BEAST));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorText);
    // libcurl may leave the buffer untouched, so an empty one tells DoPost to fall back on
    // curl_easy_strerror.
    t.errorText[0] = '\0';
}

// libcurl keeps only a pointer to the list, so the handle lets go of it before it is freed. The
// null field lets the next request start a new list.
void freeHeaders(TransportState &t) {
    if (t.curl)
        curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
}

// The failed answer, kept for whoever looks into the job afterwards.
void copyFailedAnswer(const GwsState &state, const std::string &responsePath) {
    const std::string copy = state.settings.logDir + "posterror.xml";
    (void)com_fcopy(responsePath.c_str(), copy.c_str());
}

} // namespace

bool openTransport(GwsState &state, StatusCallback statusCallback) {
    TransportState &t = state.transport;
    // Runs once per process; a failure is remembered too, so later calls return false without
    // trying again.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised)
        return false;
    if (!t.curl)
        t.curl = curl_easy_init();
    if (!t.curl)
        return false;
    t.defaultCaFile = connector::curlDefaultCaFile(t.curl);
    t.statusCallback = statusCallback;
    curl_easy_setopt(t.curl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(t.curl, CURLOPT_DEBUGDATA, &state);
    // Must stay on even without curlDebug: libcurl calls the debug function only in verbose mode,
    // and that function supplies gHTTPResponse. Without it a completed request would still show
    // status 0.
    curl_easy_setopt(t.curl, CURLOPT_VERBOSE, 1L);
    return true;
}

// The headers go first because freeHeaders still uses the handle. The null handle makes a later
// DoPost return 0 at once.
void closeTransport(GwsState &state) {
    TransportState &t = state.transport;
    freeHeaders(t);
    closeResponseFile(t);
    if (t.curl)
        curl_easy_cleanup(t.curl);
    t.curl = nullptr;
}

int DoPost(GwsState &state, std::string_view envelope, const std::string &responsePath) {
    TransportState &t = state.transport;
    if (!t.curl)
        return 0;
    if (!openResponseFile(t, responsePath)) {
        // No status of an earlier request stands for this one.
        t.gHTTPResponse = 0;
        com_Log("QP Warning: cannot create the response file %s: %s", responsePath.c_str(), std::strerror(errno));
        return 0;
    }
    if (state.settings.curlDebug)
        com_Log("curl debug: at DoPost, size=%ld", static_cast<long>(envelope.size()));
    CURLcode code = CURLE_OK;
    // If the file cannot be reopened for the second attempt, code still holds the first failure,
    // so the break leads to the failure path below.
    for (int attempt = 1; attempt <= kPostAttempts; ++attempt) {
        // Each attempt writes its answer into an empty file: a shorter
        // second answer keeps nothing of the first.
        if (attempt > 1 && !openResponseFile(t, responsePath))
            break;
        setAttemptOptions(state, envelope);
        t.gHTTPResponse = 0;
        t.NextKeepAlive = connector::clockSeconds() + connector::kKeepAliveSeconds;
        // Lets WriteResponseLines call keepAliveTick only while a transfer runs, so the runner
        // hears from a long download as its blocks arrive.
        t.TransferActive = true;
        code = curl_easy_perform(t.curl);
        t.TransferActive = false;
        com_Log("debug: gws: POST url=%s, response=%d", t.SoapUrl.c_str(), t.gHTTPResponse);
        if (code == CURLE_OK)
            break;
        if (attempt < kPostAttempts) {
            com_Log("QP Info: retrying Post %d (error=%d)", attempt + 1, static_cast<int>(code));
            connector::sleepOnClock(1000);
        }
    }
    // Flushes the answer to the file before GwsSoapRequest reads it by path.
    closeResponseFile(t);
    if (code == CURLE_OK)
        return 1;
    // Nothing of a failed transfer is left for a caller to read: the file
    // is emptied, and a status line that came before the failure does not
    // stand for an answer.
    com_Log("QP Warning: POST to %s failed: %s (curl error=%d)", t.SoapUrl.c_str(),
            t.errorText[0] ? t.errorText : curl_easy_strerror(code), static_cast<int>(code));
    if (std::FILE *emptied = newEmptyFile(responsePath))
        std::fclose(emptied);
    t.gHTTPResponse = 0;
    return 0;
}

int GwsSoapRequest(GwsState &state, std::string_view body, const std::string &action, const std::string &responsePath) {
    TransportState &t = state.transport;
    const std::string envelope = soapEnvelope(body, t.SessionId);
    freeHeaders(t);
    t.headers = curl_slist_append(t.headers, "Content-Type: text/xml; charset=utf-8");
    t.headers = curl_slist_append(t.headers, ("SOAPAction: \"" + action + "\"").c_str());
    if (state.settings.curlDebug) {
        if (body.size() < kLoggedBodyLimit)
            com_Log("curl debug: Soap post data:\n%s\n", shownEnvelope(envelope).c_str());
        else
            com_Log("curl debug: Soap post data length: %ld", static_cast<long>(body.size()));
    }
    int result = 0;
    int retries = 0;
    for (;;) {
        result = DoPost(state, envelope, responsePath);
        if (state.settings.curlDebug)
            com_Log("curl debug: Return from DoPost=%d, gHTTPResponse=%d", result, t.gHTTPResponse);
        if (t.gHTTPResponse == 200)
            break;
        result = 0;
        // Copied before any retry, since the next DoPost replaces the file.
        copyFailedAnswer(state, responsePath);
        std::string fault = faultTextOf(responsePath);
        if (t.gHTTPResponse == 503) {
            // Both kinds of retry share this counter. A 503 followed by a cannot-service fault
            // waits 1 s and then 2 s. A second 503 in a row makes it 2 and ends the loop, even
            // with a matching fault, which makes it 3.
            ++retries;
            if (retries < 2) {
                com_Log("QP Warning: server unavailable, retrying");
                fault.clear();
                connector::sleepOnClock(retries * 1000);
                continue;
            }
        }
        if (startsWithNoCase(fault, kServerCannotService)) {
            ++retries;
            if (retries <= 2) {
                com_Log("QP Warning: http error=%d, faultstring=%s", t.gHTTPResponse, fault.c_str());
                connector::sleepOnClock(retries * 1000);
                continue;
            }
        }
        break;
    }
    // Read from the last answer's body, apart from the HTTP status: an answer with status 200 can
    // still carry an error code.
    t.LastStatusCode = statusCodeOf(responsePath);
    freeHeaders(t);
    return result;
}

// libcurl takes a return other than the received size as a write error and aborts, so success
// returns bytes, not the laid-out length. Without an open file the block is accepted and dropped.
std::size_t WriteResponseLines(char *data, std::size_t size, std::size_t count, void *pointer) {
    GwsState &state = stateOf(pointer);
    TransportState &t = state.transport;
    if (t.TransferActive)
        keepAliveTick(state);
    const std::size_t bytes = size * count;
    if (!t.responseFile)
        return bytes;
    // One buffer for every block, which grows to the largest block's
    // laid-out size and no further.
    t.layoutBuffer.clear();
    t.layout.layOut(std::string_view(data, bytes), t.layoutBuffer);
    return std::fwrite(t.layoutBuffer.data(), 1, t.layoutBuffer.size(), t.responseFile) == t.layoutBuffer.size() ? bytes
                                                                                                                 : 0;
}

std::size_t DiscardHeaders(char *, std::size_t size, std::size_t count, void *) { return size * count; }

// A later status replaces an earlier one, so after a redirect the final answer's status stands.
// libcurl expects 0 to be returned.
int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *pointer) {
    GwsState &state = stateOf(pointer);
    const auto trace = connector::traceCurlBlock(type, data, size, kDebugTextLimit, state.settings.curlDebug);
    if (trace.status)
        state.transport.gHTTPResponse = *trace.status;
    return 0;
}

void keepAliveTick(GwsState &state) {
    if (connector::keepAliveDue(state.transport.NextKeepAlive))
        connector::callKeepAlive(state.transport.statusCallback);
}

} // namespace qp::gws
