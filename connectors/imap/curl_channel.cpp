// libcurl's connect-only transport.
#include "connectors/imap/curl_channel.h"

#include <curl/curl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/tcp_connection.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never below 0, because poll takes a negative time-out as a wait without end. The cast drops
// fractions, so with 0.9 ms left poll only looks once.
int remainingMilliseconds(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// CurlDebugCallback: libcurl's debug function. Every call is formatted; the
// line reaches the job log only under /CURLDEBUG.
int CurlDebugCallback(CURL *, curl_infotype type, char *data, size_t size, void *debugToLog) {
    const std::string line = curlDebugLine(static_cast<int>(type), data, size);
    // The flag is read through the pointer at each call, so switching it affects an open
    // connection too. The bool must outlive the handle, which keeps its address.
    if (debugToLog && *static_cast<const bool *>(debugToLog))
        com_Log("%s", line.c_str());
    return 0;
}

// Owns the easy handle and the CONNECT_TO list until destruction; copying is deleted because two
// owners would free both twice. The socket belongs to the handle and is only polled here, not
// closed.
class CurlChannel : public Channel {
public:
    CurlChannel(CURL *handle, curl_slist *connectTo, curl_socket_t socket)
        : handle_(handle), connectTo_(connectTo), socket_(socket) {}
    ~CurlChannel() override {
        // The handle goes first: libcurl does not copy the list, so it must stay valid as long as
        // the handle refers to it.
        curl_easy_cleanup(handle_);
        curl_slist_free_all(connectTo_);
    }
    CurlChannel(const CurlChannel &) = delete;
    CurlChannel &operator=(const CurlChannel &) = delete;

    ChannelKind kind() const override { return ChannelKind::Curl; }

    platform::TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) override {
        // One deadline covers the whole call, so repeated waits do not each get the full time-out.
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        platform::TransferResult result;
        for (;;) {
            std::size_t got = 0;
            // Tries libcurl before polling, since with TLS decrypted bytes may already wait inside
            // it while the socket shows nothing to read.
            CURLcode code = curl_easy_recv(handle_, buffer, size, &got);
            if (code == CURLE_OK) {
                result.bytes = got;
                // CURLE_OK with no bytes is how libcurl reports that the peer closed the
                // connection.
                result.state = got > 0 ? platform::TransferState::Done : platform::TransferState::Closed;
                return result;
            }
            if (code != CURLE_AGAIN) {
                result.state = platform::TransferState::Failed;
                result.error = static_cast<int>(code);
                lastError_ = curl_easy_strerror(code);
                return result;
            }
            ++result.waits;
            if (!waitFor(POLLIN, deadline)) {
                result.state = platform::TransferState::TimedOut;
                return result;
            }
        }
    }

    platform::TransferResult send(const void *data, std::size_t size, int timeoutMilliseconds) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        const char *bytes = static_cast<const char *>(data);
        platform::TransferResult result;
        // libcurl may take only part of the data, so each round goes on after the bytes already
        // taken: of 10,000 bytes with 4,096 taken, the next call offers 5,904 from offset 4,096.
        // After a failure or time-out `bytes` tells how much was taken.
        while (result.bytes < size) {
            std::size_t sent = 0;
            CURLcode code = curl_easy_send(handle_, bytes + result.bytes, size - result.bytes, &sent);
            result.bytes += sent;
            if (code == CURLE_OK)
                continue;
            if (code != CURLE_AGAIN) {
                result.state = platform::TransferState::Failed;
                result.error = static_cast<int>(code);
                lastError_ = curl_easy_strerror(code);
                return result;
            }
            ++result.waits;
            if (!waitFor(POLLOUT, deadline)) {
                result.state = platform::TransferState::TimedOut;
                return result;
            }
        }
        return result;
    }

    std::string lastError() const override { return lastError_; }

private:
    // True means "try libcurl again", not "data is there": poll also returns above 0 for an error
    // or hang-up on the socket, which is left to the next curl call to report. False means the
    // deadline passed.
    bool waitFor(short events, SteadyClock::time_point deadline) {
        pollfd entry{socket_, events, 0};
        for (;;) {
            int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
            if (ready > 0)
                return true;
            if (ready == 0)
                return false;
            // A signal only restarts the wait, with the time left worked out afresh.
            if (errno != EINTR)
                return true;
        }
    }

    CURL *handle_;
    curl_slist *connectTo_;
    curl_socket_t socket_;
    std::string lastError_;
};

} // namespace

std::string curlDebugLine(int infoType, const char *data, std::size_t size) {
    if (infoType >= 0 && infoType <= 2) {
        // The cut to 1,000 bytes comes before the look for a line feed, and a carriage return
        // stays: "A\r\n" becomes "A\r". Null data gives an empty text.
        std::string text(data ? data : "", data ? std::min<std::size_t>(size, 1000) : 0);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return "curl debug: infotype=" + std::to_string(infoType) + ": " + text;
    }
    return "curl debug: infotype=" + std::to_string(infoType) + ": size=" + std::to_string(size);
}

std::string curlVersionText() { return curl_version_info(CURLVERSION_NOW)->version; }

std::string curlSslVersionText() {
    const char *ssl = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return ssl ? ssl : "";
}

std::vector<std::string> curlConnectToEntries() {
    std::vector<std::string> entries;
    // The empty first host matches any host and the empty second one keeps the host as it was, so
    // an entry changes only the port.
    for (const auto &[from, to] : platform::portMapEntries())
        entries.push_back(":" + std::to_string(from) + "::" + std::to_string(to));
    return entries;
}

// On success the handle and the list pass to the channel; when the connection fails they are freed
// here and `error` is set instead.
CurlConnect connectWithCurl(const CurlOptions &options) {
    CurlConnect connect;
    CURL *handle = curl_easy_init();
    if (!handle) {
        connect.error = "cannot make a libcurl handle";
        return connect;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    curl_slist *connectTo = nullptr;
    for (const std::string &entry : curlConnectToEntries())
        connectTo = curl_slist_append(connectTo, entry.c_str());
    // libcurl runs a protocol's own connect phase even in connect-only
    // mode: under "imap://" or "imaps://" it would read the greeting and
    // send its own CAPABILITY. A URL without a scheme (plain) or with
    // "https://" (TLS, without ALPN) has none, so libcurl only connects and
    // runs the TLS handshake, and every IMAP byte is the connector's.
    const std::string url =
        std::string(options.tls ? "https://" : "") + options.host + ":" + std::to_string(options.port);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, const_cast<bool *>(options.debugToLog));
    // Without verbose mode libcurl does not call the debug function at all, so it stays on
    // whatever the flag says.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeoutMilliseconds));
    if (connectTo)
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
    // The certificate and host-name checks stay on (libcurl's defaults).
    if (!options.caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    CURLcode code = CURLE_OK;
    // A version value libcurl refuses skips the connection attempt and comes back as the error.
    if (options.sslVersion != 0)
        code = curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(options.sslVersion));
    if (code == CURLE_OK)
        code = curl_easy_perform(handle);
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (code == CURLE_OK)
        code = curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket);
    if (code != CURLE_OK || socket == CURL_SOCKET_BAD) {
        connect.error = errorText[0] ? errorText : curl_easy_strerror(code);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_cleanup(handle);
        curl_slist_free_all(connectTo);
        return connect;
    }
    // errorText lives on this function's stack while the handle lives on in the channel; left set,
    // a later send or receive could write its error text into dead memory.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    connect.channel = std::make_unique<CurlChannel>(handle, connectTo, socket);
    return connect;
}

} // namespace qp::imap
