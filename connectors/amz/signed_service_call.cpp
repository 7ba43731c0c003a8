// DoPostAWS on a handle of its own.
#include "connectors/amz/signed_service_call.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "base/secret_text.h"
#include "connectors/amz/ews_transport.h"
#include "connectors/ews/http_transport.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/retry_wait.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Held in a unique_ptr, the handle is released on every return and also when building the header
// list throws.
struct HandleCloser {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListCloser {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

// The clock is read once, so x-amz-date and the scope's date agree even around midnight.
// postSignedCall sends the same stamp and signature in all its attempts.
SignedServiceCall signedCallNow(const AmzState &state, std::string_view body) {
    SYSTEMTIME utc{};
    (void)platform::fileTimeToSystemTime(platform::clock().now(), &utc);
    return signServiceCall(state.transport.gServiceUrl, body, utc, state.session.gAccessKey,
                           state.session.gAccessSecret);
}

// Success is judged by curl's result code alone, not by the HTTP status, so a 1 can come with an
// error status in gHTTPResponse. On 0 the status is 0 as well.
int postSignedCall(AmzState &state, const SignedServiceCall &call, const std::string &responseFile) {
    TransportState &t = state.transport;
    t.gHTTPResponse = 0;
    std::unique_ptr<CURL, HandleCloser> curl(curl_easy_init());
    if (!curl) {
        com_Log("QP Error: Error in DoPostAWS curl init");
        return 0;
    }
    // Asked of curl only while the stored path is empty; later calls reuse the one kept in the
    // state.
    t.defaultCaFile = t.defaultCaFile.empty() ? connector::curlDefaultCaFile(curl.get()) : t.defaultCaFile;
    std::unique_ptr<curl_slist, HeaderListCloser> headers;
    for (const std::string &line : call.headers) {
        // On failure curl returns null and leaves the old list alone, which `headers` still owns
        // and frees during the throw. On success the old list is part of the new one, so it must
        // be released before the reset, or the reset would free it.
        curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            throw std::bad_alloc();
        (void)headers.release();
        headers.reset(grown);
    }
    // The file starts empty even when no attempt is made.
    if (t.gResponseFile)
        std::fclose(t.gResponseFile);
    // The callbacks are given only the state, so the open response file has to be kept there
    // during the transfer.
    t.gResponseFile = std::fopen(responseFile.c_str(), "wb");
    if (!t.gResponseFile)
        return 0;
    int result = 0;
    // gPostRetries counts attempts, the first included: 3 means three posts at most, and 0 leaves
    // the loop unentered with an empty file and result 0.
    for (int attempt = 1; attempt <= t.gPostRetries; ++attempt) {
        // Each attempt's answer alone is left in the file.
        if (attempt > 1) {
            std::fclose(t.gResponseFile);
            t.gResponseFile = std::fopen(responseFile.c_str(), "wb");
            if (!t.gResponseFile)
                return 0;
        }
        CURL *handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &state);
        // libcurl calls the debug function only while verbose is on.
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        setTransferOptions(state, handle, call.url);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ResponseWriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // With the size given, curl does not look for a terminating zero. It also does not copy
        // the body, so `call` must outlive the transfer.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ews::DiscardHeaders);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, t.errorText);
        // Cleared for each attempt so that the warning after the loop cannot show the message of
        // an earlier one.
        t.errorText[0] = '\0';
        t.layout.reset();
        t.gHTTPResponse = 0;
        const CURLcode code = curl_easy_perform(handle);
        result = code == CURLE_OK ? 1 : 0;
        // A status may have arrived before the transfer broke off; the caller must not take it for
        // a finished answer.
        if (!result)
            t.gHTTPResponse = 0; // no answer came whole
        if (result)
            break;
        com_Log("QP Info: retrying Post (error=%d)", static_cast<int>(code));
        // The clamp turns a negative wait into 0 and keeps the product inside an int: 2,147,483
        // seconds become 2,147,483,000 milliseconds. The wait follows the last failed attempt too.
        connector::sleepOnClock(std::clamp(t.gPostWait, 0, std::numeric_limits<int>::max() / 1000) * 1000);
    }
    if (!result && t.gPostRetries >= 1)
        com_Log("QP Warning: the WorkMail service call to %s failed: %s", redactSecrets(call.url).c_str(),
                t.errorText[0] ? t.errorText : "no answer");
    if (t.gResponseFile)
        std::fclose(t.gResponseFile);
    // Closed so that the caller reads complete contents, and nulled so that the next call does not
    // close it a second time.
    t.gResponseFile = nullptr;
    // Nothing of a cut answer is left for the caller to read.
    if (!result)
        if (std::FILE *file = std::fopen(responseFile.c_str(), "wb"))
            std::fclose(file);
    return result;
}

int DoPostAWS(AmzState &state, std::string_view body, const std::string &responseFile) {
    TransportState &t = state.transport;
    if (state.switches.curlDebug)
        com_Log("curl debug: at DoPostAWS, url=%s, size=%ld", redactSecrets(t.gServiceUrl).c_str(),
                static_cast<long>(body.size()));
    const SignedServiceCall call = signedCallNow(state, body);
    // What is traced of the request is the four signed headers and the body's hash, not the body;
    // the signature is masked in both places.
    if (state.switches.curlDebug) {
        com_Log("curl debug: canonical_request:\n%s\n", call.canonicalRequest.c_str());
        com_Log("curl debug: stringToSign:\n%s\n", call.stringToSign.c_str());
        com_Log("curl debug: signature: %s", std::string(kSecretMask).c_str());
        com_Log("curl debug: %s", call.shownAuthorization.c_str());
    }
    return postSignedCall(state, call, responseFile);
}

} // namespace qp::amz
