// ZohoGet on the one libcurl handle.
#include "connectors/zoho/zoho_transport.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/secret_text.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"

namespace qp::zoho {

namespace {

// Performs authorised GET requests on one reused libcurl handle, with retries, and puts the body
// in memory or in a file. openTransport must come first and closeTransport last; between them
// ZohoGet sets the options anew for each attempt and libcurl calls back into this code. The body
// arrives through ResponseWriteCallback, while the HTTP status is picked out of libcurl's debug
// trace by CurlDebugCallback. All of them share the TransportState inside the ZohoState, so
// requests on one state must not overlap.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 50;
constexpr std::size_t kTraceLimit = 1000;

ZohoState &stateOf(void *pointer) { return *static_cast<ZohoState *>(pointer); }

// A URL as the log shows it: no secret a query might hold.
std::string shown(std::string_view url) { return redactSecrets(url); }

// Empties an open file and puts its position at the start.
void emptyFile(std::FILE *file) {
    // Buffered bytes are flushed before the cut; otherwise they could reach the file after it. The
    // rewind then matters as much, since cutting a file does not move its position.
    std::fflush(file);
    if (ftruncate(fileno(file), 0) != 0) {
        // A file that cannot be cut is rewritten from its start all the same.
    }
    std::rewind(file);
}

curl_slist *appendHeader(curl_slist *list, const std::string &line) {
    // On failure curl_slist_append returns null and leaves the old list alone, so that list is
    // freed here before the throw.
    curl_slist *grown = curl_slist_append(list, line.c_str());
    if (!grown) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
    }
    return grown;
}

// The options every attempt sets again.
void setAttemptOptions(ZohoState &state, const std::string &url, curl_slist *headers) {
    TransportState &t = state.transport;
    CURL *curl = t.curl;
    // libcurl calls the debug function only in verbose mode, and the HTTP status is read there, so
    // this stays on even without /CURLDEBUG.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    connector::setTransferBasics(curl, url, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects}, t.defaultCaFile);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DiscardHeaderData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ResponseWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorText);
    // What an earlier attempt left behind (error text, body, overflow mark, file content) is
    // cleared, so a retry does not append to a partial answer.
    t.errorText[0] = '\0';
    t.response.clear();
    t.overflow = false;
    if (t.output)
        emptyFile(t.output);
}

} // namespace

bool openTransport(ZohoState &state) {
    TransportState &t = state.transport;
    // The global set-up runs once, and its outcome is remembered: after a failure, later calls
    // return false without trying again.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised)
        return false;
    if (!t.curl)
        t.curl = curl_easy_init();
    if (!t.curl)
        return false;
    t.defaultCaFile = connector::curlDefaultCaFile(t.curl);
    curl_easy_setopt(t.curl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    // The handle keeps this address, so the state must stay where it is until closeTransport.
    curl_easy_setopt(t.curl, CURLOPT_DEBUGDATA, &state);
    t.response.reserve(kResponseReserve);
    t.longText.assign(kLongTextSize, '\0');
    return true;
}

void closeTransport(ZohoState &state) {
    TransportState &t = state.transport;
    if (t.curl)
        curl_easy_cleanup(t.curl);
    t.curl = nullptr;
    // Swapping with an empty string gives the memory back; clear() could keep the reserved
    // megabytes.
    std::string().swap(t.response);
    std::string().swap(t.longText);
    if (t.output)
        std::fclose(t.output);
    t.output = nullptr;
}

// Returning a count other than the bytes offered makes libcurl fail the transfer, which is how a
// short file write and an answer over the ceiling are both reported.
std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *pointer) {
    TransportState &t = stateOf(pointer).transport;
    const std::size_t bytes = size * count;
    if (t.output)
        return std::fwrite(data, 1, bytes, t.output) == bytes ? bytes : 0;
    // The room left is computed without adding sizes, so nothing can wrap: with a ceiling of 100
    // and 90 held, 10 bytes fit and 11 fail. The ceiling applies to answers in memory, not to
    // those written to a file.
    if (bytes > t.ceiling - std::min(t.ceiling, t.response.size())) {
        // Nothing is cut: the transfer fails instead.
        t.overflow = true;
        return 0;
    }
    t.response.append(data, bytes);
    return bytes;
}

std::size_t DiscardHeaderData(char *, std::size_t size, std::size_t count, void *) { return size * count; }

int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *pointer) {
    ZohoState &state = stateOf(pointer);
    const auto trace = connector::traceCurlBlock(type, data, size, kTraceLimit, state.switches.curlDebug);
    // A later status replaces an earlier one, so after a redirect the final answer's status
    // remains.
    if (trace.status)
        state.transport.httpStatus = *trace.status;
    return 0;
}

// Percent-encodes everything but letters, digits and "-._~", byte by byte: "a b/c" becomes
// "a%20b%2Fc". Since "/" is encoded too, pass one segment at a time, not a whole path.
std::string pathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The unsigned value keeps the shift below within 0 to 15 for bytes above 127, where a
        // plain char may be negative.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Returns 0 when the last transfer completed and 1 otherwise; the HTTP status does not decide
// this, so callers must also look at httpStatus. With an output path the body goes to that file
// and `response` stays empty.
int ZohoGet(ZohoState &state, const std::string &url, const std::string &outputPath) {
    TransportState &t = state.transport;
    t.httpStatus = 0;
    t.response.clear();
    if (!t.curl) {
        com_Log("QP Error: GET %s: the connection is not set up (no logon)", shown(url).c_str());
        return 1;
    }
    if (!outputPath.empty()) {
        t.output = std::fopen(outputPath.c_str(), "wb");
        if (!t.output) {
            com_Log("QP Error: GET %s: cannot create %s: %s", shown(url).c_str(), outputPath.c_str(),
                    std::strerror(errno));
            return 1;
        }
    }
    curl_slist *headers = appendHeader(nullptr, "Authorization: Zoho-oauthtoken " + state.logon.accessToken);
    headers = appendHeader(headers, "Content-Type: application/json");
    // The generator is set anew for each request, so a fixed seed gives the same waits every time.
    t.random = t.randomSeed ? std::minstd_rand(*t.randomSeed) : connector::retryRandom();

    bool failed = true;
    int factor = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        setAttemptOptions(state, url, headers);
        t.httpStatus = 0;
        const CURLcode code = curl_easy_perform(t.curl);
        failed = code != CURLE_OK;
        if (failed)
            t.httpStatus = 0; // whatever a status line said, no answer came whole
        com_Log("debug: zoho: GET url=%s, response=%d, res=%d", shown(url).c_str(), t.httpStatus,
                static_cast<int>(code));
        // A failed transfer is tried again at once, without a wait, except after an overflow,
        // which ends the loop whatever attempts remain.
        if (failed) {
            const bool overflow = t.overflow;
            t.response.clear();
            if (overflow) {
                com_Log("QP Error: GET %s: the answer is larger than %zu bytes; it was not taken", shown(url).c_str(),
                        t.ceiling);
                break;
            }
            continue;
        }
        // On the last attempt a 429 or 500 is not waited for: it falls through to the break and is
        // handed to the caller as a completed answer.
        if ((t.httpStatus == 429 || t.httpStatus == 500) && attempt < kAttempts) {
            const int milliseconds = connector::retryWaitMilliseconds(t.random, factor);
            com_Log("QP Info: too many requests, waiting %d milliseconds", milliseconds);
            connector::sleepOnClock(milliseconds);
            // Only these waits double the factor, so it runs 1, 2, 4; a failed transfer leaves it
            // as it is.
            factor *= 2;
            continue;
        }
        break;
    }
    if (failed && !t.overflow)
        com_Log("QP Warning: GET %s: no answer after %d attempts: %s", shown(url).c_str(), kAttempts,
                t.errorText[0] ? t.errorText : "the transfer failed");
    // The file is emptied so that no partial body is left to be taken for an answer.
    if (failed && t.output)
        emptyFile(t.output);
    // libcurl keeps the pointer to the header list, not a copy, so the handle must let go of it
    // before the list is freed.
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (t.output) {
        std::fclose(t.output);
        t.output = nullptr;
    }
    return failed ? 1 : 0;
}

} // namespace qp::zoho
