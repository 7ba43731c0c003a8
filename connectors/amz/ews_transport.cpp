// DoPost and DoPostFile on the one EWS handle, and the callbacks.
#include "connectors/amz/ews_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/ews/http_transport.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/keep_alive.h"
#include "connectors/kit/proxy_endpoint.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Posts EWS requests over one libcurl handle and streams the answers through the line layout into
// a response file. openTransport has to run first; DoPost and DoPostFile then set the options anew
// for each attempt and let performAttempt run it. The libcurl callbacks get the AmzState as their
// pointer and work on its transport part: they write the response file, read the body file, and
// pick the HTTP status and request id out of the verbose trace. As handle, files and status are
// shared there, only one post can run at a time.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 50;
// The limit holds for one attempt, not for a whole post: five attempts may take up to five hours
// together.
constexpr long kTransferTimeoutSeconds = 3600;
constexpr std::size_t kTraceLimit = 2000;
constexpr std::string_view kRequestIdHeader = "X-amzn-request-id:";

AmzState &stateOf(void *pointer) { return *static_cast<AmzState *>(pointer); }

// Takes the pointer by reference and nulls it, so closing twice does no harm and the callbacks can
// see that no file is open.
void closeFile(std::FILE *&file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

// Empties the response file before an attempt: the answer of a failed
// attempt never mixes with the next one's.
bool emptyResponseFile(TransportState &t, const std::string &path) {
    closeFile(t.gResponseFile);
    t.gResponseFile = std::fopen(path.c_str(), "wb");
    return t.gResponseFile != nullptr;
}

// Empties the response file after a call that got no whole answer, so no
// caller reads a cut or earlier one from it.
void leaveNothingOfAFailedAnswer(const std::string &path) {
    if (std::FILE *file = std::fopen(path.c_str(), "wb"))
        std::fclose(file);
}

// The basic credentials: the last that applies of the user's, the
// impersonated user's (no password) and the delegate administrator's.
std::string basicCredentials(const SessionValues &s) {
    std::string credentials;
    if (!s.gPassword.empty())
        credentials = s.gEWSUser + ":" + s.gPassword;
    if (!s.gImpersonatedUser.empty())
        credentials = s.gImpersonatedUser + ":";
    if (!s.gDelegateAdmin.empty())
        credentials = s.gDelegateAdmin + ":" + s.gDelegatePassword;
    return credentials;
}

// The value -1 lets libcurl choose among all its methods; any other value is passed on as the mask
// itself.
long authenticationMask(long mask) { return mask == -1 ? static_cast<long>(CURLAUTH_ANY) : mask; }

// The options of one EWS attempt.
void setPostOptions(AmzState &state, const std::string &credentials) {
    TransportState &t = state.transport;
    CURL *curl = t.gCurl;
    setTransferOptions(state, curl, t.gEwsUrl);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, authenticationMask(t.gHttpAuth));
    // No credentials: none are sent, not even an empty pair.
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.empty() ? nullptr : credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to the header list, so the list must not be freed or replaced
    // while a transfer runs.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.gHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ews::DiscardHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ResponseWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorText);
    // Cleared for each attempt, so warnFailedPost can tell whether libcurl wrote a text of its own
    // or the general text for the code is needed.
    t.errorText[0] = '\0';
}

// One attempt: the status and the look-ahead start again, the keep-alive
// calls run for its length.
CURLcode performAttempt(AmzState &state) {
    TransportState &t = state.transport;
    // Drops what the layout still holds from an attempt cut off in the middle of a tag, which
    // would otherwise run into the new answer.
    t.layout.reset();
    t.gHTTPResponse = 0;
    t.gNextKeepAlive = connector::clockSeconds() + connector::kKeepAliveSeconds;
    t.gKeepAliveOn = true;
    const CURLcode code = curl_easy_perform(t.gCurl);
    t.gKeepAliveOn = false;
    // Whatever a status line said, no answer came whole: a cut 200 is no
    // success.
    if (code != CURLE_OK)
        t.gHTTPResponse = 0;
    if (t.gResponseFile)
        std::fflush(t.gResponseFile);
    return code;
}

void warnFailedPost(const AmzState &state, const char *operation, CURLcode code) {
    const TransportState &t = state.transport;
    com_Log("QP Warning: %s to %s failed after %d attempts: %s (curl error=%d)", operation,
            redactSecrets(t.gEwsUrl).c_str(), kPostAttempts, t.errorText[0] ? t.errorText : curl_easy_strerror(code),
            static_cast<int>(code));
}

} // namespace

bool openTransport(AmzState &state) {
    TransportState &t = state.transport;
    // Runs once per process. A failure is remembered too, so every later call returns false
    // without trying again.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised)
        return false;
    if (!t.gCurl)
        t.gCurl = curl_easy_init();
    if (!t.gCurl)
        return false;
    t.defaultCaFile = connector::curlDefaultCaFile(t.gCurl);
    curl_easy_setopt(t.gCurl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(t.gCurl, CURLOPT_DEBUGDATA, &state);
    // Has to stay on even without the curl debug switch: libcurl calls the debug function only
    // when verbose, and CurlDebugCallback is where gHTTPResponse and gRequestId are set.
    curl_easy_setopt(t.gCurl, CURLOPT_VERBOSE, 1L);
    // The cookie engine with no file: what the server sets comes back on
    // every later request of the session.
    curl_easy_setopt(t.gCurl, CURLOPT_COOKIEFILE, "");
    return true;
}

// Each pointer is nulled once released, which is what makes a second call harmless. The handle
// goes before the files its callbacks use.
void closeTransport(AmzState &state) {
    TransportState &t = state.transport;
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = nullptr;
    if (t.gCurl)
        curl_easy_cleanup(t.gCurl);
    t.gCurl = nullptr;
    closeFile(t.gResponseFile);
    closeFile(t.gBodyFile);
}

// Works on the handle it is given, not on gCurl, so a transfer with a handle of its own can use
// it. An empty cipher list, a TLS version of 0 or an empty proxy leaves that option untouched.
void setTransferOptions(const AmzState &state, CURL *curl, const std::string &url) {
    const TransportState &t = state.transport;
    connector::setTransferBasics(curl, url, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects}, t.defaultCaFile);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SSLENGINE_DEFAULT, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_ALLOW_BEAST));
    if (!t.gCipherList.empty())
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, t.gCipherList.c_str());
    if (t.gSslVersion != 0)
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(t.gSslVersion));
    if (!t.gProxy.empty())
        connector::applyCurlProxy(curl, {t.gProxyHost, t.gProxyPort, t.gProxyProtocol, t.gProxyUser, t.gProxyPassword});
}

int DoPost(AmzState &state, std::string_view request, const std::string &responseFile) {
    TransportState &t = state.transport;
    if (!t.gCurl || !emptyResponseFile(t, responseFile))
        return 0;
    if (state.switches.curlDebug)
        com_Log("curl debug: at DoPost, size=%ld", static_cast<long>(request.size()));
    const std::string credentials = basicCredentials(state.session);
    CURLcode code = CURLE_OK;
    for (int attempt = 1; attempt <= kPostAttempts; ++attempt) {
        // The first attempt's file was emptied at the top. If emptying fails here, code still
        // holds the last attempt's error, so the post is reported as failed.
        if (attempt > 1 && !emptyResponseFile(t, responseFile))
            break;
        setPostOptions(state, credentials);
        // Removes the upload callback that a DoPostFile may have left on the shared handle.
        curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, nullptr);
        // The size is given because a string_view need not end in a zero byte, and without it
        // libcurl would measure the text with strlen.
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, request.data());
        code = performAttempt(state);
        if (code == CURLE_OK)
            break;
    }
    if (code != CURLE_OK)
        warnFailedPost(state, "DoPost", code);
    // libcurl does not copy the request, and the handle outlives the caller's text, so the pointer
    // is taken off again.
    curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, nullptr);
    closeFile(t.gResponseFile);
    if (code != CURLE_OK)
        leaveNothingOfAFailedAnswer(responseFile);
    // The 1 speaks only for the transfer; whether the server accepted the request has to be read
    // from gHTTPResponse.
    return code == CURLE_OK ? 1 : 0;
}

int DoPostFile(AmzState &state, const std::string &requestFile, const std::string &responseFile,
               const std::string &subject) {
    TransportState &t = state.transport;
    if (!t.gCurl)
        return 0;
    closeFile(t.gBodyFile);
    t.gBodyFile = std::fopen(requestFile.c_str(), "rb");
    if (!t.gBodyFile)
        return 0;
    // Starts at -1 so that a failed seek and a failed ftell end in the same test below. An empty
    // file has size 0 and is posted.
    long size = -1;
    if (std::fseek(t.gBodyFile, 0, SEEK_END) == 0)
        size = std::ftell(t.gBodyFile);
    std::rewind(t.gBodyFile);
    if (size < 0 || !emptyResponseFile(t, responseFile)) {
        closeFile(t.gBodyFile);
        return 0;
    }
    if (state.switches.curlDebug)
        com_Log("curl debug: at DoPostFile, file size=%ld", size);
    const std::string credentials = basicCredentials(state.session);
    CURLcode code = CURLE_OK;
    for (int attempt = 1; attempt <= kPostAttempts; ++attempt) {
        setPostOptions(state, credentials);
        // With a null POSTFIELDS libcurl fetches the body through the read callback; a pointer
        // left there would be sent instead of the file.
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, UploadReadCallback);
        curl_easy_setopt(t.gCurl, CURLOPT_READDATA, &state);
        curl_easy_setopt(t.gCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        code = performAttempt(state);
        // After a receive error the server may already have acted on the request, so posting it
        // again could do the work twice. DoPost makes no such exception.
        if (code == CURLE_OK || code == CURLE_RECV_ERROR || attempt == kPostAttempts)
            break;
        com_Log("QP Info: retrying Post (error=%d, subject=%s)", static_cast<int>(code), subject.c_str());
        // The failed attempt has moved the file position; without the rewind the next one would
        // send only the rest, against the full size announced.
        std::rewind(t.gBodyFile);
        if (!emptyResponseFile(t, responseFile))
            break;
    }
    if (code != CURLE_OK)
        warnFailedPost(state, "DoPostFile", code);
    curl_easy_setopt(t.gCurl, CURLOPT_READFUNCTION, nullptr);
    closeFile(t.gResponseFile);
    closeFile(t.gBodyFile);
    if (code != CURLE_OK)
        leaveNothingOfAFailedAnswer(responseFile);
    return code == CURLE_OK ? 1 : 0;
}

std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *pointer) {
    AmzState &state = stateOf(pointer);
    TransportState &t = state.transport;
    const std::size_t bytes = size * count;
    // With no file open the bytes are dropped but reported as taken, since a smaller count would
    // make libcurl abort the transfer.
    if (!t.gResponseFile)
        return bytes;
    keepAliveStep(state);
    // One buffer for every block, which grows to the largest block's
    // laid-out size and no further.
    t.layoutBuffer.clear();
    t.layout.layOut(std::string_view(data, bytes), t.layoutBuffer);
    // libcurl expects the count of bytes it handed over, not of those written: 100 bytes laid out
    // as 120 must return 100. A short write returns 0, which ends the transfer with a write error.
    return std::fwrite(t.layoutBuffer.data(), 1, t.layoutBuffer.size(), t.gResponseFile) == t.layoutBuffer.size()
               ? bytes
               : 0;
}

std::size_t UploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *pointer) {
    AmzState &state = stateOf(pointer);
    const std::size_t wanted = size * count;
    if (wanted == 0)
        return 0;
    std::size_t read = 0;
    if (std::FILE *file = state.transport.gBodyFile) {
        read = std::fread(buffer, 1, wanted, file);
        // A return of 0 would mean the end of the body, so a read error has to abort the transfer
        // instead.
        if (read == 0 && std::ferror(file))
            return CURL_READFUNC_ABORT;
    }
    keepAliveStep(state);
    return read;
}

int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *pointer) {
    AmzState &state = stateOf(pointer);
    TransportState &t = state.transport;
    const auto trace = connector::traceCurlBlock(type, data, size, kTraceLimit, state.switches.curlDebug);
    // The stored id starts at the header name, not at its value, and runs to the end of the block
    // without the closing line end.
    const std::size_t at = findNoCase(trace.text, kRequestIdHeader);
    if (at != std::string::npos) {
        std::string id = trace.text.substr(at);
        while (!id.empty() && (id.back() == '\r' || id.back() == '\n'))
            id.pop_back();
        t.gRequestId = id;
    }
    // A later status replaces an earlier one, so after a 401 challenge followed by a 200 the 200
    // remains.
    if (trace.status)
        t.gHTTPResponse = *trace.status;
    return 0;
}

void keepAliveStep(AmzState &state) {
    TransportState &t = state.transport;
    // The time is checked first, so it also moves on while gKeepAliveOn is off; the flag decides
    // only whether the callback is called.
    if (connector::keepAliveDue(t.gNextKeepAlive) && t.gKeepAliveOn)
        connector::callKeepAlive(t.gKeepAlive);
}

} // namespace qp::amz
