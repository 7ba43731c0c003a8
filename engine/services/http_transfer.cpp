// HTTP over the engine's transfer context.
#include "engine/services/http_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_handle.h"
#include "engine/services/proxy_setting.h"
#include "platform/clock.h"

namespace qp::engine {

namespace {

// The options every HTTP transfer of the context shares: trace, user agent,
// no progress meter, connect time-out, redirects, the answer into the
// buffer and certificate checks.
void applySharedOptions(TransferState &state, const TransferOptions &options) {
    CURL *handle = state.transferHandle;
    applyTrace(handle, state);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kTransferUserAgent);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ResponseWriteCallback);
    // ResponseWriteCallback casts this pointer back to TransferState, so it must be the state
    // itself and not its buffer.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    applyCertificateChecks(handle, options);
}

// What PostWithRetries and GenericGetFile add on each transfer: headers
// dropped, the default SSL engine, no signals and an error text buffer.
void applyRequestOptions(TransferState &state, const TransferOptions &options, char *errorText) {
    CURL *handle = state.transferHandle;
    applySharedOptions(state, options);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, DiscardHeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSLENGINE_DEFAULT, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    errorText[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
}

// Performs the transfer set up on the context's handle; the error buffer
// given to applyRequestOptions is detached again afterwards.
CURLcode perform(TransferState &state) {
    CURLcode result = curl_easy_perform(state.transferHandle);
    // The error buffer is a local array of the caller, while the handle stays open for later
    // transfers; left attached, it would be a dangling pointer.
    curl_easy_setopt(state.transferHandle, CURLOPT_ERRORBUFFER, nullptr);
    return result;
}

std::string failureReason(CURLcode result, const char *errorText) {
    return errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
}

void logOverflow(const std::string &url, const ResponseBuffer &buffer, ServiceLog &log) {
    log.format("QP Error: the answer from %s is larger than %zu MiB; the transfer is stopped", urlForLog(url).c_str(),
               buffer.ceiling() / (1024 * 1024));
}

// Writes the answer to a new file at `path`; a file that cannot be written
// whole is removed. 0 written, 3 not.
int writeAnswer(const std::string &path, const ResponseBuffer &buffer, ServiceLog &log) {
    FileHandle file = openFile(path, "wb");
    if (!file) {
        log.format("QP Error: cannot create output file %s: %s", path.c_str(), std::strerror(errno));
        return 3;
    }
    std::string_view body = buffer.text();
    bool written = std::fwrite(body.data(), 1, body.size(), file.get()) == body.size();
    // closeWritten stands on the left so that it runs even after a short fwrite; either failure
    // leads to the removal of the file.
    if (!closeWritten(file) || !written) {
        log.format("QP Error: cannot write output file %s: %s", path.c_str(), std::strerror(errno));
        std::remove(path.c_str());
        return 3;
    }
    return 0;
}

} // namespace

extern "C" std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *state) {
    auto *transfer = static_cast<TransferState *>(state);
    std::size_t bytes = size * count;
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
    // PostWithRetries and GenericGetFile then ask overflowed() to tell this case from a network
    // failure.
    return transfer->responseBuffer.append(data, bytes) ? bytes : 0;
}

extern "C" std::size_t DiscardHeaderCallback(char *, std::size_t size, std::size_t count, void *) {
    // Claiming the full size keeps the transfer going; a smaller number would abort it.
    return size * count;
}

// "host/token?key=1#top" becomes "host/token". With neither mark present, find_first_of gives npos
// and substr returns the whole text.
std::string urlForLog(const std::string &url) { return url.substr(0, url.find_first_of("?#")); }

bool startSignInContext(TransferState &state, const TransferOptions &options, ServiceLog &log) {
    if (!openTransferContext(state))
        return false;
    CURL *handle = state.transferHandle;
    // The address of `log` stays in the state after the return, so `log` must outlive the
    // transfers that still trace through it.
    state.trace = TransferTrace{&log, options.curlDebug};
    applySharedOptions(state, options);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    if (options.proxy)
        ApplyProxySetting(handle, *options.proxy, options.proxyScrambled, log);
    return true;
}

int PostWithRetries(TransferState &state, const std::string &url, const std::string &body,
                    const TransferOptions &options, ServiceLog &log) {
    // The old status and answer are dropped before anything can fail, so a caller never mistakes
    // the previous transfer's answer for this one's.
    state.lastHttpStatus = 0;
    state.responseBuffer.clear();
    if (!state.transferHandle) {
        log.format("QP Error: cannot post to %s: no transfer context is open", urlForLog(url).c_str());
        return 1;
    }
    char errorText[CURL_ERROR_SIZE];
    // Three tries mean at most two pauses, one before the second and one before the third; none
    // follows the last failure. A count of 0 or less skips the loop and reaches the final return.
    for (int attempt = 0; attempt < options.postTries; ++attempt) {
        if (attempt > 0)
            platform::clock().sleepMilliseconds(kPostRetryPauseMilliseconds);
        beginTransfer(state, options, log);
        // Needed on every attempt, because perform detaches the error buffer each time.
        applyRequestOptions(state, options, errorText);
        curl_easy_setopt(state.transferHandle, CURLOPT_URL, url.c_str());
        // The explicit size makes libcurl send the body by length instead of stopping at a NUL
        // byte. POSTFIELDS is not copied, so `body` must stay unchanged until perform returns.
        curl_easy_setopt(state.transferHandle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(state.transferHandle, CURLOPT_POSTFIELDS, body.c_str());
        CURLcode result = perform(state);
        // libcurl also reports success for an answer such as 404 or 500, so callers have to look
        // at lastHttpStatus before they use the buffer.
        if (result == CURLE_OK)
            return 0;
        // Asked before the buffer is cleared, while it still describes the failed transfer.
        if (state.responseBuffer.overflowed()) {
            logOverflow(url, state.responseBuffer, log);
            state.responseBuffer.clear();
            return 1;
        }
    }
    return 1;
}

int GenericGetFile(TransferState &state, int step, const std::string &url, const std::string &outputPath,
                   const TransferOptions &options, ServiceLog &log) {
    // A caller goes through step 0, then step 1 as often as needed, then step 2. Only step 1 uses
    // the URL and the output path.
    switch (step) {
    case 0: return openTransferContext(state) ? 0 : 1;
    case 2: closeTransferContext(state); return 0;
    case 1: break;
    default: return step;
    }
    state.lastHttpStatus = 0;
    state.responseBuffer.clear();
    if (!state.transferHandle) {
        log.format("QP Error: cannot fetch %s: the transfer was not opened", urlForLog(url).c_str());
        return 2;
    }
    char errorText[CURL_ERROR_SIZE];
    beginTransfer(state, options, log);
    applyRequestOptions(state, options, errorText);
    // PostWithRetries uses the same handle for POST, so the method is stated here rather than
    // assumed.
    curl_easy_setopt(state.transferHandle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(state.transferHandle, CURLOPT_URL, url.c_str());
    // Step 0 only opens the context, so the proxy is set with the request itself; for the sign-in
    // flows startSignInContext does this.
    if (options.proxy)
        ApplyProxySetting(state.transferHandle, *options.proxy, options.proxyScrambled, log);
    CURLcode result = perform(state);
    if (result != CURLE_OK) {
        // On overflow libcurl's own reason would only speak of a failed write, so the ceiling is
        // named instead.
        if (state.responseBuffer.overflowed())
            logOverflow(url, state.responseBuffer, log);
        else
            log.format("QP Error: cannot fetch %s: %s", urlForLog(url).c_str(),
                       failureReason(result, errorText).c_str());
        state.responseBuffer.clear();
        return 2;
    }
    if (state.lastHttpStatus == 0) {
        // A transfer that completed without any HTTP answer (not an HTTP
        // URL) fetched nothing this export can vouch for.
        log.format("QP Error: cannot fetch %s: no HTTP answer", urlForLog(url).c_str());
        return 2;
    }
    // Any other status, even 204, is handed back as the result and no file is created. HTTP
    // statuses have three digits, so they cannot be confused with the results 2 and 3.
    if (state.lastHttpStatus != 200)
        return state.lastHttpStatus;
    return writeAnswer(outputPath, state.responseBuffer, log);
}

} // namespace qp::engine
