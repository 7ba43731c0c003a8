// The HTTPS transport on the one libcurl handle.
#include "connectors/google/rest_transport.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/google/batch_download.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/oauth_signing.h"
#include "connectors/google/retry_rule.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/keep_alive.h"
#include "connectors/kit/retry_wait.h"
#include "platform/settings.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTimeoutSeconds = 600;
constexpr long kMaxRedirects = 50;
constexpr int kAttempts = 5;
constexpr std::size_t kTraceLimit = 4000;
// What of a DoPostFile answer is read back to look for a rate limit.
constexpr std::size_t kRateLimitReadLimit = 64 * 1024;

GoogleState &stateOf(void *pointer) { return *static_cast<GoogleState *>(pointer); }

// URLs in the log keep no secret (the token never travels in one, but a
// caller's query might hold another).
std::string shown(std::string_view text) { return redactSecrets(text); }

void closeFile(std::FILE *&file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

// Empties an open file and puts its position at the start.
void emptyFile(std::FILE *file) {
    std::fflush(file);
    if (ftruncate(fileno(file), 0) != 0) {
        // A file that cannot be cut is rewritten from its start all the same.
    }
    std::rewind(file);
}

curl_slist *appendHeader(curl_slist *list, const std::string &line) {
    curl_slist *grown = curl_slist_append(list, line.c_str());
    if (!grown) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
    }
    return grown;
}

OAuthConsumer oauthConsumerOf(const GoogleState &state) {
    return {state.switches.gConsumerKey, state.switches.gConsumerSecret, state.logon.gUser, googleApiKey()};
}

// The header's name, up to its colon.
std::string_view headerName(std::string_view line) { return line.substr(0, line.find(':')); }

// A copy of gHeaders followed by `lines`; the bearer token last, when
// there is one. A line of gHeaders that names a header of `lines` is left
// out, and so is its "Content-Length" when the request says its own
// length or has no body: an upload's headers stay in gHeaders for the
// Gmail writer's next step, and a second, stale length would make the
// server wait for bytes that never come.
//
// A logon that signs with OAuth 1.0 sends no token: each attempt is signed
// afresh (a new nonce), and `url` becomes the signed request's URL.
curl_slist *requestHeaders(const GoogleState &state, bool withExtraHeaders, const std::vector<std::string> &lines,
                           bool ownLength, std::string_view method, std::string &url) {
    curl_slist *list = nullptr;
    if (withExtraHeaders) {
        for (const curl_slist *line = state.transport.gHeaders; line; line = line->next) {
            const std::string_view name = headerName(line->data);
            bool replaced = ownLength && equalsNoCase(name, "Content-Length");
            for (const std::string &own : lines)
                replaced = replaced || equalsNoCase(name, headerName(own));
            if (!replaced)
                list = appendHeader(list, line->data);
        }
    }
    for (const std::string &line : lines)
        list = appendHeader(list, line);
    if (state.logon.gTwoLegged)
        list = appendHeader(list, MakeOAuthHeader(oauthConsumerOf(state), method, url));
    else if (!state.logon.gToken.empty())
        list = appendHeader(list, "Authorization: Bearer " + state.logon.gToken);
    return list;
}

// Frees a request's header list when the attempt ends.
struct HeaderList {
    curl_slist *list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    void reset(curl_slist *next) {
        curl_slist_free_all(list);
        list = next;
    }
};

void resetPage(TransportState &t) {
    t.pagePosition = 0;
    t.gPageLen = 0;
    t.pageOverflow = false;
    if (!t.gPage.empty())
        t.gPage[0] = '\0';
}

void terminatePage(TransportState &t) {
    if (!t.gPage.empty())
        t.gPage[std::min(t.pagePosition, t.gPage.size() - 1)] = '\0';
}

// The options every transfer sets again, on the transport's handle or on
// the handle of a GET sent ahead.
void setTransferOptions(GoogleState &state, CURL *curl, const std::string &url, curl_slist *headers) {
    // The server's certificate and host name are always checked: with the
    // checks off any host could take the tokens.
    if (!state.transport.trustedCaFile)
        state.transport.trustedCaFile = connector::trustedCaFile(state.transport.defaultCaFile);
    connector::setTransferBasicsTrusting(curl, url, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects},
                                         *state.transport.trustedCaFile);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, IgnoreHeaderData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, state.transport.errorText);
    state.transport.errorText[0] = '\0';
    if (!state.switches.gProxy.empty())
        connector::applyCurlProxy(curl, state.logon.proxy);
}

// A GET undoes what an earlier POST or custom request set.
void setGetMode(CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
}

// One attempt: the status cleared, the transfer run. A transfer that
// failed has no status, whatever a proxy or an interim line answered.
CURLcode perform(GoogleState &state) {
    TransportState &t = state.transport;
    t.gResponse = 0;
    const CURLcode code = curl_easy_perform(t.gCurl);
    if (code != CURLE_OK)
        t.gResponse = 0;
    return code;
}

void logRequest(const GoogleState &state, const char *method, const std::string &url) {
    com_Log("debug: ggl: %s url=%s, response=%d", method, shown(url).c_str(), state.transport.gResponse);
}

// The wait after a busy answer; `factor` doubles for the next one.
void waitAfter(GoogleState &state, RetryReason reason, int operationNumber, int &factor) {
    const int milliseconds = connector::retryWaitMilliseconds(state.transport.random, factor);
    com_Log(reason == RetryReason::TooManyRequests
                ? "QP Info: too many requests (%d) (http error %d), waiting %d milliseconds"
                : "QP Info: server error (%d) (http error %d), waiting %d milliseconds",
            operationNumber, state.transport.gResponse, milliseconds);
    connector::sleepOnClock(milliseconds);
    factor *= 2;
}

void warnOverflow(const GoogleState &state, const char *method, const std::string &url) {
    com_Log("QP Warning: the answer of %s %s is larger than the page of %d bytes; it was not taken", method,
            shown(url).c_str(), static_cast<int>(state.transport.gPage.size() - 1));
}

bool refuseLongUrl(const std::string &url, std::size_t limit) {
    if (url.size() <= limit)
        return false;
    // A cut URL would ask for something else.
    com_Log("QP Warning: a URL of %d characters is longer than the %d allowed; it was not requested",
            static_cast<int>(url.size()), static_cast<int>(limit));
    return true;
}

// The start of a response file, for the rate-limit test of a 403.
std::string answerInFile(std::FILE *file) {
    std::fflush(file);
    std::string text(kRateLimitReadLimit, '\0');
    const long end = std::ftell(file);
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fseek(file, end, SEEK_SET);
    return text;
}

// Puts the answer of a GET sent ahead for `url` in the page as the
// transfer of DoGet's first attempt would have left it, and gives that
// transfer's outcome; DoGet then goes on as after its own first attempt
// (the same line, retries and waits). Nothing when no GET of this URL was
// sent ahead, or when it was refused under a token renewed since: DoGet
// then asks as if none had been sent.
std::optional<CURLcode> takeAnswerAhead(GoogleState &state, const std::string &url) {
    TransportState &t = state.transport;
    if (!t.ahead || !t.ahead->started() || t.aheadUrl != url || t.gResponseFile) {
        DropGetAhead(state);
        return std::nullopt;
    }
    t.aheadUrl.clear();
    const connector::BackgroundTransfer::Outcome outcome = t.ahead->finish();
    const bool renewed = t.aheadToken != state.logon.gToken;
    t.aheadToken.clear();
    if (outcome.status != 200 && renewed)
        return std::nullopt;
    resetPage(t);
    std::copy(outcome.body.begin(), outcome.body.end(), t.gPage.begin()); // at most the page less its NUL
    t.pagePosition = t.gPageLen = outcome.body.size();
    t.pageOverflow = outcome.overflow;
    t.gResponse = outcome.code == CURLE_OK ? static_cast<int>(outcome.status) : 0;
    return outcome.code;
}

} // namespace

// ---- Set-up ----

bool openTransport(GoogleState &state) {
    TransportState &t = state.transport;
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised)
        return false;
    if (!t.gCurl)
        t.gCurl = curl_easy_init();
    if (!t.gCurl)
        return false;
    t.defaultCaFile = connector::curlDefaultCaFile(t.gCurl);
    t.trustedCaFile.reset();
    t.hosts.clear();
    if (t.gPage.empty())
        t.gPage.resize(kPageSize);
    resetPage(t);
    t.random = connector::retryRandom();
    CURL *curl = t.gCurl;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &state);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, PageWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    return true;
}

void closeTransport(GoogleState &state) {
    TransportState &t = state.transport;
    t.ahead.reset(); // a GET still in flight is stopped first
    t.aheadUrl.clear();
    t.aheadToken.clear();
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = nullptr;
    ResponsePage().swap(t.gPage);
    // A later logon reads the settings again.
    t.trustedCaFile.reset();
    t.hosts.clear();
    t.pagePosition = t.gPageLen = 0;
    if (t.gCurl)
        curl_easy_cleanup(t.gCurl);
    t.gCurl = nullptr;
    closeFile(t.gResponseFile);
    closeFile(t.gBodyFile);
}

std::string_view pageText(const GoogleState &state) {
    return state.transport.gPage.empty() ? std::string_view() : std::string_view(state.transport.gPage.data());
}

// ---- Callbacks ----

std::size_t PageWriteCallback(char *data, std::size_t size, std::size_t count, void *pointer) {
    TransportState &t = stateOf(pointer).transport;
    const std::size_t bytes = size * count;
    if (t.gResponseFile)
        return std::fwrite(data, 1, bytes, t.gResponseFile) == bytes ? bytes : 0;
    // One byte stays free for the terminating NUL. An answer that does not
    // fit fails the transfer: it is never cut, nothing is written past it.
    if (t.gPage.empty() || bytes > t.gPage.size() - 1 - t.pagePosition) {
        t.pageOverflow = true;
        return 0;
    }
    std::memcpy(t.gPage.data() + t.pagePosition, data, bytes);
    t.pagePosition += bytes;
    t.gPageLen += bytes;
    return bytes;
}

std::size_t IgnoreHeaderData(char *, std::size_t size, std::size_t count, void *) { return size * count; }

std::size_t UploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *pointer) {
    GoogleState &state = stateOf(pointer);
    TransportState &t = state.transport;
    if (size * count == 0 || !t.gBodyFile)
        return 0;
    const std::size_t read = std::fread(buffer, size, count, t.gBodyFile);
    if (read == 0 && std::ferror(t.gBodyFile))
        return CURL_READFUNC_ABORT;
    if (connector::keepAliveDue(t.gNextKeepAlive) && t.gKeepAliveOn)
        connector::callKeepAlive(state.logon.gKeepAlive);
    return read;
}

namespace {

// A request body handed to libcurl piece by piece, with no way back: a
// create taken once (resendAfterTransportFailure false) must not be sent a
// second time by libcurl itself, which rewinds in-memory fields and resends
// them on a fresh connection when a kept-alive one dies before the answer.
struct OneWayBody {
    std::string_view text;
    std::size_t sent = 0;
};

std::size_t ReadOneWayBody(char *buffer, std::size_t size, std::size_t count, void *pointer) {
    auto &body = *static_cast<OneWayBody *>(pointer);
    const std::size_t length = std::min(size * count, body.text.size() - body.sent);
    std::copy_n(body.text.data() + body.sent, length, buffer);
    body.sent += length;
    return length;
}

} // namespace

int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *pointer) {
    GoogleState &state = stateOf(pointer);
    const auto trace = connector::traceCurlBlock(type, data, size, kTraceLimit, state.switches.gCurlDebug);
    if (trace.status)
        state.transport.gResponse = *trace.status;
    return 0;
}

// ---- The operations ----

int DoGet(GoogleState &state, const std::string &url) {
    TransportState &t = state.transport;
    t.gResponse = 0;
    if (!t.gCurl || t.gPage.empty() || refuseLongUrl(url, kGetUrlLimit)) {
        resetPage(t);
        return 1;
    }
    // The first attempt may have been sent ahead.
    std::optional<CURLcode> aheadCode = takeAnswerAhead(state, url);
    if (state.switches.gCurlDebug)
        com_Log("curl_debug: at DoGet, url=%s", shown(url).c_str());
    t.random = connector::retryRandom();
    bool failed = false;
    int factor = 1;
    HeaderList headers;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        CURLcode code = CURLE_OK;
        if (attempt == 1 && aheadCode) {
            code = *aheadCode;
        } else {
            std::string sent = url;
            headers.reset(requestHeaders(state, true, {}, true, "GET", sent));
            setTransferOptions(state, t.gCurl, sent, headers.list);
            setGetMode(t.gCurl);
            resetPage(t);
            if (t.gResponseFile) // each attempt's answer replaces the last one's
                emptyFile(t.gResponseFile);
            code = perform(state);
        }
        logRequest(state, "GET", url);
        failed = code != CURLE_OK;
        if (failed) {
            const bool overflow = t.pageOverflow;
            resetPage(t);
            if (overflow) {
                warnOverflow(state, "GET", url);
                break;
            }
            continue;
        }
        terminatePage(t);
        const RetryReason reason = retryReasonOf(TransferOperation::Get, t.gResponse, pageText(state));
        if (reason == RetryReason::None)
            break;
        waitAfter(state, reason, 1, factor);
    }
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    return failed ? 1 : 0;
}

void SendGetAhead(GoogleState &state, const std::string &url) {
    TransportState &t = state.transport;
    DropGetAhead(state);
    if (!t.gCurl || t.gPage.empty() || t.gResponseFile || state.switches.gCurlDebug || url.size() > kGetUrlLimit)
        return;
    if (!t.ahead)
        t.ahead = std::make_unique<connector::BackgroundTransfer>();
    CURL *curl = t.ahead->handle();
    if (!curl)
        return;
    std::string sent = url;
    curl_slist *headers = requestHeaders(state, true, {}, true, "GET", sent);
    setTransferOptions(state, curl, sent, headers);
    setGetMode(curl);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (t.ahead->start(headers, t.gPage.size() - 1)) {
        t.aheadUrl = url;
        t.aheadToken = state.logon.gToken;
    }
}

void DropGetAhead(GoogleState &state) {
    TransportState &t = state.transport;
    if (t.ahead)
        t.ahead->drop();
    t.aheadUrl.clear();
    t.aheadToken.clear();
}

int DoGetToFile(GoogleState &state, const std::string &url, const std::string &path) {
    TransportState &t = state.transport;
    t.gResponse = 0;
    if (!t.gCurl || refuseLongUrl(url, kRequestUrlLimit))
        return 0;
    t.gResponseFile = std::fopen(path.c_str(), "wb");
    if (!t.gResponseFile)
        return 0;
    std::string sent = url;
    HeaderList headers;
    headers.reset(requestHeaders(state, false, {}, true, "GET", sent));
    setTransferOptions(state, t.gCurl, sent, headers.list);
    setGetMode(t.gCurl);
    const CURLcode code = perform(state);
    logRequest(state, "GET", url);
    if (code != CURLE_OK)
        emptyFile(t.gResponseFile);
    closeFile(t.gResponseFile);
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    return code == CURLE_OK && t.gResponse == 200 ? 1 : 0;
}

int DoPostFile(GoogleState &state, const std::string &url, const std::string &bodyPath, const std::string &responsePath,
               int type, bool resendAfterTransportFailure) {
    TransportState &t = state.transport;
    if (!t.gCurl)
        return 0;
    t.gBodyFile = std::fopen(bodyPath.c_str(), "rb");
    if (!t.gBodyFile)
        return 0;
    std::fseek(t.gBodyFile, 0, SEEK_END);
    const curl_off_t size = static_cast<curl_off_t>(ftello(t.gBodyFile));
    std::rewind(t.gBodyFile);
    if (state.switches.gCurlDebug)
        com_Log("curl debug: at DoPostFile, type=%d, file size=%ld, url=%s", type, static_cast<long>(size),
                shown(url).c_str());
    // The upload's headers replace the extra header list.
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = nullptr;
    const std::string length = "Content-Length: " + std::to_string(static_cast<long long>(size));
    const std::string multipart = std::string("Content-Type: multipart/related; boundary=\"") + kUploadBoundary + "\"";
    if (type == 1) {
        t.gHeaders = appendHeader(t.gHeaders, length);
        t.gHeaders = appendHeader(t.gHeaders, state.switches.gGroupsMode ? "Content-Type: message/rfc822" : multipart);
        // One upload per message: no round trip for a "100 Continue" first.
        t.gHeaders = appendHeader(t.gHeaders, "Expect:");
    } else if (type == 2) {
        t.gHeaders = appendHeader(t.gHeaders, length);
        t.gHeaders = appendHeader(t.gHeaders, multipart);
        // One upload per attachment: no round trip for a "100 Continue" first.
        t.gHeaders = appendHeader(t.gHeaders, "Expect:");
    } else if (type == 3) {
        t.gHeaders = appendHeader(t.gHeaders, length);
        t.gHeaders = appendHeader(t.gHeaders, std::string("Content-Type: multipart/mixed; boundary=") + kBatchBoundary);
        // The batch body is small: no wait for a "100 Continue" first.
        t.gHeaders = appendHeader(t.gHeaders, "Expect:");
    }
    // Read back as well: a 403's error document says whether it is a rate limit.
    t.gResponseFile = std::fopen(responsePath.c_str(), "w+b");
    if (!t.gResponseFile) {
        closeFile(t.gBodyFile);
        return 0;
    }
    t.random = connector::retryRandom();
    bool failed = false;
    int factor = 1;
    HeaderList headers;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        emptyFile(t.gResponseFile);
        std::rewind(t.gBodyFile);
        std::string sent = url;
        headers.reset(requestHeaders(state, true, {}, false, "POST", sent));
        setTransferOptions(state, t.gCurl, sent, headers.list);
        curl_easy_setopt(t.gCurl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(t.gCurl, CURLOPT_POST, 1L);
        curl_easy_setopt(t.gCurl, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, UploadReadCallback);
        curl_easy_setopt(t.gCurl, CURLOPT_READDATA, &state);
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        t.gNextKeepAlive = connector::clockSeconds() + connector::kKeepAliveSeconds;
        t.gKeepAliveOn = true;
        const CURLcode code = perform(state);
        logRequest(state, "POST", url);
        failed = code != CURLE_OK;
        if (failed && !resendAfterTransportFailure)
            break;
        if (failed)
            continue;
        const RetryReason reason = retryReasonOf(TransferOperation::PostFile, t.gResponse,
                                                 t.gResponse == 403 ? answerInFile(t.gResponseFile) : std::string());
        if (reason == RetryReason::None)
            break;
        waitAfter(state, reason, 2, factor);
    }
    t.gKeepAliveOn = false;
    if (failed)
        emptyFile(t.gResponseFile);
    closeFile(t.gResponseFile);
    closeFile(t.gBodyFile);
    curl_easy_setopt(t.gCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    if (type == 3) { // the batch's own headers go with it
        curl_slist_free_all(t.gHeaders);
        t.gHeaders = nullptr;
    }
    if (type == 2 && t.gHeaders) {
        curl_slist_free_all(t.gHeaders);
        t.gHeaders = nullptr;
        t.gHeaders = appendHeader(nullptr, "Content-Type: application/json");
    }
    return failed ? 0 : 1;
}

int DoRequest(GoogleState &state, const std::string &url, std::string_view body, const std::string &method,
              bool resendAfterTransportFailure) {
    TransportState &t = state.transport;
    t.gResponse = 0;
    if (!t.gCurl || t.gPage.empty() || refuseLongUrl(url, kRequestUrlLimit)) {
        resetPage(t);
        return 1;
    }
    // Set aside: the answer overwrites the page, which may hold the body.
    const std::string sent(body);
    const std::string word = method.empty() ? "POST" : method;
    std::vector<std::string> extra = {"Content-Length: " + std::to_string(sent.size())};
    if (!resendAfterTransportFailure) // a body read piece by piece: no wait for a "100 Continue"
        extra.emplace_back("Expect:");
    t.random = connector::retryRandom();
    bool failed = false;
    int factor = 1;
    OneWayBody oneWay{sent};
    HeaderList headers;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::string signedUrl = url;
        headers.reset(requestHeaders(state, true, extra, true, word, signedUrl));
        setTransferOptions(state, t.gCurl, signedUrl, headers.list);
        curl_easy_setopt(t.gCurl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(t.gCurl, CURLOPT_POST, 1L);
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        if (resendAfterTransportFailure) {
            curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, nullptr);
            curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, sent.data());
        } else {
            oneWay.sent = 0;
            curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, ReadOneWayBody);
            curl_easy_setopt(t.gCurl, CURLOPT_READDATA, &oneWay);
        }
        curl_easy_setopt(t.gCurl, CURLOPT_CUSTOMREQUEST, method.empty() ? nullptr : method.c_str());
        resetPage(t);
        const CURLcode code = perform(state);
        logRequest(state, word.c_str(), url);
        failed = code != CURLE_OK;
        if (failed) {
            const bool overflow = t.pageOverflow;
            resetPage(t);
            if (overflow) {
                warnOverflow(state, word.c_str(), url);
                break;
            }
            if (!resendAfterTransportFailure)
                break;
            continue;
        }
        terminatePage(t);
        const RetryReason reason = retryReasonOf(TransferOperation::Request, t.gResponse, pageText(state));
        if (reason == RetryReason::None)
            break;
        waitAfter(state, reason, 3, factor);
    }
    curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(t.gCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    return failed ? 1 : 0;
}

} // namespace qp::google
